// The grid of an imported survey (mesh type 4: node rows at depths below a
// per-column topography).
//
// Columns: one node column on every electrode position, each interval
// between neighbouring positions divided into equal cells (refine + 1 per
// median electrode spacing, scaled by the interval's length), then padding
// columns on both sides whose widths grow by 1.5 outwards until they reach
// `padding` line lengths beyond the outer electrodes.
//
// Electrodes at (about) the same x share a column: the highest of them is
// on the surface, the others are buried (a borehole) and get node rows at
// their depths. The surface between surface electrodes is interpolated
// linearly and continued beyond the outer ones with the trend of the
// outer tenth of the line.
//
// Rows: the first cell is 1.5 column cells thick; cells grow by 10 % per
// row down to a third of the line length (deeper than any reading looks)
// and then by 40 % per row to `padding` line lengths below the surface.
//
// Parameters: explicit patches that cover every element, padding included:
// one patch per electrode interval across (three padding columns to a
// patch), and rows grouped into layers at least half an electrode spacing
// and a fifth of their depth thick.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/run_settings.h"
#include "import.h"
#include "mesh/mesh.h"
#include "pseudo_depth.h"

namespace {

const double pad_growth = 1.5, shallow_growth = 1.10, deep_growth = 1.40;

// Thickness of the first row in column cells. The bilinear cells err low
// on a point source, the more so the thinner the rows against the
// columns: at 4 cells per spacing the largest error on uniform ground is
// 3.5 % with rows half a cell thick, 0.95 % with 1.5 cells, and beyond
// about 1.7 the error turns high at the shortest spreads. 1.5 keeps every
// reading on the low side at every refinement.
const double first_row = 1.5;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

// Slope of the least-squares line through the surface positions k0..k1.
double end_slope(const std::vector<double>& sx, const std::vector<double>& sz, size_t k0, size_t k1) {
  double mx = 0, mz = 0;
  for (size_t k = k0; k <= k1; ++k) {
    mx += sx[k];
    mz += sz[k];
  }
  mx /= k1 - k0 + 1;
  mz /= k1 - k0 + 1;
  double sxx = 0, sxz = 0;
  for (size_t k = k0; k <= k1; ++k) {
    sxx += (sx[k] - mx) * (sx[k] - mx);
    sxz += (sx[k] - mx) * (sz[k] - mz);
  }
  return sxx > 0 ? sxz / sxx : 0.0;
}

// Surface elevation at x from the surface electrodes (sx increasing):
// linear between them, and beyond the outer ones continued with the trend
// of the outer tenth of the line (at least two positions), so that a line
// on a plane slope lies on a plane.
double surface_at(const std::vector<double>& sx, const std::vector<double>& sz, double x) {
  size_t n = sx.size(), m = std::max<size_t>(2, n / 10);
  if (x <= sx.front()) return sz.front() + end_slope(sx, sz, 0, std::min(m, n) - 1) * (x - sx.front());
  if (x >= sx.back()) return sz.back() + end_slope(sx, sz, n - std::min(m, n), n - 1) * (x - sx.back());
  size_t k = std::upper_bound(sx.begin(), sx.end(), x) - sx.begin();
  double t = (x - sx[k - 1]) / (sx[k] - sx[k - 1]);
  return sz[k - 1] + t * (sz[k] - sz[k - 1]);
}

}  // namespace

// Measured on uniform ground (100 ohm-m), the bedrock and hillslope
// layouts laid flat (their Wenner, Schlumberger and dipole-dipole
// readings, 5 m and 1 m spacing, padding 3 line lengths): the largest error
// of an apparent resistivity, in %, for 1..8 cells per electrode spacing
// (refine 0..7), rounded up (a plane slope of 15 % gave 0.556 % at 6
// cells). Without singularity removal nearly every reading comes
// out low (the highest 0.14 % high), and the error falls more slowly than
// the square of the cell size beyond 5 cells; with it, 0.21 % at any of
// these counts.
static const double error_plain[8] = {41, 2.5, 1.4, 0.97, 0.72, 0.57, 0.46, 0.39};
static const double error_singular = 0.21;

// Inverted sections of the two field lines are the harder case. Computing
// the data of the final model again on its grid with every cell split
// 2 x 2 changed the largest apparent resistivity by 0.54 % (bedrock, 5
// cells per spacing) and 0.57 % (hillslope, 6 cells), against 2.5 % and
// 2.0 % with the first row a third as thick. Hence 6 cells per spacing,
// and fewer (not below 4) where the split grid would exceed tovik's
// capacities, so that a section can always be checked that way; with
// singularity removal at the electrodes (forward runs on plane ground),
// 4 cells.
int default_refine(bool singular) { return singular ? 3 : 5; }

double expected_error_percent(int refine, bool singular) {
  if (singular) return error_singular;
  if (refine < 0) refine = 0;
  if (refine > 7) return error_plain[7];  // not measured finer: no better claimed
  return error_plain[refine];
}

bool is_plane(const std::vector<double>& x, const std::vector<double>& z) {
  // the line through the leftmost and the rightmost electrode, and the
  // largest distance of any electrode from it, against the shortest spacing
  size_t lo = 0, hi = 0;
  for (size_t k = 1; k < x.size(); ++k) {
    if (x[k] < x[lo]) lo = k;
    if (x[k] > x[hi]) hi = k;
  }
  if (!(x[hi] > x[lo])) return false;
  std::vector<double> xs(x);
  std::sort(xs.begin(), xs.end());
  double shortest = x[hi] - x[lo];
  for (size_t k = 1; k < xs.size(); ++k)
    if (xs[k] > xs[k - 1]) shortest = std::min(shortest, xs[k] - xs[k - 1]);
  double slope = (z[hi] - z[lo]) / (x[hi] - x[lo]), norm = std::sqrt(1 + slope * slope);
  for (size_t k = 0; k < x.size(); ++k)
    if (std::fabs(z[k] - (z[lo] + slope * (x[k] - x[lo]))) / norm > 1e-4 * shortest) return false;
  return true;
}

bool is_flat(const std::vector<double>& z) {
  for (double v : z)
    if (v != z.front()) return false;
  return true;
}

void line_positions(const FieldFile& f, std::vector<double>& x, std::vector<double>& z, std::string& note) {
  x.clear();
  z.clear();
  double ylo = 1e300, yhi = -1e300, xlo = 1e300, xhi = -1e300;
  for (const FieldElectrode& e : f.electrodes) {
    ylo = std::min(ylo, e.y);
    yhi = std::max(yhi, e.y);
    xlo = std::min(xlo, e.x);
    xhi = std::max(xhi, e.x);
  }
  bool straight = yhi - ylo <= 1e-6 * std::max(1.0, xhi - xlo);
  if (straight) {
    for (const FieldElectrode& e : f.electrodes) {
      x.push_back(e.x);
      z.push_back(e.z);
    }
    note = "";
    return;
  }
  // x and y both vary: distance along the line from the first to the last
  // electrode, by projection (the line is taken as straight).
  const FieldElectrode& a = f.electrodes.front();
  const FieldElectrode& b = f.electrodes.back();
  double dx = b.x - a.x, dy = b.y - a.y, len = std::sqrt(dx * dx + dy * dy);
  if (!(len > 0)) throw ImportError(f.path + ": the first and last electrodes are at the same x y: the line direction is unknown");
  double off = 0;
  for (const FieldElectrode& e : f.electrodes) {
    x.push_back(((e.x - a.x) * dx + (e.y - a.y) * dy) / len);
    z.push_back(e.z);
    off = std::max(off, std::fabs(((e.x - a.x) * dy - (e.y - a.y) * dx) / len));
  }
  char buf[200];
  std::snprintf(buf, sizeof buf, "x and y both vary: x is the distance along the line from electrode 1 (largest offset from the line %.3g m)", off);
  note = buf;
}

static Grid build_grid_refined(const std::vector<double>& x, const std::vector<double>& z, const GridChoice& choice);

// A grid with every cell split 2 x 2 (node columns 2 nx - 1, rows
// 2 ny - 1) within tovik's capacities.
static bool split_grid_fits(const Grid& g) {
  long nx = 2 * (long)g.xgrid.size() - 1, ny = 2 * (long)g.ygrid.size() - 1;
  return nx <= mnumnp_x && ny <= mnumnp_y && nx * ny <= mnumnp && (nx - 1) * (ny - 1) <= mnumel;
}

// The default refinement is the measured one when the grid split 2 x 2
// fits tovik's capacities; else the largest down to 3 for which it does;
// else (a line too long for that check even at 4 cells) the largest up to
// the measured one for which the grid itself fits. With singularity
// removal, the largest that fits.
Grid build_grid(const std::vector<double>& x, const std::vector<double>& z, const GridChoice& choice) {
  if (choice.refine >= 0) {
    Grid g = build_grid_refined(x, z, choice);
    g.room_for_check = split_grid_fits(g);
    return g;
  }
  GridChoice c = choice;
  Grid largest;  // the finest grid that fits, without room for the check
  bool have_largest = false;
  for (c.refine = default_refine(choice.singular); c.refine >= 0; --c.refine) {
    try {
      Grid g = build_grid_refined(x, z, c);
      g.room_for_check = split_grid_fits(g);
      if (g.room_for_check || choice.singular) return g;
      if (!have_largest) {
        largest = g;
        have_largest = true;
      }
    } catch (const ImportError&) {
      if (c.refine == 0) throw;
    }
    if (have_largest && c.refine <= 3) return largest;
  }
  return largest;
}

static Grid build_grid_refined(const std::vector<double>& x, const std::vector<double>& z, const GridChoice& choice) {
  Grid g;
  const int ne = (int)x.size();
  if (ne > mnum_electrodes)
    throw ImportError("the file has " + std::to_string(ne) + " electrodes, more than the " +
                      std::to_string(mnum_electrodes) + " tovik takes");
  // 1. distinct electrode positions
  std::vector<double> xs(x);
  std::sort(xs.begin(), xs.end());
  double range = xs.back() - xs.front();
  if (!(range > 0)) throw ImportError("all electrodes are at one x: a line needs electrodes at two positions at least");
  std::vector<double> gaps;
  for (size_t k = 1; k < xs.size(); ++k)
    if (xs[k] - xs[k - 1] > 1e-9 * range) gaps.push_back(xs[k] - xs[k - 1]);
  double median_gap = median(gaps);
  double same = 0.01 * median_gap;  // closer than this: the same column
  std::vector<double> cx;           // column x of each position
  for (double v : xs)
    if (cx.empty() || v - cx.back() > same) cx.push_back(v);
  std::vector<int> position_of(ne);
  for (int e = 0; e < ne; ++e) {
    size_t k = std::upper_bound(cx.begin(), cx.end(), x[e] + same) - cx.begin() - 1;
    position_of[e] = (int)k;
  }
  // 2. surface: the highest electrode of each position
  std::vector<double> sz(cx.size(), -1e300);
  for (int e = 0; e < ne; ++e) sz[position_of[e]] = std::max(sz[position_of[e]], z[e]);
  g.flat = true;
  for (double v : sz)
    if (v != sz[0]) g.flat = false;
  g.min_spacing = 1e300;
  for (size_t k = 1; k < cx.size(); ++k) g.min_spacing = std::min(g.min_spacing, cx[k] - cx[k - 1]);
  g.line_length = range;
  g.refine = choice.refine;
  // 3. node columns: electrodes and the cells between them
  const double cell = median_gap / (g.refine + 1);
  // the column count before any column is stored: electrodes far apart
  // against their median spacing (a no-data position) would otherwise
  // ask for millions of columns
  double num_columns = 1;
  for (size_t k = 1; k < cx.size(); ++k) num_columns += std::max(1.0, std::round((cx[k] - cx[k - 1]) / cell));
  if (num_columns > mnumnp_x)
    throw ImportError("the grid needs " + std::to_string((long long)std::min(num_columns, 1e15)) +
                      " node columns between the outer electrodes, more than tovik's " + std::to_string(mnumnp_x) +
                      ": give a smaller --refine (now " + std::to_string(g.refine) + "), or look for a position far "
                      "off the others");
  std::vector<double> inner;
  std::vector<int> column_of_position;
  std::vector<int> cells_of_interval;
  for (size_t k = 0; k < cx.size(); ++k) {
    if (k > 0) {
      double gap = cx[k] - cx[k - 1];
      int cells = std::max(1, (int)std::lround(gap / cell));
      for (int c = 1; c < cells; ++c) inner.push_back(cx[k - 1] + gap * c / cells);
      cells_of_interval.push_back(cells);
    }
    column_of_position.push_back((int)inner.size());
    inner.push_back(cx[k]);
  }
  // 4. padding: widths cell * 1.5, 1.5^2, ... out to padding line lengths
  std::vector<double> pad;
  double reach = choice.padding * range, w = cell, sum = 0;
  while (sum < reach) {
    w *= pad_growth;
    sum += w;
    pad.push_back(sum);
  }
  for (size_t k = pad.size(); k-- > 0;) g.xgrid.push_back(cx.front() - pad[k]);
  int first_inner = (int)g.xgrid.size();
  for (double v : inner) g.xgrid.push_back(v);
  for (double v : pad) g.xgrid.push_back(cx.back() + v);
  g.pad_left = g.pad_right = pad.empty() ? 0 : pad.back();
  // 5. topography per column
  for (double v : g.xgrid) g.topo.push_back(surface_at(cx, sz, v));
  // 6. rows: shallow growth to a third of the line, then fast to the bottom
  std::vector<double> depths = {0.0};
  double dz = first_row * cell, d = 0;
  g.bottom = std::max(choice.padding, 1.0) * range;
  while (d < g.bottom) {
    d += dz;
    depths.push_back(d);
    dz *= d < range / 3 ? shallow_growth : deep_growth;
  }
  // buried electrodes: a row at each depth below the surface of its column
  std::vector<double> buried_depth(ne, 0.0);
  g.num_buried = 0;
  for (int e = 0; e < ne; ++e) {
    double below = sz[position_of[e]] - z[e];
    if (below > same) {
      buried_depth[e] = below;
      ++g.num_buried;
    }
  }
  for (int e = 0; e < ne; ++e) {
    double b = buried_depth[e];
    if (b <= 0) continue;
    if (b >= g.bottom) throw ImportError("electrode " + std::to_string(e + 1) + " is buried below the grid");
    size_t k = std::upper_bound(depths.begin(), depths.end(), b) - depths.begin();
    if (depths[k - 1] == b) continue;
    double local = depths[k] - depths[k - 1];
    // replace the nearer neighbour when it is within 30 % of the local cell
    if (b - depths[k - 1] < 0.3 * local && k - 1 > 0) depths[k - 1] = b;
    else if (depths[k] - b < 0.3 * local && k < depths.size() - 1) depths[k] = b;
    else depths.insert(depths.begin() + k, b);
  }
  g.ygrid = depths;
  // 7. capacities of tovik
  int nx = (int)g.xgrid.size(), ny = (int)g.ygrid.size();
  if (nx > mnumnp_x)
    throw ImportError("the grid needs " + std::to_string(nx) + " node columns, more than tovik's " +
                      std::to_string(mnumnp_x) + ": give a smaller --refine (now " + std::to_string(g.refine) + ")");
  if (ny > mnumnp_y)
    throw ImportError("the grid needs " + std::to_string(ny) + " node rows, more than tovik's " + std::to_string(mnumnp_y));
  if ((long)nx * ny > mnumnp || (long)(nx - 1) * (ny - 1) > mnumel)
    throw ImportError("the grid of " + std::to_string(nx) + " x " + std::to_string(ny) + " nodes is larger than tovik's " +
                      std::to_string(mnumnp) + " nodes: give a smaller --refine (now " + std::to_string(g.refine) + ")");
  // 8. electrode records (1-based node column and row)
  for (int e = 0; e < ne; ++e) {
    g.elec_column.push_back(first_inner + column_of_position[position_of[e]] + 1);
    int row = 1;
    if (buried_depth[e] > 0)
      row = (int)(std::find(g.ygrid.begin(), g.ygrid.end(), buried_depth[e]) - g.ygrid.begin()) + 1;
    g.elec_row.push_back(row);
  }
  // 9. parameter patches over every element column and row
  // padding columns three to a patch (the data barely see them), the
  // outermost patch taking what is left
  std::vector<int> pad_patches;
  for (size_t k = 0; k < pad.size(); k += 3) pad_patches.push_back((int)std::min<size_t>(3, pad.size() - k));
  for (size_t k = pad_patches.size(); k-- > 0;) g.xpatch.push_back(pad_patches[k]);
  for (int cells : cells_of_interval) g.xpatch.push_back(cells);
  for (int p : pad_patches) g.xpatch.push_back(p);
  // layers at least half a spacing thick, and a fifth of their top's depth
  const double layer = 0.5 * median_gap;
  int rows_in = 0;
  double top = 0;
  for (int j = 1; j < ny; ++j) {
    ++rows_in;
    if (g.ygrid[j] - top >= std::max(layer, 0.2 * top) || j == ny - 1) {
      g.ypatch.push_back(rows_in);
      rows_in = 0;
      top = g.ygrid[j];
    }
  }
  return g;
}

void set_output_region(Grid& g, const std::vector<double>& x, double depth) {
  g.depth = depth;
  double x0 = *std::min_element(x.begin(), x.end()), x1 = *std::max_element(x.begin(), x.end());
  // top edge along the surface at the node columns from the first to the
  // last electrode (thinned to stay within the 200 vertices of tovik),
  // lifted slightly so that the top cells lie inside
  std::vector<int> cols;
  for (size_t i = 0; i < g.xgrid.size(); ++i)
    if (g.xgrid[i] >= x0 - 1e-9 * (x1 - x0) && g.xgrid[i] <= x1 + 1e-9 * (x1 - x0)) cols.push_back((int)i);
  int step = (int)((cols.size() + 98) / 99);
  std::vector<int> keep;
  for (size_t k = 0; k < cols.size(); k += step) keep.push_back(cols[k]);
  if (keep.back() != cols.back()) keep.push_back(cols.back());
  double lift = 0.01 * depth;
  g.poly_x.clear();
  g.poly_y.clear();
  for (int i : keep) {
    g.poly_x.push_back(g.xgrid[i]);
    g.poly_y.push_back(-g.topo[i] - lift);
  }
  for (size_t k = keep.size(); k-- > 0;) {
    g.poly_x.push_back(g.xgrid[keep[k]]);
    g.poly_y.push_back(-g.topo[keep[k]] + depth);
  }
  g.poly_x.push_back(g.poly_x.front());
  g.poly_y.push_back(g.poly_y.front());
}

void load_grid_into_program(const Grid& g) {
  settings.flux_type = 3.0;
  settings.mesh_type = 4;
  int nx = (int)g.xgrid.size(), ny = (int)g.ygrid.size();
  mesh.numnp_x = nx;
  mesh.numnp_y = ny;
  mesh.numnp = nx * ny;
  for (int i = 1; i <= nx; ++i) {
    mesh.xgrid[i] = g.xgrid[i - 1];
    mesh.topo[i] = g.topo[i - 1];
    for (int j = 1; j <= ny; ++j) {
      int node = (i - 1) * ny + j;
      mesh.x[node] = g.xgrid[i - 1];
      mesh.y[node] = g.ygrid[j - 1] - g.topo[i - 1];  // depth, positive downwards
    }
  }
  for (int j = 1; j <= ny; ++j) mesh.ygrid[j] = g.ygrid[j - 1];
  // the cells as tovik builds them: element (i, j) with nodes (i, j),
  // (i+1, j), (i+1, j+1), (i, j+1), so that the ground surface (and with it
  // every image of the geometric factor) is found exactly as in a run
  mesh.numel = (nx - 1) * (ny - 1);
  mesh.nodes_per_element = 4;
  for (int i = 1; i < nx; ++i)
    for (int j = 1; j < ny; ++j) {
      int e = (i - 1) * (ny - 1) + j, n = (i - 1) * ny + j;
      mesh.elem_nodes[e][1] = n;
      mesh.elem_nodes[e][2] = n + ny;
      mesh.elem_nodes[e][3] = n + ny + 1;
      mesh.elem_nodes[e][4] = n + 1;
    }
  electrodes.num_electrodes = (int)g.elec_column.size();
  for (int k = 1; k <= electrodes.num_electrodes; ++k) {
    electrodes.elec_label[k] = k;
    electrodes.elec_node[k] = g.elec_row[k - 1] + ny * (g.elec_column[k - 1] - 1);
  }
  locate_ground_surface();
}

double investigation_depth(const std::vector<Reading>& readings, const std::vector<double>& x) {
  double depth = 0;
  for (const Reading& r : readings) {
    double d = median_depth(x[r.a - 1], x[r.b - 1], x[r.m - 1], x[r.n - 1]);
    if (std::isfinite(d)) depth = std::max(depth, d);
  }
  return depth;
}
