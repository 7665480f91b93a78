// Grid numbering, element nodes, topography and type 5 against type 4.
#include <gtest/gtest.h>

#include <vector>

#include "control_input.h"
#include "mesh/mesh.h"

namespace {

void build_grid(int mesh_type, const std::string& text) {
  // Zeroes settings along with the mesh, so mesh_type and nodes_per_element must be set after it
  // and before build_grid_mesh receives both.
  clear_mesh_state();
  settings.mesh_type = mesh_type;
  mesh.nodes_per_element = mesh_type == 3 ? 3 : 4;
  open_control_text(text);
  build_grid_mesh(settings, files, mesh);
}

TEST(GridMesh, ThreeByTwoGridNumbersDownTheColumns) {
  build_grid(4, "3 2\n0 10 20\n0 0 0\n0 5\n");
  EXPECT_EQ(mesh.numnp, 6);
  EXPECT_EQ(mesh.numel, 2);
  EXPECT_EQ(mesh.numnp_x, 3);
  EXPECT_EQ(mesh.numnp_y, 2);
  struct Node { int n; double x, y; };
  for (Node c : {Node{1, 0, 0}, Node{2, 0, 5}, Node{3, 10, 0}, Node{4, 10, 5}, Node{5, 20, 0},
                 Node{6, 20, 5}}) {
    EXPECT_EQ(mesh.x[c.n], c.x) << "node " << c.n;
    EXPECT_EQ(mesh.y[c.n], c.y) << "node " << c.n;
  }
  // Row 0 and the leading zeros stand for the unused slot 0, since elements and nodes count from
  // 1. The slots go round the cell from the top left: element 1 is node 1 at (0,0), 3 at (10,0), 4
  // at (10,5), 2 at (0,5).
  const int expected[3][4] = {{0, 0, 0, 0}, {1, 3, 4, 2}, {3, 5, 6, 4}};
  for (int e = 1; e <= 2; ++e)
    for (int k = 1; k <= 4; ++k)
      EXPECT_EQ(mesh.elem_nodes[e][k], expected[e][k - 1]) << "element " << e << " slot " << k;
}

TEST(GridMesh, ElementNumbersRunDownEachElementColumn) {
  // 4 x 3 nodes: element (i, j) = (i-1)*2 + j with top-left node (i-1)*3 + j.
  build_grid(4, "4 3\n0 1 2 3\n4*0\n0 1 2\n");
  struct Case { int i, j, e, n1, n2, n3, n4; };
  // Last case by hand: e = (3-1)*2 + 2 = 6, top left (3-1)*3 + 2 = 8, its right neighbour 8 + 3 =
  // 11, and the nodes one row below those are 12 and 9.
  for (Case c : {Case{1, 1, 1, 1, 4, 5, 2}, Case{1, 2, 2, 2, 5, 6, 3}, Case{2, 1, 3, 4, 7, 8, 5},
                 Case{3, 2, 6, 8, 11, 12, 9}}) {
    EXPECT_EQ(mesh.elem_nodes[c.e][1], c.n1) << c.i << "," << c.j;
    EXPECT_EQ(mesh.elem_nodes[c.e][2], c.n2) << c.i << "," << c.j;
    EXPECT_EQ(mesh.elem_nodes[c.e][3], c.n3) << c.i << "," << c.j;
    EXPECT_EQ(mesh.elem_nodes[c.e][4], c.n4) << c.i << "," << c.j;
  }
}

TEST(GridMesh, TopographyIsAnElevationThatLiftsTheWholeColumn) {
  build_grid(4, "3 3\n0 1 2\n0 10 -2.5\n0 1 4\n");
  const double depth[4] = {0, 0, 1, 4};
  const double topo[4] = {0, 0, 10, -2.5};
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      int n = (i - 1) * 3 + j;
      EXPECT_EQ(mesh.x[n], i - 1.0) << "node " << n;
      // y points down, so an elevation is subtracted: column 2, row 3 lies at 4 - 10 = -6, and the
      // negative elevation puts the top of column 3 at 2.5.
      EXPECT_EQ(mesh.y[n], depth[j] - topo[i]) << "node " << n;
    }
}

TEST(GridMesh, TypeFiveWithEqualColumnsIsTypeFour) {
  build_grid(4, "4 3\n0 1 2.5 3\n0 0 0 0\n0 0.5 2\n");
  // Copied out because the next build_grid clears the mesh; the end pointer 13 is one past node
  // 12.
  std::vector<double> x4(mesh.x + 1, mesh.x + 13), y4(mesh.y + 1, mesh.y + 13);
  std::vector<int> nodes4;
  for (int e = 1; e <= 6; ++e)
    for (int k = 1; k <= 4; ++k) nodes4.push_back(mesh.elem_nodes[e][k]);

  // Type 5 has one depth list per column in place of the topography and shared depths. The fourth
  // list runs over a line end, and the words after its last value must be ignored.
  build_grid(5, "4 3\n0 1 2.5 3\n0 0.5 2\n0 0.5 2\n0 0.5 2\n0 0.5\n 2   continued on a new line\n");
  EXPECT_EQ(std::vector<double>(mesh.x + 1, mesh.x + 13), x4);
  EXPECT_EQ(std::vector<double>(mesh.y + 1, mesh.y + 13), y4);
  std::vector<int> nodes5;
  for (int e = 1; e <= 6; ++e)
    for (int k = 1; k <= 4; ++k) nodes5.push_back(mesh.elem_nodes[e][k]);
  EXPECT_EQ(nodes5, nodes4);
}

TEST(GridMesh, TypeFiveTakesEachColumnsOwnDepths) {
  build_grid(5, "2 3\n0 4\n0 1 2\n-1 3 7\n");
  const double y[7] = {0, 0, 1, 2, -1, 3, 7};
  for (int n = 1; n <= 6; ++n) EXPECT_EQ(mesh.y[n], y[n]) << "node " << n;
}

TEST(GridMesh, SingleColumnHasNodesButNoElements) {
  build_grid(4, "1 3\n5\n0\n0 1 2\n");
  EXPECT_EQ(mesh.numnp, 3);
  // Elements need two columns: (1-1) * (3-1) = 0.
  EXPECT_EQ(mesh.numel, 0);
}

}  // namespace
