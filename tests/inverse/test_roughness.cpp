// The roughness operator of every inverse type and mesh kind, against the
// small examples worked by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "common/run_settings.h"
#include "inverse/inverse.h"
#include "inverse_fixtures.h"
#include "mesh/mesh.h"

namespace {

// Row p as {column: value}, the diagonal included; checks slot 1 is p.
std::map<int, float> row_of(int p) {
  std::map<int, float> row;
  EXPECT_EQ(roughness.rough_col[p][1], p);
  for (int k = 1; k <= mnum_roughness_slots; ++k) {
    int c = roughness.rough_col[p][k];
    if (c != 0) row[c] += roughness.rough_val[p][k];
    else EXPECT_EQ(roughness.rough_val[p][k], 0.0f) << "empty slot " << k << " of row " << p;
  }
  return row;
}

using Row = std::map<int, float>;

// Same columns, values within single-precision rounding.
void expect_row(int p, const Row& expected) {
  Row got = row_of(p);
  ASSERT_EQ(got.size(), expected.size()) << "row " << p;
  for (auto& kv : expected) {
    ASSERT_TRUE(got.count(kv.first)) << "row " << p << " lacks column " << kv.first;
    EXPECT_NEAR(got[kv.first], kv.second, 1e-6) << "row " << p << " column " << kv.first;
  }
}

TEST(Roughness, MarquardtIsTheIdentity) {
  make_grid(3, 2, 1.0, 1.0);
  settings.regularised = false;
  build_roughness(settings, mesh, roughness, inverse_scratch);
  for (int p = 1; p <= 6; ++p) EXPECT_EQ(row_of(p), (Row{{p, 1.0f}})) << "row " << p;
}

TEST(Roughness, LinearFilterOnUniformCells) {
  // Cells 2 wide and 1 high: vertical pairs 2*2*(1+1) = 8, horizontal
  // 2*aniso*1*(2+2) = 8 aniso. Grid 2 x 2: p = 1 top left, 2 below it.
  struct Case {
    const char* label;
    int npx, npy;
    double aniso;
    int p;
    Row expected;
  } cases[] = {
      {"2x2 top left, aniso 1", 2, 2, 1.0, 1, {{1, 16.0f}, {2, -8.0f}, {3, -8.0f}}},
      {"2x2 bottom right, aniso 0.5", 2, 2, 0.5, 4, {{4, 12.0f}, {3, -8.0f}, {2, -4.0f}}},
      {"one column: vertical only", 1, 3, 5.0, 2, {{2, 16.0f}, {1, -8.0f}, {3, -8.0f}}},
      {"one row: horizontal only, scaled", 3, 1, 0.25, 2, {{2, 4.0f}, {1, -2.0f}, {3, -2.0f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    make_grid(c.npx, c.npy, 2.0, 1.0);
    settings.alpha_aniso = c.aniso;
    build_roughness(settings, mesh, roughness, inverse_scratch);
    EXPECT_EQ(row_of(c.p), c.expected);
  }
}

TEST(Roughness, LinearFilterUsesEachRowsOwnCellExtents) {
  // Column 2 cells are 3 wide: the left-right pair weighs 2*1*(1+3)=8 from
  // both sides (they share dy); the vertical pair of column 2 weighs
  // 2*3*(1+1)=12 while that of column 1 weighs 4.
  make_grid(2, 2, 1.0, 1.0);
  for (int j = 1; j <= 3; ++j) mesh.x[6 + j] = 4.0;  // last node column moves to x = 4
  build_roughness(settings, mesh, roughness, inverse_scratch);
  EXPECT_EQ(row_of(1), (Row{{1, 12.0f}, {2, -4.0f}, {3, -8.0f}}));
  EXPECT_EQ(row_of(3), (Row{{3, 20.0f}, {4, -12.0f}, {1, -8.0f}}));
}

TEST(Roughness, BlockedFilterTiesDifferentLabelsAtOneHundredth) {
  // Cells 2 x 1: vertical pairs weigh 8, horizontal ones 8 as well; across
  // the block boundary (labels 1 | 2) a hundredth of that, so the right
  // column keeps a level tied to the left one and every row sums to zero.
  make_grid(2, 2, 2.0, 1.0);
  settings.param_block[3] = 2.0;  // the right column is its own block
  settings.param_block[4] = 2.0;
  build_roughness(settings, mesh, roughness, inverse_scratch);
  expect_row(1, {{1, 8.08f}, {2, -8.0f}, {3, -0.08f}});
  expect_row(3, {{3, 8.08f}, {4, -8.0f}, {1, -0.08f}});
  // A block of a single cell (4) is tied to its neighbours only weakly.
  settings.param_block[4] = 3.0;
  build_roughness(settings, mesh, roughness, inverse_scratch);
  expect_row(4, {{4, 0.16f}, {3, -0.08f}, {2, -0.08f}});
}

TEST(Roughness, BlockyStepCostsItsHeightTimesItsBoundaryWhereverItLies) {
  // Two columns of cells 2 m wide whose rows are 1, 1, 4 and 4 m thick, as
  // patches grow with depth. A step of 2 in ln resistivity (far above the
  // 10 % the blocky norm smooths) costs m^T R m around the model itself;
  // across the boundary of the thin rows and across that of the thick ones
  // (both 4 m long) it must cost the same: the total variation of the
  // model. With one contrast threshold for all couplings the deep step
  // cost four times as much (the centre distance), which pulled boundaries
  // up to the thin rows. A step between the columns, along a boundary of
  // 10 m, costs 10 / 4 times as much.
  auto cost = [](const double* model) {
    make_grid(2, 4, 2.0, 1.0);
    const double depths[5] = {0.0, 1.0, 2.0, 6.0, 10.0};
    for (int n = 1; n <= mesh.numnp; ++n) mesh.y[n] = depths[(n - 1) % 5];
    reweight_roughness(settings, mesh, roughness, inverse_scratch, model);
    double sum = 0.0;
    for (int p = 1; p <= mesh.num_params; ++p)
      for (int k = 1; k <= mnum_roughness_slots; ++k)
        if (roughness.rough_col[p][k] != 0)
          sum += model[p] * double(roughness.rough_val[p][k]) * model[roughness.rough_col[p][k]];
    return sum;
  };
  // parameters 1..4 the left column top down, 5..8 the right one
  const double shallow[9] = {0, 0, 2, 2, 2, 0, 2, 2, 2};
  const double deep[9] = {0, 0, 0, 0, 2, 0, 0, 0, 2};
  const double beside[9] = {0, 0, 0, 0, 0, 2, 2, 2, 2};
  const double at_thin_rows = cost(shallow), at_thick_rows = cost(deep), between_columns = cost(beside);
  ASSERT_GT(at_thin_rows, 0.0);
  EXPECT_NEAR(at_thick_rows / at_thin_rows, 1.0, 0.01);
  EXPECT_NEAR(between_columns / at_thin_rows, 10.0 / 4.0, 0.025);
  // A uniform model is smoothed exactly as by the linear filter.
  const double flat[9] = {0, 1, 1, 1, 1, 1, 1, 1, 1};
  cost(flat);
  std::map<int, float> reweighted = row_of(2);
  build_roughness(settings, mesh, roughness, inverse_scratch);
  EXPECT_EQ(reweighted, row_of(2));
}

TEST(Roughness, QuadraticFilterFiveByFive) {
  make_grid(5, 5, 1.0, 1.0);
  settings.quadratic = true;
  settings.roughness_width = 13;
  build_roughness(settings, mesh, roughness, inverse_scratch);
  Row centre = row_of(13);
  EXPECT_EQ(centre.size(), 13u);
  EXPECT_EQ(centre[13], 36.0f);
  EXPECT_EQ(centre[12], -8.0f);  // above
  EXPECT_EQ(centre[11], 1.0f);   // two above
  EXPECT_EQ(centre[23], 1.0f);   // two right
  EXPECT_EQ(centre[7], -2.0f);   // upper left
  EXPECT_EQ(centre[19], -2.0f);  // lower right
  EXPECT_EQ(row_of(1), (Row{{1, 16.0f}, {2, -8.0f}, {6, -8.0f}, {3, 1.0f}, {11, 1.0f},
                            {7, -2.0f}}));
  for (int p = 1; p <= 25; ++p) {
    float sum = 0.0f;
    for (auto& kv : row_of(p)) sum += kv.second;
    EXPECT_EQ(sum, 0.0f) << "row " << p;
  }
  // Slots follow the stencil order: direct neighbours first.
  EXPECT_EQ(roughness.rough_col[13][2], 12);
  EXPECT_EQ(roughness.rough_col[13][5], 18);
}

// Four triangles in a strip: 1-2 share an edge, 2-3 share one, 3-4 share one.
void make_triangle_strip(const int params[4], const int zones[4]) {
  make_grid(1, 1, 1.0, 1.0);
  settings.mesh_type = 3;
  mesh.nodes_per_element = 3;
  mesh.numnp = 6;
  for (int n = 1; n <= 6; ++n) {
    mesh.x[n] = (n - 1) / 2;
    mesh.y[n] = (n - 1) % 2;
  }
  const int nodes[4][3] = {{1, 3, 2}, {2, 3, 4}, {3, 5, 4}, {4, 5, 6}};
  mesh.numel = 4;
  int max_param = 0;
  for (int e = 1; e <= 4; ++e) {
    for (int a = 1; a <= 3; ++a) mesh.elem_nodes[e][a] = nodes[e - 1][a - 1];
    mesh.elem_nodes[e][4] = zones[e - 1];
    mesh.elem_param[e] = params[e - 1];
    if (params[e - 1] > max_param) max_param = params[e - 1];
  }
  mesh.num_params = max_param;
}

TEST(Roughness, TriangleEdgeCouplings) {
  const float c = 1.0f / 3.0f;
  struct Case {
    const char* label;
    int params[4], zones[4];
    Row row1, row2;
  } cases[] = {
      {"one zone, one parameter each",
       {1, 2, 3, 4},
       {1, 1, 1, 1},
       {{1, c}, {2, -c}},
       {{2, 2 * c}, {1, -c}, {3, -c}}},
      {"a zone boundary between 1 and 2",
       {1, 2, 3, 4},
       {1, 2, 2, 2},
       {{1, 0.0f}},
       {{2, c}, {3, -c}}},
      {"element 2 is no parameter", {1, 0, 2, 3}, {1, 1, 1, 1}, {{1, 0.0f}}, {{2, c}, {3, -c}}},
      {"one parameter of two elements: the edge inside it adds nothing",
       {1, 1, 2, 2},
       {1, 1, 1, 1},
       {{1, c}, {2, -c}},
       {{2, c}, {1, -c}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    make_triangle_strip(k.params, k.zones);
    build_roughness(settings, mesh, roughness, inverse_scratch);
    expect_row(1, k.row1);
    expect_row(2, k.row2);
  }
}

TEST(Roughness, GroupedTrianglesWithManyNeighboursKeepRowsSummingToZero) {
  // A hexagon fan: six triangles around node 1 form parameter 1, and on
  // each rim edge an outer triangle of its own parameter (2..7). Parameter
  // 1 has six neighbours, more than the five slots the solver reads by
  // default: all are kept and the solver is told to read every slot.
  make_grid(1, 1, 1.0, 1.0);
  settings.mesh_type = 3;
  mesh.nodes_per_element = 3;
  mesh.numnp = 13;
  mesh.x[1] = 0.0;
  mesh.y[1] = 0.0;
  for (int k = 0; k < 6; ++k) {
    mesh.x[2 + k] = std::cos(k * 1.0471975511965976);  // rim
    mesh.y[2 + k] = std::sin(k * 1.0471975511965976);
    mesh.x[8 + k] = 2.0 * std::cos((k + 0.5) * 1.0471975511965976);  // outer tips
    mesh.y[8 + k] = 2.0 * std::sin((k + 0.5) * 1.0471975511965976);
  }
  mesh.numel = 12;
  for (int k = 0; k < 6; ++k) {
    int a = 2 + k, b = 2 + (k + 1) % 6;
    int inner = 1 + k, outer = 7 + k;
    mesh.elem_nodes[inner][1] = 1, mesh.elem_nodes[inner][2] = a, mesh.elem_nodes[inner][3] = b;
    mesh.elem_nodes[outer][1] = a, mesh.elem_nodes[outer][2] = 8 + k, mesh.elem_nodes[outer][3] = b;
    mesh.elem_nodes[inner][4] = mesh.elem_nodes[outer][4] = 1;  // one zone
    mesh.elem_param[inner] = 1;
    mesh.elem_param[outer] = 2 + k;
  }
  mesh.num_params = 7;
  settings.roughness_width = 5;
  build_roughness(settings, mesh, roughness, inverse_scratch);
  const float c = 1.0f / 3.0f;
  expect_row(1, {{1, 6 * c}, {2, -c}, {3, -c}, {4, -c}, {5, -c}, {6, -c}, {7, -c}});
  for (int p = 2; p <= 7; ++p) expect_row(p, {{p, c}, {1, -c}});
  EXPECT_EQ(settings.roughness_width, 13);
}

}  // namespace
