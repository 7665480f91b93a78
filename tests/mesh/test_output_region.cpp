// Output region by the even-odd rule on the ray towards larger x.
#include <gtest/gtest.h>

#include <vector>

#include "control_input.h"
#include "mesh/mesh.h"

namespace {

// 5 x 5 nodes at x = 0..4, depth 0..4: 16 unit cells, centroids at
// (c - 0.5, r - 0.5) for element column c and row r.
void read_square_grid_polyline(const std::string& poly) {
  clear_mesh_state();
  settings.mesh_type = 4;
  mesh.nodes_per_element = 4;
  open_control_text("5 5\n0 1 2 3 4\n5*0\n0 1 2 3 4\n" + poly + "42\n");
  build_grid_mesh(settings, files, mesh);
  read_output_polyline(files, mesh);
  EXPECT_EQ(next_control_int(), 42);
}

std::vector<int> marked_elements() {
  std::vector<int> out;
  for (int e = 1; e <= mesh.numel; ++e)
    if (mesh.in_region[e]) out.push_back(e);
  return out;
}

std::vector<int> marked_nodes() {
  std::vector<int> out;
  for (int n = 1; n <= mesh.numnp; ++n)
    if (mesh.node_in_region[n]) out.push_back(n);
  return out;
}

int element(int c, int r) { return (c - 1) * 4 + r; }

TEST(OutputRegion, PolygonsMarkTheElementsWhoseCentroidIsInside) {
  struct Case {
    const char* label;
    std::string poly;
    std::vector<int> elements;
  };
  std::vector<Case> cases = {
      {"square around the middle four", "5\n1 1\n3 1\n3 3\n1 3\n1 1\n",
       {element(2, 2), element(2, 3), element(3, 2), element(3, 3)}},
      {"same square listed the other way", "5\n1 1\n1 3\n3 3\n3 1\n1 1\n",
       {element(2, 2), element(2, 3), element(3, 2), element(3, 3)}},
      {"top two rows: y values are depths", "5\n-1 0\n5 0\n5 2\n-1 2\n-1 0\n",
       {1, 2, 5, 6, 9, 10, 13, 14}},
      // Vertices at y 1.5 and 2.5 lie on the rays of row-2 and row-3
      // centroids: the crossing edges count once, so a diamond at the
      // centroid heights is handled like any polygon.
      {"diamond with vertices on the rays", "5\n2 0.5\n3.5 1.5\n2 3.5\n0.5 1.5\n2 0.5\n",
       {element(1, 2), element(2, 2), element(2, 3), element(3, 2), element(3, 3)}},
      // The apex (3, 1.5) only touches the ray of the row-2 centroids: it
      // counts for neither edge, so no row-2 element is inside.
      {"apex touching a ray", "4\n0 3\n3 1.5\n4 3\n0 3\n",
       {element(2, 3), element(3, 3), element(4, 3)}},
      {"empty polyline marks everything", "0\n",
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
      {"one vertex marks nothing", "1\n2 2\n", {}},
  };
  for (const Case& c : cases) {
    read_square_grid_polyline(c.poly);
    EXPECT_EQ(marked_elements(), c.elements) << c.label;
  }
}

TEST(OutputRegion, NodesOfMarkedElementsAreMarkedEvenOutsideThePolygon) {
  // A small square around the centroid of element (2, 2) only.
  read_square_grid_polyline("5\n1.4 1.4\n1.6 1.4\n1.6 1.6\n1.4 1.6\n1.4 1.4\n");
  EXPECT_EQ(marked_elements(), std::vector<int>{element(2, 2)});
  EXPECT_EQ(marked_nodes(), (std::vector<int>{7, 8, 12, 13}));
}

TEST(OutputRegion, EmptyPolylineMarksEveryNodeOfAnElement) {
  read_square_grid_polyline("0\n");
  EXPECT_EQ(marked_nodes().size(), 25u);
}

}  // namespace
