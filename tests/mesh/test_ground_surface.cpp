// The ground surface of grids and triangles: plane or not, the surface
// above every electrode (surface electrodes and buried ones), and the
// surface edges found in linear steps as a plain sort of the edges finds
// them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>
#include <string>

#include "control_input.h"
#include "mesh/mesh.h"

namespace {

// A type-4 grid from its control-file records, with `num_elec` electrodes
// given as (column, row) pairs; the ground surface is then located.
void build_grid_with_electrodes(const std::string& records, std::initializer_list<std::pair<int, int>> at) {
  clear_mesh_state();
  std::memset(&electrodes, 0, sizeof electrodes);
  settings.mesh_type = 4;
  mesh.nodes_per_element = 4;
  open_control_text(records);
  build_grid_mesh(settings, files, mesh);
  for (auto [i, j] : at) {
    int e = ++electrodes.num_electrodes;
    electrodes.elec_label[e] = e;
    electrodes.elec_node[e] = (i - 1) * mesh.numnp_y + j;
  }
}

// Each grid cell (TL, TR, BR, BL) split into (TL, TR, BR) and (TL, BR, BL).
void split_grid_into_triangles() {
  const int cells = mesh.numel;
  for (int e = cells; e >= 1; --e) {
    const int* q = mesh.elem_nodes[e];
    int n1 = q[1], n2 = q[2], n3 = q[3], n4 = q[4];
    int a = 2 * e - 1, b = 2 * e;
    mesh.elem_nodes[a][1] = n1, mesh.elem_nodes[a][2] = n2, mesh.elem_nodes[a][3] = n3;
    mesh.elem_nodes[b][1] = n1, mesh.elem_nodes[b][2] = n3, mesh.elem_nodes[b][3] = n4;
    mesh.elem_nodes[a][4] = mesh.elem_nodes[b][4] = 1;
  }
  mesh.numel = 2 * cells;
  settings.mesh_type = 3;
  mesh.nodes_per_element = 3;
}

TEST(GroundSurface, PlaneOrNotAndTheSurfaceAboveEachElectrode) {
  struct Case {
    const char* label;
    const char* records;  // grid of 5 columns x 3 rows: x, topography, depths
    int plane;
    double slope;         // dy/dx of the plane (y down)
    double surface_y[3];  // above electrodes at (2,1), (3,3) and (4,2)
    double elec_slope[3];
  } cases[] = {
      {"level at 0", "5 3\n0 1 2 3 4\n5*0\n0 1 2\n", 1, 0.0, {0, 0, 0}, {0, 0, 0}},
      {"level 100 m up", "5 3\n0 1 2 3 4\n5*100\n0 1 2\n", 1, 0.0, {-100, -100, -100}, {0, 0, 0}},
      {"rising plane", "5 3\n0 1 2 3 4\n0 0.5 1 1.5 2\n0 1 2\n", 1, -0.5, {-0.5, -1, -1.5}, {-0.5, -0.5, -0.5}},
      {"a hill", "5 3\n0 1 2 3 4\n0 1 1.5 1 0\n0 1 2\n", 0, 0.0, {-1, -1.5, -1}, {-0.75, 0, 0.75}},
  };
  for (bool triangles : {false, true}) {
    for (const auto& c : cases) {
      build_grid_with_electrodes(c.records, {{2, 1}, {3, 3}, {4, 2}});
      if (triangles) split_grid_into_triangles();
      locate_ground_surface(mesh, electrodes, mesh_scratch);
      const std::string label = std::string(c.label) + (triangles ? ", triangles" : ", grid");
      EXPECT_EQ(mesh.surface_plane, c.plane) << label;
      if (c.plane) {
        EXPECT_NEAR(mesh.plane_slope, c.slope, 1e-12) << label;
      }
      for (int e = 1; e <= 3; ++e) {
        EXPECT_NEAR(electrodes.elec_surface_y[e], c.surface_y[e - 1], 1e-12) << label << ", electrode " << e;
        EXPECT_NEAR(electrodes.elec_surface_slope[e], c.elec_slope[e - 1], 1e-12) << label << ", electrode " << e;
      }
    }
  }
  // The hill: the node farthest from the line through the end nodes is the top.
  build_grid_with_electrodes("5 3\n0 1 2 3 4\n0 1 1.5 1 0\n0 1 2\n", {});
  locate_ground_surface(mesh, electrodes, mesh_scratch);
  EXPECT_EQ(mesh.surface_worst_node, 7);  // column 3, row 1
  EXPECT_NEAR(mesh.surface_worst_offset, 1.5, 1e-12);
}

// The surface edges and outer nodes against a plain sort of every element
// edge by (lower node, higher node), on grids and triangle meshes of
// growing size under a hill, with the node numbers shuffled so that each
// node's edges arrive in any order; and the grouping's comparisons stay a
// few per edge at every size (a sort needs some log2(edges) each), so
// locating the ground grows linearly with the mesh.
TEST(GroundSurface, EdgesAreGroupedAsASortGroupsThemInLinearSteps) {
  std::mt19937 rng(11);
  for (int nx : {6, 40, 240}) {
    const int ny = nx / 2 + 1;
    std::string records = std::to_string(nx) + " " + std::to_string(ny) + "\n";
    for (int i = 0; i < nx; ++i) records += std::to_string(i) + " ";
    records += "\n";
    for (int i = 0; i < nx; ++i) records += std::to_string(-0.01 * i * (nx - 1 - i)) + " ";
    records += "\n";
    for (int j = 0; j < ny; ++j) records += std::to_string(j) + " ";
    records += "\n";
    for (bool triangles : {false, true}) {
      const std::string label = std::to_string(nx) + (triangles ? " columns, triangles" : " columns, grid");
      build_grid_with_electrodes(records, {});
      if (triangles) split_grid_into_triangles();
      // Node k becomes node perm[k].
      std::vector<int> perm(mesh.numnp + 1);
      std::iota(perm.begin(), perm.end(), 0);
      std::shuffle(perm.begin() + 1, perm.end(), rng);
      std::vector<double> x(mesh.numnp + 1), y(mesh.numnp + 1);
      for (int k = 1; k <= mesh.numnp; ++k) x[perm[k]] = mesh.x[k], y[perm[k]] = mesh.y[k];
      for (int k = 1; k <= mesh.numnp; ++k) mesh.x[k] = x[k], mesh.y[k] = y[k];
      for (int e = 1; e <= mesh.numel; ++e)
        for (int i = 1; i <= mesh.nodes_per_element; ++i) mesh.elem_nodes[e][i] = perm[mesh.elem_nodes[e][i]];
      locate_ground_surface(mesh, electrodes, mesh_scratch);

      struct Edge { int lo, hi, from, to; };
      std::vector<Edge> edges;
      const int nv = mesh.nodes_per_element;
      for (int e = 1; e <= mesh.numel; ++e)
        for (int i = 1; i <= nv; ++i) {
          const int a = mesh.elem_nodes[e][i], b = mesh.elem_nodes[e][i == nv ? 1 : i + 1];
          edges.push_back({std::min(a, b), std::max(a, b), a, b});
        }
      std::sort(edges.begin(), edges.end(), [](const Edge& p, const Edge& q) {
        return p.lo != q.lo ? p.lo < q.lo : p.hi < q.hi;
      });
      std::vector<int> outer(mesh.numnp + 1, 0);
      int surface = 0, wrong = 0;
      for (size_t i = 0; i < edges.size();) {
        size_t j = i + 1;
        while (j < edges.size() && edges[j].lo == edges[i].lo && edges[j].hi == edges[i].hi) ++j;
        const Edge& d = edges[i];
        if (j - i == 1 && mesh.x[d.to] > mesh.x[d.from]) {
          if (mesh_scratch.surface_from[surface] != d.from || mesh_scratch.surface_to[surface] != d.to) ++wrong;
          ++surface;
        } else if (j - i == 1) {
          outer[d.from] = outer[d.to] = 1;
        }
        i = j;
      }
      EXPECT_EQ(surface, nx - 1) << label;
      EXPECT_EQ(wrong, 0) << label << ": surface edges out of the sorted order";
      for (int k = 1; k <= mesh.numnp; ++k) EXPECT_EQ(mesh.outer_node[k], outer[k]) << label << ", node " << k;
      EXPECT_LE(mesh_scratch.edge_group_steps, 4 * (long long)edges.size()) << label;
    }
  }
}

}  // namespace
