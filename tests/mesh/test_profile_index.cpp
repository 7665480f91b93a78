// Profile index against its definition: h(c) is the largest c - m over the
// nodes m of every element holding c, scanned directly element by element.
#include <gtest/gtest.h>

#include <vector>

#include "control_input.h"
#include "mesh/mesh.h"

namespace {

// diag_ptr by the direct numnp x numel scan of the definition.
std::vector<long long> direct_profile(int nv) {
  std::vector<long long> d(mesh.numnp + 1, 0);
  d[1] = 1;
  for (int c = 2; c <= mesh.numnp; ++c) {
    long long h = 0;
    for (int e = 1; e <= mesh.numel; ++e) {
      bool holds = false;
      for (int k = 1; k <= nv; ++k) holds = holds || mesh.elem_nodes[e][k] == c;
      if (!holds) continue;
      for (int k = 1; k <= nv; ++k) h = std::max<long long>(h, c - mesh.elem_nodes[e][k]);
    }
    d[c] = d[c - 1] + h + 1;
  }
  return d;
}

void set_triangles(int numnp, const std::vector<std::vector<int>>& elements) {
  clear_mesh_state();
  settings.mesh_type = 3;
  mesh.nodes_per_element = 3;
  mesh.numnp = numnp;
  mesh.numel = (int)elements.size();
  for (int e = 1; e <= mesh.numel; ++e)
    for (int k = 1; k <= 3; ++k) mesh.elem_nodes[e][k] = elements[e - 1][k - 1];
}

TEST(ProfileIndex, TriangleMeshesMatchTheDirectScan) {
  struct Case {
    const char* label;
    int numnp;
    std::vector<std::vector<int>> elements;
    long long total;
  };
  std::vector<Case> cases = {
      {"square of two triangles", 4, {{1, 2, 3}, {1, 3, 4}}, 1 + 2 + 3 + 4},
      {"node 3 in no element: diagonal only", 5, {{1, 2, 4}, {2, 5, 4}}, 1 + 2 + 1 + 4 + 4},
      {"distant numbering widens the rows", 6, {{1, 6, 2}, {2, 6, 3}}, 1 + 2 + 2 + 1 + 1 + 6},
      {"reverse element order, same mesh", 4, {{1, 3, 4}, {1, 2, 3}}, 10},
      {"zone slot is not a node", 3, {{2, 3, 1}}, 6},
  };
  for (const Case& c : cases) {
    set_triangles(c.numnp, c.elements);
    mesh.elem_nodes[1][4] = 99;  // a zone number larger than any node
    build_profile_index(mesh, mesh_scratch);
    std::vector<long long> d = direct_profile(3);
    for (int n = 1; n <= c.numnp; ++n) EXPECT_EQ(mesh.diag_ptr[n], d[n]) << c.label << " node " << n;
    EXPECT_EQ(mesh.diag_ptr[c.numnp], c.total) << c.label;
  }
}

TEST(ProfileIndex, GridRowsReachBackOneColumnAndOneRow) {
  clear_mesh_state();
  settings.mesh_type = 4;
  mesh.nodes_per_element = 4;
  open_control_text("4 3\n0 1 2 3\n4*0\n0 1 2\n");
  build_grid_mesh(settings, files, mesh);
  build_profile_index(mesh, mesh_scratch);
  std::vector<long long> d = direct_profile(4);
  for (int n = 1; n <= mesh.numnp; ++n) EXPECT_EQ(mesh.diag_ptr[n], d[n]) << "node " << n;
  // Node 5, centre of column 2: connected back to node 1 (h = 4).
  EXPECT_EQ(mesh.diag_ptr[5] - mesh.diag_ptr[4], 5);
}

}  // namespace
