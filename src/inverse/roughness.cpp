// The roughness (regularisation) operator R, built once per run.
//
// Storage: `roughness` holds 13 slots per parameter row (rough_col, the
// coupled parameter, 0 = empty; rough_val, a single-precision coefficient);
// slot 1 is the diagonal. The solver reads the first roughness_width slots.
//
//   Marquardt type          R = identity
//   triangles (regularised) +1/3 on the diagonal and -1/3 off it for every
//                           edge shared with an element of another
//                           parameter in the same zone (up to twelve
//                           distinct neighbours per row, slots 2..13)
//   grid, linear filter     five-point couplings weighted by the cell
//                           extents; horizontal ones also by alpha_aniso;
//                           the blocked type couples cells of different
//                           param_block with block_tie times the weight
//   grid, quadratic filter  fixed thirteen-point stencil, diagonal 36 inside
//   blocky type             the linear filter (grids) or the edge couplings
//                           (triangles), reweighted every iteration by
//                           reweight_roughness towards an L1 norm (on grids
//                           the total variation: a step costs its height
//                           times the length of its boundary)
//
// Every regularised row sums to zero, so R m does not change when the whole
// model is multiplied by a constant resistivity: the penalty measures
// structure, never the distance from 1 ohm-m. That is why an edge between
// two triangles of one parameter adds nothing (it is no contrast), and why
// a coupling that finds no free slot is dropped from the diagonal too.
//
// Grid parameters are numbered down the columns: column c, row r is
// p = (c - 1) npy + r, so p -+ 1 is above / below and p -+ npy left / right.
#include <cmath>

#include "common/run_settings.h"
#include "inverse/inverse.h"
#include "mesh/mesh.h"

static void clear_roughness(const Mesh& mesh, Roughness& roughness) {
  for (int p = 1; p <= mesh.num_params; ++p) {
    for (int k = 1; k <= mnum_roughness_slots; ++k) {
      roughness.rough_col[p][k] = 0;
      roughness.rough_val[p][k] = 0.0f;
    }
    roughness.rough_col[p][1] = p;
  }
}

// Next free slot of row p (2..13), or 0 when the row is full.
static int free_slot(const Roughness& roughness, int p) {
  for (int k = 2; k <= mnum_roughness_slots; ++k)
    if (roughness.rough_col[p][k] == 0) return k;
  return 0;
}

static void add_coupling(Roughness& roughness, int p, int q, float value) {
  roughness.rough_val[p][1] -= value;  // rows sum to zero
  int k = free_slot(roughness, p);
  if (k == 0) return;
  roughness.rough_col[p][k] = q;
  roughness.rough_val[p][k] = value;
}

// --- triangles ------------------------------------------------------------

// Elements touching each node, as lists ordered by element number:
// node n owns node_elems[node_start[n] .. node_start[n + 1] - 1]
// (inverse_scratch.rough).
static void build_node_element_lists(const Mesh& mesh, InverseScratch& inverse_scratch) {
  auto& node_start = inverse_scratch.rough.node_start;
  auto& node_elems = inverse_scratch.rough.node_elems;
  for (int n = 1; n <= mesh.numnp + 1; ++n) node_start[n] = 0;
  for (int e = 1; e <= mesh.numel; ++e)
    for (int a = 1; a <= 3; ++a) node_start[mesh.elem_nodes[e][a]] += 1;
  int pos = 1;
  for (int n = 1; n <= mesh.numnp + 1; ++n) {
    int count = node_start[n];
    node_start[n] = pos;
    pos += count;
  }
  auto& fill = inverse_scratch.rough.fill;
  for (int n = 1; n <= mesh.numnp; ++n) fill[n] = node_start[n];
  for (int e = 1; e <= mesh.numel; ++e)
    for (int a = 1; a <= 3; ++a) node_elems[fill[mesh.elem_nodes[e][a]]++] = e;
}

// Number of equal (node of i, node of k) pairs.
static int shared_node_pairs(const Mesh& mesh, int i, int k) {
  int count = 0;
  for (int a = 1; a <= 3; ++a)
    for (int b = 1; b <= 3; ++b)
      if (mesh.elem_nodes[i][a] == mesh.elem_nodes[k][b]) count += 1;
  return count;
}

// Edge neighbours of element i in increasing element order, at most 3.
static int find_edge_neighbours(const Mesh& mesh, const InverseScratch& inverse_scratch, int i,
                                int* neighbour) {
  const auto& node_start = inverse_scratch.rough.node_start;
  const auto& node_elems = inverse_scratch.rough.node_elems;
  int found = 0;
  int last = 0;  // neighbours are taken in increasing order
  while (found < 3) {
    int next = 0;  // smallest element > last that touches i with two pairs
    for (int a = 1; a <= 3; ++a) {
      int n = mesh.elem_nodes[i][a];
      for (int s = node_start[n]; s < node_start[n + 1]; ++s) {
        int k = node_elems[s];
        if (k <= last || k == i || (next != 0 && k >= next)) continue;
        if (shared_node_pairs(mesh, i, k) == 2) next = k;
      }
    }
    if (next == 0) break;
    neighbour[++found] = next;
    last = next;
  }
  return found;
}

// Returns the highest slot used by any row (1 when there is no coupling).
static int build_triangle_roughness(const Mesh& mesh, Roughness& roughness,
                                    InverseScratch& inverse_scratch) {
  const float c = 1.0f / 3.0f;  // tri_coupling, single precision
  int widest = 1;
  build_node_element_lists(mesh, inverse_scratch);
  for (int i = 1; i <= mesh.numel; ++i) {
    int neighbour[4];
    int n = find_edge_neighbours(mesh, inverse_scratch, i, neighbour);
    for (int j = 1; j <= n; ++j) {
      int k = neighbour[j];
      int u = mesh.elem_param[i];
      int v = mesh.elem_param[k];
      if (u == 0 || v == 0 || zone_of(mesh, k) != zone_of(mesh, i)) continue;
      if (u == v) continue;  // an edge inside one parameter: no contrast to penalise
      for (int s = 2; s <= mnum_roughness_slots; ++s) {
        bool same = roughness.rough_col[u][s] == v;
        if (!same && roughness.rough_col[u][s] != 0) continue;
        roughness.rough_val[u][1] += c;
        if (same) {
          roughness.rough_val[u][s] -= c;
        } else {
          roughness.rough_col[u][s] = v;
          roughness.rough_val[u][s] = -c;
        }
        if (s > widest) widest = s;
        break;
      }  // a thirteenth distinct neighbour is dropped whole
    }
  }
  return widest;
}

// --- grids ----------------------------------------------------------------

// Bounding box of the nodes of each parameter's elements. A parameter that
// owns no element has no box: its extents are taken as 0, so its own row
// has no couplings (its neighbours still couple to it by their extents).
// Into cell_dx, cell_dy of inverse_scratch.rough: the horizontal and
// vertical extent (m) of each parameter cell.
static void compute_cell_extents(const Mesh& mesh, InverseScratch& inverse_scratch) {
  auto& xmin = inverse_scratch.rough.xmin;
  auto& xmax = inverse_scratch.rough.xmax;
  auto& ymin = inverse_scratch.rough.ymin;
  auto& ymax = inverse_scratch.rough.ymax;
  auto& cell_dx = inverse_scratch.rough.cell_dx;
  auto& cell_dy = inverse_scratch.rough.cell_dy;
  for (int p = 1; p <= mesh.num_params; ++p) {
    xmin[p] = ymin[p] = 1e11;
    xmax[p] = ymax[p] = -1e11;
  }
  for (int e = 1; e <= mesh.numel; ++e) {
    int p = mesh.elem_param[e];
    if (p == 0) continue;
    for (int a = 1; a <= 4; ++a) {
      int n = mesh.elem_nodes[e][a];
      xmin[p] = std::fmin(xmin[p], mesh.x[n]);
      xmax[p] = std::fmax(xmax[p], mesh.x[n]);
      ymin[p] = std::fmin(ymin[p], mesh.y[n]);
      ymax[p] = std::fmax(ymax[p], mesh.y[n]);
    }
  }
  for (int p = 1; p <= mesh.num_params; ++p) {
    bool owns_elements = xmax[p] >= xmin[p];
    cell_dx[p] = owns_elements ? xmax[p] - xmin[p] : 0.0;
    cell_dy[p] = owns_elements ? ymax[p] - ymin[p] : 0.0;
  }
}

// Share of the normal coupling weight between neighbouring cells of
// different block labels. Small enough that a sharp contrast across a block
// boundary costs next to nothing, but not zero: a block cut off from its
// neighbours would have a level that only its own data fix, and a deep or
// small block, which the data hardly see, would run away.
static const double block_tie = 0.01;

static void build_grid_linear_roughness(const RunSettings& settings, const Mesh& mesh,
                                        Roughness& roughness, InverseScratch& inverse_scratch) {
  compute_cell_extents(mesh, inverse_scratch);
  const auto& cell_dx = inverse_scratch.rough.cell_dx;
  const auto& cell_dy = inverse_scratch.rough.cell_dy;
  const int npx = mesh.npx, npy = mesh.npy;
  for (int p = 1; p <= mesh.num_params; ++p) {
    int c = (p - 1) / npy + 1;
    int r = (p - 1) % npy + 1;
    int q_list[4] = {r > 1 ? p - 1 : 0, r < npy ? p + 1 : 0, c > 1 ? p - npy : 0,
                     c < npx ? p + npy : 0};
    for (int side = 0; side < 4; ++side) {
      int q = q_list[side];
      if (q < 1 || q > mesh.num_params) continue;
      double tie = settings.param_block[q] == settings.param_block[p] ? 1.0 : block_tie;
      double w = side < 2 ? 2.0 * cell_dx[p] * (cell_dy[p] + cell_dy[q])
                          : 2.0 * settings.alpha_aniso * cell_dy[p] * (cell_dx[p] + cell_dx[q]);
      w *= tie;
      float wf = float(w);
      roughness.rough_val[p][1] += wf;
      int k = free_slot(roughness, p);
      roughness.rough_col[p][k] = q;
      roughness.rough_val[p][k] = -wf;
    }
  }
}

static void build_grid_quadratic_roughness(const Mesh& mesh, Roughness& roughness) {
  const int npx = mesh.npx, npy = mesh.npy;
  struct Stencil {
    int dc, dr;   // column and row offsets
    float value;  // slot value; the diagonal gets its opposite
  };
  // above, below, left, right, two away, then the diagonal neighbours.
  static const Stencil stencil[12] = {
      {0, -1, -8.0f}, {0, 1, -8.0f},  {-1, 0, -8.0f}, {1, 0, -8.0f},
      {0, -2, 1.0f},  {0, 2, 1.0f},   {-2, 0, 1.0f},  {2, 0, 1.0f},
      {1, -1, -2.0f}, {1, 1, -2.0f},  {-1, 1, -2.0f}, {-1, -1, -2.0f}};
  for (int p = 1; p <= mesh.num_params; ++p) {
    int c = (p - 1) / npy + 1;
    int r = (p - 1) % npy + 1;
    for (const Stencil& s : stencil) {
      int cq = c + s.dc, rq = r + s.dr;
      if (cq < 1 || cq > npx || rq < 1 || rq > npy) continue;
      add_coupling(roughness, p, (cq - 1) * npy + rq, s.value);
    }
  }
}

static void build_roughness_operator(RunSettings& settings, const Mesh& mesh,
                                     Roughness& roughness, InverseScratch& inverse_scratch);

// Contrast (in ln resistivity) below which the blocky type treats a
// coupling as smooth: 0.1 is a 10 % step between neighbours. On a grid it
// holds for the closest pair of patch centres; see blocky_threshold.
static const double blocky_contrast = 0.1;

// Distance (m) between the centres of grid patches p and q, neighbours in
// one column (vertical) or one row (horizontal): the mean of their
// extents across the boundary they share.
static double centre_distance(const Mesh& mesh, const InverseScratch& inverse_scratch, int p, int q) {
  const auto& cell_dx = inverse_scratch.rough.cell_dx;
  const auto& cell_dy = inverse_scratch.rough.cell_dy;
  bool same_column = (p - 1) / mesh.npy == (q - 1) / mesh.npy;
  return same_column ? 0.5 * (cell_dy[p] + cell_dy[q]) : 0.5 * (cell_dx[p] + cell_dx[q]);
}

// Smallest centre distance (m) over the couplings of the grid operator as
// built, 0 when there is none (or on triangles).
static double closest_centres(const Mesh& mesh, const Roughness& roughness,
                              const InverseScratch& inverse_scratch) {
  if (mesh.nodes_per_element != 4) return 0.0;
  double closest = 0.0;
  for (int p = 1; p <= mesh.num_params; ++p)
    for (int k = 2; k <= mnum_roughness_slots; ++k) {
      int q = roughness.rough_col[p][k];
      if (q == 0) continue;
      double h = centre_distance(mesh, inverse_scratch, p, q);
      if (h > 0.0 && (closest == 0.0 || h < closest)) closest = h;
    }
  return closest;
}

// The contrast eps of the coupling of p and q. A grid coupling's weight
// grows with the centre distance h of its patches (w = 4 L h for a shared
// boundary of length L, since the weights are 2 dx (dy_p + dy_q) and
// 2 alpha_aniso dy (dx_p + dx_q)), and a step d well above eps costs
// w eps |d|. With one eps for every coupling, a step between the large
// patches at depth would cost more per metre of boundary than the same
// step near the surface, in proportion to h, and the inversion would put
// a boundary such as a bedrock top too shallow, at the thinnest patches
// the data allow. eps = blocky_contrast h_min / h makes w eps |d| =
// 4 blocky_contrast h_min L |d|: every step costs its height times the
// length of the boundary it forms (the total variation of the model),
// wherever it lies. Steps well below eps are smoothed as by the linear
// filter. Triangle couplings (1/3 per shared edge, whatever its length)
// keep blocky_contrast.
static double blocky_threshold(const Mesh& mesh, const InverseScratch& inverse_scratch, double h_min,
                               int p, int q) {
  if (mesh.nodes_per_element != 4 || h_min <= 0.0) return blocky_contrast;
  double h = centre_distance(mesh, inverse_scratch, p, q);
  return h > 0.0 ? blocky_contrast * h_min / h : blocky_contrast;
}

void reweight_roughness(RunSettings& settings, const Mesh& mesh, Roughness& roughness,
                        InverseScratch& inverse_scratch, const double* model) {
  // Iteratively reweighted least squares for the L1 norm of the model's
  // steps: the quadratic penalty w d^2 of a coupling with step d = m_p - m_q
  // becomes w d^2 / sqrt(d^2 + eps^2) (times eps), which is w |d| eps for
  // steps well above eps and w d^2 for those well below. A sharp boundary
  // then costs in proportion to its height, not its square, and the
  // inversion places one step where a smooth norm spreads a ramp. Each row
  // keeps summing to zero: the diagonal is minus its reweighted couplings.
  // The operator is built afresh first (cheap beside a solve, and no copy
  // of it is kept), so the weights always apply to the couplings as built.
  build_roughness_operator(settings, mesh, roughness, inverse_scratch);
  const double h_min = closest_centres(mesh, roughness, inverse_scratch);
  for (int p = 1; p <= mesh.num_params; ++p) {
    double diagonal = 0.0;
    bool changed = false;
    for (int k = 2; k <= mnum_roughness_slots; ++k) {
      int q = roughness.rough_col[p][k];
      if (q == 0) continue;
      const double eps = blocky_threshold(mesh, inverse_scratch, h_min, p, q);
      double d = model[p] - model[q];
      double f = eps / std::sqrt(d * d + eps * eps);  // 1 for d = 0, falls as eps / |d|
      const float built = roughness.rough_val[p][k];
      float v = float(double(built) * f);
      changed = changed || v != built;
      roughness.rough_val[p][k] = v;
      diagonal -= double(v);
    }
    // An unchanged row keeps its diagonal as built, bit for bit.
    if (changed) roughness.rough_val[p][1] = float(diagonal);
  }
}

void build_roughness(RunSettings& settings, const Mesh& mesh, Roughness& roughness,
                     InverseScratch& inverse_scratch) {
  build_roughness_operator(settings, mesh, roughness, inverse_scratch);
}

static void build_roughness_operator(RunSettings& settings, const Mesh& mesh,
                                     Roughness& roughness, InverseScratch& inverse_scratch) {
  clear_roughness(mesh, roughness);
  if (!settings.regularised) {
    for (int p = 1; p <= mesh.num_params; ++p) roughness.rough_val[p][1] = 1.0f;
    return;
  }
  if (mesh.nodes_per_element == 3) {
    // Grouped triangles may have more than four neighbouring parameters:
    // the solver then reads every slot.
    if (build_triangle_roughness(mesh, roughness, inverse_scratch) > settings.roughness_width)
      settings.roughness_width = mnum_roughness_slots;
  } else if (settings.quadratic) {
    build_grid_quadratic_roughness(mesh, roughness);
  } else {
    build_grid_linear_roughness(settings, mesh, roughness, inverse_scratch);
  }
}
