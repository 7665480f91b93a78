// The grid the importer builds: node columns on every electrode with the
// refinement between, padding, rows growing with depth, topography,
// boreholes, patches that divide the whole grid and the output region.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "common/run_settings.h"
#include "mesh/mesh.h"
#include "import.h"
#include "import_helpers.h"

TEST(Grid, ColumnsRowsPaddingAndPatches) {
  // 11 electrodes, irregular spacing, on a slope with a bend
  std::vector<double> x = {0, 1, 2.1, 3, 4, 5.2, 6, 7, 8, 9.1, 10};
  std::vector<double> z;
  for (double v : x) z.push_back(v < 5 ? 100 - 0.2 * v : 99 - 0.5 * (v - 5));
  for (int refine : {0, 3}) {
    GridChoice choice;
    choice.refine = refine;
    Grid g = build_grid(x, z, choice);
    // a node column on every electrode, refine + 1 cells per spacing
    for (size_t k = 0; k < x.size(); ++k) EXPECT_EQ(g.xgrid[g.elec_column[k] - 1], x[k]) << refine;
    EXPECT_EQ(g.elec_column[1] - g.elec_column[0], refine + 1);
    EXPECT_TRUE(std::is_sorted(g.xgrid.begin(), g.xgrid.end()));
    // padding of three line lengths both sides and below, rows growing
    EXPECT_LE(g.xgrid.front(), -30.0);
    EXPECT_GE(g.xgrid.back(), 40.0);
    EXPECT_GE(g.ygrid.back(), 30.0);
    EXPECT_EQ(g.ygrid.front(), 0.0);
    for (size_t j = 2; j < g.ygrid.size(); ++j)
      EXPECT_GE(g.ygrid[j] - g.ygrid[j - 1], 0.999 * (g.ygrid[j - 1] - g.ygrid[j - 2])) << j;
    // topography through the electrodes, continued with the end slopes
    for (size_t k = 0; k < x.size(); ++k) EXPECT_DOUBLE_EQ(g.topo[g.elec_column[k] - 1], z[k]);
    EXPECT_NEAR(g.topo.front(), z.front() - 0.2 * (g.xgrid.front() - x.front()), 1e-9);
    EXPECT_NEAR(g.topo.back(), z.back() - 0.5 * (g.xgrid.back() - x.back()), 1e-9);
    EXPECT_FALSE(g.flat);
    // patches cover every element column and row
    EXPECT_EQ(std::accumulate(g.xpatch.begin(), g.xpatch.end(), 0), (int)g.xgrid.size() - 1);
    EXPECT_EQ(std::accumulate(g.ypatch.begin(), g.ypatch.end(), 0), (int)g.ygrid.size() - 1);
    for (int p : g.xpatch) EXPECT_GE(p, 1);
    for (int p : g.ypatch) EXPECT_GE(p, 1);
    // the electrodes are on the surface nodes the program builds
    load_grid_into_program(settings, mesh, electrodes, mesh_scratch, g);
    for (int k = 1; k <= 11; ++k) {
      int node = electrodes.elec_node[k];
      EXPECT_DOUBLE_EQ(mesh.x[node], x[k - 1]);
      EXPECT_DOUBLE_EQ(-mesh.y[node], z[k - 1]);
    }
  }
}

TEST(Grid, BuriedElectrodesGetABoreholeOfNodeRows) {
  // surface electrodes 0..10, and a borehole at x = 5 with three electrodes
  std::vector<double> x, z;
  for (int k = 0; k <= 10; ++k) {
    x.push_back(k);
    z.push_back(50);
  }
  for (double d : {1.5, 3.0, 4.7}) {
    x.push_back(5);
    z.push_back(50 - d);
  }
  Grid g = build_grid(x, z, GridChoice());
  EXPECT_EQ(g.num_buried, 3);
  load_grid_into_program(settings, mesh, electrodes, mesh_scratch, g);
  for (int k = 1; k <= (int)x.size(); ++k) {
    int node = electrodes.elec_node[k];
    EXPECT_DOUBLE_EQ(mesh.x[node], x[k - 1]) << k;
    EXPECT_DOUBLE_EQ(-mesh.y[node], z[k - 1]) << k;
  }
  EXPECT_EQ(g.elec_row[5], 1);
  EXPECT_GT(g.elec_row[11], 1);
  EXPECT_TRUE(std::is_sorted(g.ygrid.begin(), g.ygrid.end()));
}

TEST(Grid, OutputRegionFollowsTheSurfaceToTheDepth) {
  std::vector<double> x, z;
  for (int k = 0; k < 150; ++k) {
    x.push_back(k);
    z.push_back(10 - 0.1 * k);
  }
  Grid g = build_grid(x, z, GridChoice());
  set_output_region(g, x, 12.5);
  ASSERT_LE(g.poly_x.size(), 200u);
  EXPECT_EQ(g.poly_x.front(), g.poly_x.back());
  EXPECT_EQ(g.poly_y.front(), g.poly_y.back());
  EXPECT_EQ(*std::min_element(g.poly_x.begin(), g.poly_x.end()), 0.0);
  EXPECT_EQ(*std::max_element(g.poly_x.begin(), g.poly_x.end()), 149.0);
  // depth below the surface at both ends (y is depth: -elevation)
  double deepest_left = -1e300;
  for (size_t k = 0; k < g.poly_x.size(); ++k)
    if (g.poly_x[k] == 0.0) deepest_left = std::max(deepest_left, g.poly_y[k]);
  EXPECT_DOUBLE_EQ(deepest_left, -10 + 12.5);
}

// The default refinement by line length: 6 cells per spacing where the
// grid split 2 x 2 (the check of a section) fits tovik, fewer down to 4
// for that, and on a line too long for the check even at 4 cells the
// finest grid that fits at all; with singularity removal, 4 cells.
TEST(Grid, DefaultRefinementLeavesRoomForTheCheckOnASplitGrid) {
  struct Case {
    int electrodes;
    double spacing;
    bool singular;
    int refine;
    bool room;
  } cases[] = {{24, 2.0, false, 5, true},  {64, 5.0, false, 4, true},  {80, 1.0, false, 3, true},
               {100, 1.0, false, 5, false}, {170, 1.0, false, 2, false}, {64, 5.0, true, 3, true}};
  for (const Case& c : cases) {
    std::vector<double> x, z(c.electrodes, 0.0);
    for (int k = 0; k < c.electrodes; ++k) x.push_back(k * c.spacing);
    GridChoice choice;
    choice.singular = c.singular;
    Grid g = build_grid(x, z, choice);
    EXPECT_EQ(g.refine, c.refine) << c.electrodes << " electrodes";
    EXPECT_EQ(g.room_for_check, c.room) << c.electrodes << " electrodes";
    EXPECT_LE((int)g.xgrid.size(), mnumnp_x);
    if (g.room_for_check) {
      EXPECT_LE(2 * (int)g.xgrid.size() - 1, mnumnp_x);
    }
  }
}
