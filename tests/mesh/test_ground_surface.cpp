// The ground surface of grids and triangles: plane or not, and the surface
// above every electrode (surface electrodes and buried ones).
#include <gtest/gtest.h>

#include <cstring>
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

}  // namespace
