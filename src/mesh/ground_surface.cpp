// Ground surface of the mesh: the boundary edges whose outward normal
// points up, that is, the interface between the ground and the air.
//
// With elements oriented as the element matrices require (corners
// counter-clockwise in x right, y down), the outward normal of the element
// edge a -> b is (y_b - y_a, -(x_b - x_a)); it points up (towards smaller y)
// when x_b > x_a. An edge is on the boundary when no other element holds it
// (an interior edge is held by two elements, once in each direction).
//
// The surface is plane when every surface node lies on the straight line
// through the leftmost and the rightmost surface node, to 1e-4 of the
// shortest surface edge: a slope error of that size changes a potential by
// well under 0.1 %. On a plane surface a current electrode's image lies in
// that plane; on other ground the surface above an electrode is the topmost
// surface edge over its x (at a node between two edges, the mean slope).
#include <algorithm>
#include <cmath>

#include "common/run_settings.h"
#include "mesh/ground_surface.h"
#include "mesh/mesh.h"

namespace {
const double plane_tolerance = 1e-4;  // of the shortest surface edge

// The element edges grouped by their lower node (a counting sort: two
// passes over the elements), each group ordered by the higher node, so
// that all_edges lists every edge in (lo, hi) order, the two directions of
// an interior edge side by side. Linear in the element count: a group
// holds the few edges of one node. Returns the number of edges.
int group_edges_by_node(const Mesh& mesh, MeshScratch& mesh_scratch) {
  auto& all_edges = mesh_scratch.all_edges;
  int* const group_end = mesh_scratch.edge_group_end;  // [lo]: one past node lo's last edge
  const int nv = mesh.nodes_per_element;
  for (int k = 0; k <= mesh.numnp; ++k) group_end[k] = 0;
  for (int e = 1; e <= mesh.numel; ++e)
    for (int i = 1; i <= nv; ++i) {
      const int a = mesh.elem_nodes[e][i], b = mesh.elem_nodes[e][i == nv ? 1 : i + 1];
      group_end[std::min(a, b)] += 1;
    }
  // group_end[lo] becomes the start of node lo's group, then advances to
  // its end as the group fills.
  int n = 0;
  for (int k = 0; k <= mesh.numnp; ++k) {
    const int count = group_end[k];
    group_end[k] = n;
    n += count;
  }
  for (int e = 1; e <= mesh.numel; ++e)
    for (int i = 1; i <= nv; ++i) {
      const int a = mesh.elem_nodes[e][i], b = mesh.elem_nodes[e][i == nv ? 1 : i + 1];
      const int lo = std::min(a, b);
      all_edges[group_end[lo]++] = {lo, std::max(a, b), a, b};
    }
  int begin = 0;
  long long steps = 0;
  for (int k = 0; k <= mesh.numnp; ++k) {
    // Insertion sort by hi: a node's group holds a handful of edges.
    for (int i = begin + 1; i < group_end[k]; ++i) {
      const DirectedEdge d = all_edges[i];
      int j = i;
      for (; j > begin && all_edges[j - 1].hi > d.hi; --j) all_edges[j] = all_edges[j - 1];
      all_edges[j] = d;
      steps += i - j + 1;
    }
    begin = group_end[k];
  }
  mesh_scratch.edge_group_steps = steps;
  return n;
}

int collect_surface_edges(Mesh& mesh, MeshScratch& mesh_scratch) {
  // Every element edge once per element holding it: up to 4 per element.
  const auto& all_edges = mesh_scratch.all_edges;
  // Surface edges (from, to), x increasing from -> to.
  auto& surface_from = mesh_scratch.surface_from;
  auto& surface_to = mesh_scratch.surface_to;
  const int n = group_edges_by_node(mesh, mesh_scratch);
  int num_surface = 0;
  for (int k = 1; k <= mesh.numnp; ++k) mesh.outer_node[k] = 0;
  for (int i = 0; i < n;) {
    int j = i + 1;
    while (j < n && all_edges[j].lo == all_edges[i].lo && all_edges[j].hi == all_edges[i].hi) ++j;
    const DirectedEdge& d = all_edges[i];
    if (j - i == 1 && mesh.x[d.to] > mesh.x[d.from]) {
      surface_from[num_surface] = d.from;
      surface_to[num_surface] = d.to;
      ++num_surface;
    } else if (j - i == 1) {
      mesh.outer_node[d.from] = 1;
      mesh.outer_node[d.to] = 1;
    }
    i = j;
  }
  return num_surface;
}

// Plane test of the surface nodes against the line through the end nodes.
void check_plane(Mesh& mesh, const MeshScratch& mesh_scratch, int num_surface) {
  const auto& surface_from = mesh_scratch.surface_from;
  const auto& surface_to = mesh_scratch.surface_to;
  mesh.surface_plane = 0;
  mesh.plane_y0 = 0.0;
  mesh.plane_slope = 0.0;
  mesh.surface_worst_node = 0;
  mesh.surface_worst_offset = 0.0;
  if (num_surface == 0) return;
  int left = surface_from[0], right = surface_to[0];
  double shortest = 1e300;
  for (int k = 0; k < num_surface; ++k) {
    for (int n : {surface_from[k], surface_to[k]}) {
      if (mesh.x[n] < mesh.x[left] || (mesh.x[n] == mesh.x[left] && mesh.y[n] < mesh.y[left])) left = n;
      if (mesh.x[n] > mesh.x[right] || (mesh.x[n] == mesh.x[right] && mesh.y[n] < mesh.y[right])) right = n;
    }
    const int a = surface_from[k], b = surface_to[k];
    shortest = std::min(shortest, std::hypot(mesh.x[b] - mesh.x[a], mesh.y[b] - mesh.y[a]));
  }
  const double slope = (mesh.y[right] - mesh.y[left]) / (mesh.x[right] - mesh.x[left]);
  const double y0 = mesh.y[left] - slope * mesh.x[left];
  const double norm = std::sqrt(1.0 + slope * slope);
  for (int k = 0; k < num_surface; ++k)
    for (int n : {surface_from[k], surface_to[k]}) {
      const double offset = std::fabs(mesh.y[n] - (y0 + slope * mesh.x[n])) / norm;
      if (offset > mesh.surface_worst_offset) {
        mesh.surface_worst_offset = offset;
        mesh.surface_worst_node = n;
      }
    }
  mesh.plane_y0 = y0;
  mesh.plane_slope = slope;
  mesh.surface_plane = mesh.surface_worst_offset <= plane_tolerance * shortest ? 1 : 0;
}

// Surface depth and slope above (x, y): the topmost surface edge over x.
// Without one (x outside the surface) the point counts as on level ground.
void surface_above(const Mesh& mesh, const MeshScratch& mesh_scratch, int num_surface, double x,
                   double y, double& surface_y, double& slope) {
  const auto& surface_from = mesh_scratch.surface_from;
  const auto& surface_to = mesh_scratch.surface_to;
  double best = 1e300, slope_sum = 0.0;
  int count = 0;
  for (int k = 0; k < num_surface; ++k) {
    const int a = surface_from[k], b = surface_to[k];
    const double xa = mesh.x[a], xb = mesh.x[b];
    if (x < xa || x > xb) continue;
    const double m = (mesh.y[b] - mesh.y[a]) / (xb - xa);
    const double ys = x == xa ? mesh.y[a] : (x == xb ? mesh.y[b] : mesh.y[a] + m * (x - xa));
    const double tol = 1e-9 * (xb - xa);
    if (ys < best - tol) {
      best = ys;
      slope_sum = m;
      count = 1;
    } else if (ys <= best + tol) {
      slope_sum += m;
      ++count;
    }
  }
  if (count == 0) {
    surface_y = y;
    slope = 0.0;
    return;
  }
  surface_y = best;
  slope = slope_sum / count;
}
}  // namespace

void locate_ground_surface(Mesh& mesh, ElectrodeTable& electrodes, MeshScratch& mesh_scratch) {
  const int num_surface = collect_surface_edges(mesh, mesh_scratch);
  check_plane(mesh, mesh_scratch, num_surface);
  for (int e = 1; e <= electrodes.num_electrodes; ++e) {
    const int n = electrodes.elec_node[e];
    if (mesh.surface_plane) {
      electrodes.elec_surface_slope[e] = mesh.plane_slope;
      electrodes.elec_surface_y[e] =
          mesh.plane_slope == 0.0 ? mesh.plane_y0 : mesh.plane_y0 + mesh.plane_slope * mesh.x[n];
    } else {
      surface_above(mesh, mesh_scratch, num_surface, mesh.x[n], mesh.y[n],
                    electrodes.elec_surface_y[e], electrodes.elec_surface_slope[e]);
    }
  }
}

void mirror_in_ground(const ElectrodeSite& site, double& x_image, double& y_image) {
  const double depth = site.y - site.surface_y;  // below the ground point (x, surface_y)
  if (site.surface_slope == 0.0) {
    x_image = site.x;
    y_image = site.surface_y - depth;
    return;
  }
  // Reflect d = (0, depth) in the line of direction t = (1, m)/sqrt(1 + m^2):
  // d' = 2 (d.t) t - d.
  const double m = site.surface_slope;
  const double f = 2.0 * depth * m / (1.0 + m * m);  // 2 (d.t) / |t|^2 before normalising
  x_image = site.x + f;
  y_image = site.surface_y + f * m - depth;
}

