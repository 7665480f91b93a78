// Surveys that are not a line on dry ground: electrodes in boreholes with
// or without a surface line, a line on a lake bottom under water, known
// regions from a file, and the patch size. The grid tests place every
// electrode on its node and check the surface and the fixed rows; the
// runs invert synthetic surveys (tests/data/import, written by
// make_fixtures.py from tovik's forward mode with noise) and compare the
// result with the model the data came from.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>

#include "common/run_settings.h"
#include "import.h"
#include "import_helpers.h"
#include "mesh/mesh.h"

namespace fs = std::filesystem;

namespace {

// Every electrode on a node at its own position, once the grid is the
// program's.
void expect_electrodes_on_their_nodes(const Grid& g, const std::vector<double>& x, const std::vector<double>& z,
                                      const std::string& label) {
  load_grid_into_program(settings, mesh, electrodes, mesh_scratch, g);
  ASSERT_EQ(electrodes.num_electrodes, (int)x.size()) << label;
  for (int k = 1; k <= (int)x.size(); ++k) {
    int node = electrodes.elec_node[k];
    EXPECT_DOUBLE_EQ(mesh.x[node], x[k - 1]) << label << ", electrode " << k;
    EXPECT_NEAR(-mesh.y[node], z[k - 1], 1e-9) << label << ", electrode " << k;
  }
}

// Two boreholes, n electrodes each, `spacing` apart from depth `first`.
void two_boreholes(double distance, int n, double spacing, double first, double z0, std::vector<double>& x,
                   std::vector<double>& z) {
  for (double hx : {0.0, distance})
    for (int k = 0; k < n; ++k) {
      x.push_back(hx);
      z.push_back(z0 - first - k * spacing);
    }
}

struct ToolRun {
  int status = -1;
  std::string out;
};

ToolRun run_in(const std::string& folder, const std::string& command) {
  ToolRun r;
  r.out = run_command("cd '" + folder + "' && OMP_NUM_THREADS=1 " + command + " < /dev/null 2>&1", &r.status);
  return r;
}

double final_rms(const std::string& log) {
  double rms = std::nan("");
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    size_t p = line.find("Final RMS Misfit:");
    if (p != std::string::npos) rms = std::stod(line.substr(p + 17));
  }
  return rms;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Cell {
  double x, z, rho;
};

// The cells of a model table (x, elevation, resistivity, log10).
std::vector<Cell> model_cells(const std::string& path) {
  std::vector<Cell> out;
  std::ifstream in(path);
  double x, z, rho, lg;
  while (in >> x >> z >> rho >> lg) out.push_back({x, z, rho});
  return out;
}

// The points of a result VTK file (x, elevation): the nodes of the
// output region's cells.
std::vector<std::array<double, 2>> vtk_points(const std::string& path) {
  std::ifstream in(path);
  std::string word;
  while (in >> word && word != "POINTS") {
  }
  size_t num = 0;
  in >> num >> word;
  std::vector<std::array<double, 2>> out(num);
  double depth_axis;
  for (auto& p : out) in >> p[0] >> p[1] >> depth_axis;
  return out;
}

// Geometric mean resistivity of the cells inside a box.
double mean_rho(const std::vector<Cell>& cells, double x0, double x1, double z0, double z1) {
  double sum = 0;
  int n = 0;
  for (const Cell& c : cells)
    if (c.x > x0 && c.x < x1 && c.z > z0 && c.z < z1) {
      sum += std::log(c.rho);
      ++n;
    }
  return n ? std::exp(sum / n) : std::nan("");
}

// The readings' lines of a unified-format data block: each apparent
// resistivity with 2 % noise and a 2 % error. The noise is the sum of 12
// uniform deviates less 6 (near-normal, unit variance) from a fixed linear
// congruential sequence, so the data are the same on every platform.
std::string noisy_rows(const std::vector<Abmn>& rows, const std::vector<double>& rhoa, unsigned seed) {
  std::string lines;
  for (size_t k = 0; k < rows.size(); ++k) {
    double u = 0;
    for (int i = 0; i < 12; ++i) {
      seed = seed * 1103515245u + 12345u;
      u += (seed >> 8) / 16777216.0;
    }
    char buf[120];
    std::snprintf(buf, sizeof buf, "%d %d %d %d %.6e 0.02\n", rows[k].a, rows[k].b, rows[k].m, rows[k].n,
                  rhoa[k] * (1 + 0.02 * (u - 6)));
    lines += buf;
  }
  return lines;
}

// The lake of the fixture: 2.6 m deep at x = 23.5 under a surface at 10 m.
double lake_bottom(double x) {
  double t = (x - 23.5) / 23.5;
  return 10.0 - 2.6 * (1 - t * t);
}

bool no_temporary_left(const std::string& dir) {
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().find(".tovik-import-") != std::string::npos) return false;
  return true;
}

}  // namespace

// Where the ground surface lies when the electrodes do not all lie on it:
// crosshole surveys take a level (0, the highest electrode, or the one
// given), a borehole between surface electrodes leaves the surface line
// alone, and every electrode sits on a node at its position.
TEST(BoreholeGrid, GroundSurfaceOfEachKindOfSurvey) {
  struct Case {
    const char* label;
    double z0;              // elevation of the borehole heads
    bool surface_line;      // 11 surface electrodes 1 m apart as well
    GridChoice::Surface kind;
    double level;           // --surface level
    double expected;        // ground elevation at the boreholes
  } cases[] = {
      {"crosshole below 0", 0.0, false, GridChoice::Surface::electrodes, 0, 0.0},
      {"crosshole at absolute elevations", 312.0, false, GridChoice::Surface::electrodes, 0, 312.0 - 0.5},
      {"crosshole with --surface 0.3", 0.0, false, GridChoice::Surface::level, 0.3, 0.3},
      {"borehole under a surface line", 50.0, true, GridChoice::Surface::electrodes, 0, 50.0},
  };
  for (const Case& c : cases) {
    std::vector<double> x, z;
    two_boreholes(4.0, 12, 0.5, 0.5, c.z0, x, z);
    if (c.surface_line)
      for (int k = 0; k <= 10; ++k) {
        x.push_back(k + 0.5);
        z.push_back(c.z0);
      }
    GridChoice choice;
    choice.surface = c.kind;
    choice.surface_level = c.level;
    Grid g = build_grid(x, z, choice);
    EXPECT_EQ(g.surface_line, c.surface_line) << c.label;
    EXPECT_EQ(g.num_boreholes, 2) << c.label;
    EXPECT_DOUBLE_EQ(g.borehole_spacing, 0.5) << c.label;
    EXPECT_DOUBLE_EQ(g.borehole_distance, 4.0) << c.label;
    EXPECT_NEAR(g.topo[g.elec_column[0] - 1], c.expected, 1e-9) << c.label;
    EXPECT_TRUE(g.flat) << c.label;
    // the top electrode of a borehole is buried unless it lies on the ground
    int buried = (int)std::count_if(g.elec_row.begin(), g.elec_row.begin() + 24, [](int r) { return r > 1; });
    EXPECT_EQ(buried, c.expected == z[0] ? 22 : 24) << c.label;
    expect_electrodes_on_their_nodes(g, x, z, c.label);
    // the output region holds every electrode with a margin
    set_output_region(g, x, z, 1.0);
    RegionPolygon poly;
    for (size_t k = 0; k < g.poly_x.size(); ++k) {
      poly.x.push_back(g.poly_x[k]);
      poly.z.push_back(-g.poly_y[k]);
    }
    for (size_t k = 0; k < x.size(); ++k)
      EXPECT_TRUE(poly.inside(x[k] + (x[k] < 5 ? 1e-6 : -1e-6), z[k] - 0.2)) << c.label << ", electrode " << k + 1;
  }
  // a surface from a file of x elevation pairs, and an electrode above it
  std::vector<double> x, z;
  two_boreholes(4.0, 12, 0.5, 0.5, 0.0, x, z);
  GridChoice choice;
  choice.surface = GridChoice::Surface::file;
  choice.surface_x = {-1, 5};
  choice.surface_z = {0.6, 0.0};
  Grid g = build_grid(x, z, choice);
  EXPECT_NEAR(g.topo[g.elec_column[0] - 1], 0.5, 1e-12);
  EXPECT_NEAR(g.topo[g.elec_column[12] - 1], 0.1, 1e-12);
  EXPECT_FALSE(g.flat);
  expect_electrodes_on_their_nodes(g, x, z, "surface file");
  choice.surface = GridChoice::Surface::level;
  choice.surface_level = -1.0;
  try {
    build_grid(x, z, choice);
    ADD_FAILURE() << "an electrode above the given surface was accepted";
  } catch (const ImportError& e) {
    EXPECT_NE(std::string(e.what()).find("electrode 1 lies 0.5 m above the ground surface"), std::string::npos) << e.what();
  }
}

// Patches of a crosshole panel: about one borehole spacing square between
// the holes by default, the size of --cell when given (in m or in
// spacings), and always covering every element column and row.
TEST(BoreholeGrid, PatchesFollowTheBoreholeSpacingOrTheCellOption) {
  std::vector<double> x, z;
  two_boreholes(6.0, 16, 1.0, 1.0, 0.0, x, z);
  struct Case {
    const char* label;
    PatchSize w, h;
    int across_between;  // patches between the boreholes
    double layer;        // thinnest layer of patches, m
  } cases[] = {{"default", {}, {}, 6, 1.0},
               {"--cell 2 0.5", {2.0, false}, {0.5, false}, 3, 0.5},
               {"--cell 3a 2a", {3.0, true}, {2.0, true}, 2, 2.0}};
  for (const Case& c : cases) {
    GridChoice choice;
    choice.refine = 3;
    choice.cell_w = c.w;
    choice.cell_h = c.h;
    Grid g = build_grid(x, z, choice);
    EXPECT_EQ(std::accumulate(g.xpatch.begin(), g.xpatch.end(), 0), g.nx() - 1) << c.label;
    EXPECT_EQ(std::accumulate(g.ypatch.begin(), g.ypatch.end(), 0), g.ny() - 1) << c.label;
    // patch boundaries between the hole columns
    int col0 = g.elec_column[0], col1 = g.elec_column[16], edge = 1, between = 0;
    for (int w : g.xpatch) {
      if (edge >= col0 && edge < col1) ++between;
      edge += w;
    }
    EXPECT_EQ(between, c.across_between) << c.label;
    // layers down to the deepest electrode at least the height asked for
    double top = 0, thinnest = 1e300;
    int row = 0;
    for (int h : g.ypatch) {
      row += h;
      if (g.ygrid[row] <= g.deepest) thinnest = std::min(thinnest, g.ygrid[row] - top);
      top = g.ygrid[row];
    }
    EXPECT_GE(thinnest, c.layer - 1e-9) << c.label;
    EXPECT_LT(thinnest, c.layer + 0.5) << c.label;
  }
}

// Water over a lake-bottom line: the grid's top is the water surface, the
// water the first element rows of every column (fixed, with the water's
// resistivity), the electrodes on the bottom at their positions; a water
// level below an electrode is refused.
TEST(WaterGrid, WaterRowsFromTheSurfaceToTheBottom) {
  std::vector<double> x, z;
  for (int k = 0; k < 24; ++k) {
    x.push_back(k);
    z.push_back(5.0 - 1.5 * std::sin(M_PI * k / 23));
  }
  for (bool given : {false, true}) {
    GridChoice choice;
    choice.refine = 2;
    choice.water_rho = 20;
    choice.has_water_level = given;
    choice.water_level = 5.4;
    Grid g = build_grid(x, z, choice);
    const double level = given ? 5.4 : 5.0;
    ASSERT_GT(g.water_rows, 0);
    EXPECT_EQ(g.first_patch_row, g.water_rows + 1);
    EXPECT_NEAR(g.max_water_depth, level - 3.5, 0.01);
    EXPECT_EQ(std::accumulate(g.ypatch.begin(), g.ypatch.end(), 0), g.ny() - 1 - g.water_rows);
    for (int i = 0; i < g.nx(); ++i) {
      // the top at the water level where the ground is below it, else a
      // film over the ground; the water rows end on the ground
      EXPECT_NEAR(-g.column_y[i][0], std::max(level, g.topo[i]), 1e-3) << i;
      EXPECT_DOUBLE_EQ(-g.column_y[i][g.water_rows], g.topo[i]) << i;
      for (int j = 1; j < g.ny(); ++j) ASSERT_GT(g.column_y[i][j], g.column_y[i][j - 1]) << i << " " << j;
    }
    for (int i = 0; i + 1 < g.nx(); ++i)
      for (int j = 0; j + 1 < g.ny(); ++j)
        EXPECT_EQ(g.elem_rho[(size_t)i * (g.ny() - 1) + j], j < g.water_rows ? 20.0 : 0.0);
    for (int e : g.elec_row) EXPECT_EQ(e, g.water_rows + 1);
    expect_electrodes_on_their_nodes(g, x, z, given ? "--water-level 5.4" : "default level");
  }
  // a cable floating on the water over a bottom given as a surface file
  std::vector<double> fz(x.size(), 5.0);
  GridChoice cable;
  cable.refine = 2;
  cable.water_rho = 20;
  cable.surface = GridChoice::Surface::file;
  cable.surface_x = {0, 23};
  cable.surface_z = {3, 2};
  Grid fg = build_grid(x, fz, cable);
  EXPECT_NEAR(fg.max_water_depth, 3.0, 1e-9);
  for (int e : fg.elec_row) EXPECT_EQ(e, 1);
  expect_electrodes_on_their_nodes(fg, x, fz, "floating cable");
  GridChoice low;
  low.water_rho = 20;
  low.has_water_level = true;
  low.water_level = 4.9;
  try {
    build_grid(x, z, low);
    ADD_FAILURE() << "a water level below an electrode was accepted";
  } catch (const ImportError& e) {
    EXPECT_NE(std::string(e.what()).find("the water level 4.9 m lies below electrode 1 (5 m)"), std::string::npos)
        << e.what();
  }
}

// Electrodes in the water, between its surface and the bottom: a streamer
// 0.6 m under the surface over a bottom given as a surface file, and a
// string of two more hanging at one of its positions. Each sits on a
// water node of its column at its own elevation, the water rows still run
// from the surface to the bottom and stay in order in every column, and
// the rows between the electrode positions follow the streamer.
TEST(WaterGrid, ElectrodesInTheWaterSitOnWaterRows) {
  std::vector<double> x, z;
  for (int k = 0; k < 24; ++k) {
    x.push_back(k);
    z.push_back(9.4);
  }
  x.insert(x.end(), {11.0, 11.0});
  z.insert(z.end(), {8.8, 8.1});
  GridChoice choice;
  choice.refine = 2;
  choice.water_rho = 20;
  choice.has_water_level = true;
  choice.water_level = 10;
  choice.surface = GridChoice::Surface::file;
  choice.surface_x = {0, 23};
  choice.surface_z = {7.5, 6.5};
  Grid g = build_grid(x, z, choice);
  EXPECT_EQ(g.num_in_water, 26);
  EXPECT_EQ(g.num_buried, 0);
  for (int i = 0; i < g.nx(); ++i) {
    EXPECT_NEAR(-g.column_y[i][0], 10.0, 1e-9) << i;
    EXPECT_DOUBLE_EQ(-g.column_y[i][g.water_rows], g.topo[i]) << i;
    for (int j = 1; j < g.ny(); ++j) ASSERT_GT(g.column_y[i][j], g.column_y[i][j - 1]) << i << " " << j;
  }
  // between two streamer electrodes the row through them stays 0.6 m down
  // (its share of the water column taken linearly over a sloping bottom)
  int row = g.elec_row[5] - 1;
  for (int i = 0; i < g.nx(); ++i)
    if (g.xgrid[i] > 5 && g.xgrid[i] < 6) {
      EXPECT_NEAR(-g.column_y[i][row], 9.4, 1e-4) << g.xgrid[i];
    }
  EXPECT_LT(g.elec_row[25], g.water_rows + 1);
  expect_electrodes_on_their_nodes(g, x, z, "in the water");
}

// A line on a lake bottom under a sounding that lies 5 cm above the
// electrodes in the middle and 5 cm below them at the ends: those above
// it are in the water, those below buried in the ground, each on a node
// of its column within 1 % of the spacing (buried electrodes that close
// in depth share a row, as rows are common to the columns); none is
// taken for a borehole.
TEST(WaterGrid, LakeLineUnderARoughSounding) {
  std::vector<double> x, z;
  for (int k = 0; k < 48; ++k) {
    x.push_back(k);
    z.push_back(std::round(1000 * lake_bottom(k)) / 1000);
  }
  GridChoice choice;
  choice.refine = 2;
  choice.water_rho = 22;
  choice.has_water_level = true;
  choice.water_level = 10;
  choice.surface = GridChoice::Surface::file;
  for (int k = 0; k < 48; ++k) {
    choice.surface_x.push_back(k);
    choice.surface_z.push_back(lake_bottom(k) + (k > 12 && k < 36 ? -0.05 : 0.05));
  }
  Grid g = build_grid(x, z, choice);
  EXPECT_EQ(g.num_in_water, 23);
  EXPECT_EQ(g.num_buried, 25);
  EXPECT_EQ(g.num_boreholes, 0);
  load_grid_into_program(settings, mesh, electrodes, mesh_scratch, g);
  for (int k = 1; k <= (int)x.size(); ++k) {
    ASSERT_LE(g.elec_row[k - 1], g.ny()) << "electrode " << k;
    int node = electrodes.elec_node[k];
    EXPECT_DOUBLE_EQ(mesh.x[node], x[k - 1]) << "electrode " << k;
    EXPECT_NEAR(-mesh.y[node], z[k - 1], 0.01) << "electrode " << k;
  }
}

// A fixed region along the top of the ground becomes fixed rows as thick
// as the region in each column, its cells at its resistivity; a start
// region anywhere sets the start values of the cells inside; a region
// that holds no cell is refused.
TEST(RegionGrid, FixedLayerAndStartRegions) {
  std::vector<double> x, z(21, 0.0);
  for (int k = 0; k <= 20; ++k) x.push_back(k);
  RegionPolygon fill;  // 1.5 m of fill from x 4 to 12, reaching above the ground
  fill.x = {4, 12, 12, 4, 4};
  fill.z = {1, 1, -1.5, -1.5, 1};
  fill.rho = 500;
  fill.fixed = true;
  RegionPolygon lens;  // a conductive lens deeper down, a start value
  lens.x = {8, 14, 14, 8, 8};
  lens.z = {-3, -3, -5, -5, -3};
  lens.rho = 10;
  GridChoice choice;
  choice.refine = 2;
  choice.regions = {fill, lens};
  Grid g = build_grid(x, z, choice);
  apply_regions(g, choice.regions);
  ASSERT_GT(g.layer_rows, 0);
  EXPECT_EQ(g.first_patch_row, g.layer_rows + 1);
  EXPECT_GT(g.num_region_fixed_cells, 0);
  EXPECT_GT(g.num_start_cells, 0);
  for (int i = 0; i + 1 < g.nx(); ++i) {
    double cx = 0.5 * (g.xgrid[i] + g.xgrid[i + 1]);
    // the layer's base follows the region: 1.5 m where it is, a film elsewhere
    double base = -g.column_y[i][g.layer_rows];
    if (g.xgrid[i] > 4 && g.xgrid[i] < 12) {
      EXPECT_NEAR(base, -1.5, 1e-9) << g.xgrid[i];
    }
    if (g.xgrid[i] < 3 || g.xgrid[i] > 13) {
      EXPECT_GT(base, -1e-3) << g.xgrid[i];
    }
    for (int j = 0; j < g.layer_rows; ++j) {
      double v = g.elem_rho[(size_t)i * (g.ny() - 1) + j];
      if (cx > 4.2 && cx < 11.8) {
        EXPECT_EQ(v, 500.0) << cx;
      }
      if (cx < 3.8 || cx > 12.2) {
        EXPECT_EQ(v, 0.0) << cx;
      }
    }
  }
  expect_electrodes_on_their_nodes(g, x, z, "fixed layer");
  struct Bad {
    const char* label;
    RegionPolygon r;
    const char* message;
  } bad[] = {{"outside the grid", fill, "holds the centre of no cell"}};
  bad[0].r.fixed = false;
  bad[0].r.x = {5000, 5001, 5001, 5000, 5000};
  for (const Bad& b : bad) {
    GridChoice c;
    c.refine = 2;
    c.regions = {b.r};
    try {
      Grid h = build_grid(x, z, c);
      apply_regions(h, c.regions);
      ADD_FAILURE() << b.label << " was accepted";
    } catch (const ImportError& e) {
      EXPECT_NE(std::string(e.what()).find(b.message), std::string::npos) << b.label << ": " << e.what();
    }
  }
}

// A fixed region deeper down makes the inversion's grid a triangle mesh:
// four triangles to a cell around its centre, every one turned as tovik
// wants, the cells whose centre lies in the region outside the parameters
// and the rest numbered 1..n without gaps; the electrodes on their nodes,
// and the profile of the system matrix as the importer checks it. A
// forward run keeps the grid, with the region as a model value.
TEST(RegionGrid, FixedRegionAtDepthMakesATriangleMesh) {
  std::vector<double> x, z(21, 0.0);
  for (int k = 0; k <= 20; ++k) x.push_back(k);
  RegionPolygon block;
  block.x = {8, 14, 14, 8, 8};
  block.z = {-2, -2, -4, -4, -2};
  block.rho = 400;
  block.fixed = true;
  GridChoice choice;
  choice.refine = 2;
  choice.regions = {block};
  Grid g = build_grid(x, z, choice);
  apply_regions(g, choice.regions);
  ASSERT_TRUE(g.triangles);
  EXPECT_EQ(g.layer_rows, 0);
  const int nx = g.nx(), ny = g.ny(), rows = ny - 1;
  TriangleMesh m = triangle_mesh(g);
  ASSERT_EQ(m.nodes.size(), 4u * (nx - 1) * rows);
  ASSERT_EQ(m.x.size(), (size_t)nx * ny + (size_t)(nx - 1) * rows);
  std::vector<int> used(m.num_params + 1, 0);
  int fixed_cells = 0;
  for (int i = 0; i + 1 < nx; ++i)
    for (int j = 0; j < rows; ++j) {
      size_t q = (size_t)i * rows + j;
      double cx = 0.5 * (g.xgrid[i] + g.xgrid[i + 1]), cz = -0.5 * (g.ygrid[j] + g.ygrid[j + 1]);
      bool inside = block.inside(cx, cz);
      EXPECT_EQ(g.elem_rho[q], inside ? 400.0 : 0.0) << cx << " " << cz;
      fixed_cells += inside;
      for (int t = 0; t < 4; ++t) {
        int p = m.param[4 * q + t];
        EXPECT_EQ(p == 0, inside) << cx << " " << cz;
        ASSERT_LE(p, m.num_params);
        used[p] = 1;
        const std::array<int, 3>& n = m.nodes[4 * q + t];
        double turn = (m.x[n[1] - 1] - m.x[n[0] - 1]) * (m.y[n[2] - 1] - m.y[n[0] - 1]) -
                      (m.x[n[2] - 1] - m.x[n[0] - 1]) * (m.y[n[1] - 1] - m.y[n[0] - 1]);
        EXPECT_GT(turn, 0) << "cell " << q << " triangle " << t;
      }
    }
  EXPECT_EQ(fixed_cells, g.num_region_fixed_cells);
  EXPECT_GT(fixed_cells, 20);
  for (int p = 1; p <= m.num_params; ++p) EXPECT_TRUE(used[p]) << "parameter " << p << " has no element";
  for (size_t k = 0; k < x.size(); ++k) {
    EXPECT_DOUBLE_EQ(m.x[m.elec_node[k] - 1], x[k]) << "electrode " << k + 1;
    EXPECT_DOUBLE_EQ(m.y[m.elec_node[k] - 1], 0.0) << "electrode " << k + 1;
  }
  // the program's profile of this mesh against the builder's count
  mesh.numnp = (int)m.x.size();
  mesh.numel = (int)m.nodes.size();
  mesh.nodes_per_element = 3;
  for (int e = 1; e <= mesh.numel; ++e)
    for (int k = 1; k <= 3; ++k) mesh.elem_nodes[e][k] = m.nodes[e - 1][k - 1];
  build_profile_index(mesh, mesh_scratch);
  long cells = (long)(nx - 1) * rows;
  EXPECT_EQ(mesh.diag_ptr[mesh.numnp], 2L * ny - 1 + cells * (ny + 1) + 2L * (nx - 1) * ny * ny);
  // a forward run: the grid as before, the block a model value
  choice.forward = true;
  Grid f = build_grid(x, z, choice);
  apply_regions(f, choice.regions);
  EXPECT_FALSE(f.triangles);
  EXPECT_EQ(f.num_region_fixed_cells, fixed_cells);
  // a fixed layer along the top that a borehole's electrode lies in
  RegionPolygon fill;
  fill.x = {4, 12, 12, 4, 4};
  fill.z = {1, 1, -1.5, -1.5, 1};
  fill.rho = 500;
  fill.fixed = true;
  std::vector<double> bx = x, bz = z;
  bx.push_back(10);
  bz.push_back(-1);
  GridChoice through;
  through.refine = 2;
  through.regions = {fill};
  Grid b = build_grid(bx, bz, through);
  apply_regions(b, through.regions);
  EXPECT_TRUE(b.triangles);
  TriangleMesh bm = triangle_mesh(b);
  EXPECT_DOUBLE_EQ(bm.x[bm.elec_node.back() - 1], 10.0);
  EXPECT_NEAR(bm.y[bm.elec_node.back() - 1], 1.0, 1e-12);
}

// Region files: the form that is read, and the faults a user makes, each
// with a message that says what is wrong where.
TEST(RegionFile, PolygonsAreReadAndBadOnesRefused) {
  RunFolder dir;
  dir.write("good.txt",
            "# known layers\nfixed 500   # fill\n4 1\n12 1\n12 -1.5\n4 -1.5\n4 1\n\nstart 10\n8,-3\n14,-3\n14,-5\n8,-5\n8,-3\n");
  std::vector<RegionPolygon> r = read_region_file(dir.path + "/good.txt");
  ASSERT_EQ(r.size(), 2u);
  EXPECT_TRUE(r[0].fixed);
  EXPECT_EQ(r[0].rho, 500);
  EXPECT_EQ(r[0].x.size(), 5u);
  EXPECT_FALSE(r[1].fixed);
  EXPECT_EQ(r[1].line, 9);
  EXPECT_TRUE(r[1].inside(10, -4));
  EXPECT_FALSE(r[1].inside(10, -2));
  struct Case {
    const char* label;
    const char* text;
    const char* message;
  } cases[] = {
      {"open", "start 10\n0 0\n1 0\n1 -1\n0 -1\n", "line 1: region 1 is open: its last vertex (0, -1) must repeat the first (0, 0)"},
      {"crosses itself", "fixed 10\n0 0\n2 -2\n2 0\n0 -2\n0 0\n", "region 1 crosses itself"},
      {"overlapping", "start 10\n0 0\n2 0\n2 -2\n0 -2\n0 0\nstart 20\n1 -1\n3 -1\n3 -3\n1 -3\n1 -1\n",
       "regions 1 (line 1) and 2 (line 7) overlap"},
      {"one inside the other", "start 10\n0 0\n4 0\n4 -4\n0 -4\n0 0\nstart 20\n1 -1\n2 -1\n2 -2\n1 -2\n1 -1\n",
       "regions 1 (line 1) and 2 (line 7) overlap"},
      {"too few vertices", "start 10\n0 0\n1 0\n0 0\n", "region 1 has 3 vertices"},
      {"no resistivity", "start\n0 0\n", "line 1: expected \"start RHO\""},
      {"vertex first", "0 0\nstart 10\n", "line 1: a vertex before the first region line"},
      {"not a vertex", "start 10\n0 0\n1 x\n", "line 3: expected a vertex \"x z\" (m)"},
      {"empty", "# nothing\n", "no region in the file"},
  };
  for (const Case& c : cases) {
    dir.write("bad.txt", c.text);
    try {
      read_region_file(dir.path + "/bad.txt");
      ADD_FAILURE() << c.label << " was accepted";
    } catch (const ImportError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.label << ": " << e.what();
    }
  }
  // regions that share an edge (one layer on another) do not overlap
  dir.write("stacked.txt", "start 10\n0 0\n2 0\n2 -1\n0 -1\n0 0\nstart 20\n0 -1\n2 -1\n2 -2\n0 -2\n0 -1\n");
  EXPECT_EQ(read_region_file(dir.path + "/stacked.txt").size(), 2u);
}

// The crosshole survey of the fixture (two boreholes 8 m apart, 24
// electrodes each, a 20 ohm-m block in 100 ohm-m), imported with the
// defaults: a consistent report, an output region holding every
// electrode, and an inversion that fits the data and finds the block.
TEST(BoreholeSurveys, CrossholeWithTheDefaults) {
  RunFolder dir;
  ImportRun imp = run_import(dir, fixture("import/crosshole.data"), "run");
  ASSERT_EQ(imp.status, 0) << imp.out;
  for (const char* said : {"flat ground", "48 buried electrode(s) in 2 borehole(s), 1 m apart along them, 8 m between them",
                           "Surface         level at 0 m (no line of electrodes on the surface, and none above 0",
                           "(the spacing along the boreholes)", "every electrode, with a margin of ",
                           "singularity removal off (electrodes below the surface)"})
    EXPECT_NE(imp.out.find(said), std::string::npos) << said << "\n" << imp.out;
  double beside = 0, beneath = 0;
  {
    size_t p = imp.out.find("every electrode, with a margin of ");
    ASSERT_NE(p, std::string::npos) << imp.out;
    std::string m, word1, the, boreholes, and_;
    std::istringstream(imp.out.substr(p + 34)) >> beside >> m >> word1 >> the >> boreholes >> and_ >> beneath;
    ASSERT_EQ(word1 + " " + the + " " + boreholes + " " + and_, "beside the boreholes and") << imp.out;
  }
  EXPECT_EQ(imp.out.find("not plane"), std::string::npos) << imp.out;
  ToolRun t = run_in(dir.path + "/run", "'" + tovik_binary() + "'");
  ASSERT_EQ(t.status, 0) << t.out;
  std::string log = read_text(dir.path + "/run/Tovik.out");
  EXPECT_NE(log.find("Solution converged"), std::string::npos) << log;
  EXPECT_LE(final_rms(log), 1.2) << log;
  std::vector<Cell> cells = model_cells(dir.path + "/run/f001_res.dat");
  ASSERT_FALSE(cells.empty());
  // every electrode lies inside the cells written
  double x0 = 1e300, x1 = -1e300, zlo = 1e300;
  for (const Cell& c : cells) {
    x0 = std::min(x0, c.x);
    x1 = std::max(x1, c.x);
    zlo = std::min(zlo, c.z);
  }
  EXPECT_LT(x0, 0.0);
  EXPECT_GT(x1, 8.0);
  EXPECT_LT(zlo, -24.0);
  // The margins stated are those of the cells written (the holes at x 0
  // and 8 m, the deepest electrodes 24 m down): the region ends at node
  // columns and rows, short of a tenth of the 24 m depth beside and below.
  double px0 = 1e300, px1 = -1e300, pz = 1e300;
  for (const auto& p : vtk_points(dir.path + "/run/f001_res.vtk")) {
    px0 = std::min(px0, p[0]);
    px1 = std::max(px1, p[0]);
    pz = std::min(pz, p[1]);
  }
  EXPECT_NEAR(beside, std::min(0.0 - px0, px1 - 8.0), 0.005) << imp.out;
  EXPECT_NEAR(beneath, -pz - 24.0, 0.005) << imp.out;
  EXPECT_LT(beside, 2.4);
  // the block is found where it is, and the ground away from it stays near 100
  double block = mean_rho(cells, 3.5, 5.5, -13.5, -9.5);
  double above = mean_rho(cells, 0.5, 7.5, -5, -2);
  double below = mean_rho(cells, 0.5, 7.5, -22, -18);
  EXPECT_LT(block, 50) << block;
  EXPECT_GT(above, 80) << above;
  EXPECT_GT(below, 80) << below;
}

// The lake line of the fixture (22 ohm-m water up to 2.6 m deep over 60
// ohm-m sediment) inverted with and without --water: both fit, the water
// keeps 22 ohm-m in every model written, and under the deepest water the
// top sediment comes out near its true 60 ohm-m with the water, where the
// inversion without it puts the water's conductance into the ground. The
// section picture outlines and labels the water.
TEST(BoreholeSurveys, LakeBottomLineWithWater) {
  double top_sediment[2] = {0, 0};
  for (int with_water = 0; with_water < 2; ++with_water) {
    RunFolder dir;
    std::string options = with_water ? "--refine 3 --water 22" : "--refine 3";
    ImportRun imp = run_import(dir, fixture("import/lake.data"), "run", options);
    ASSERT_EQ(imp.status, 0) << imp.out;
    ToolRun t = run_in(dir.path + "/run", "'" + tovik_binary() + "'");
    ASSERT_EQ(t.status, 0) << t.out;
    std::string log = read_text(dir.path + "/run/Tovik.out");
    EXPECT_NE(log.find("Solution converged"), std::string::npos) << options << "\n" << log;
    EXPECT_LE(final_rms(log), 1.2) << options;
    std::vector<Cell> cells = model_cells(dir.path + "/run/f001_res.dat");
    top_sediment[with_water] = mean_rho(cells, 21, 26, lake_bottom(23.5) - 0.6, lake_bottom(23.5) - 0.05);
    if (!with_water) continue;
    EXPECT_NE(imp.out.find("Water           22 ohm-m, held fixed, up to 10 m elevation (the highest electrode), at most 2.6 m deep"),
              std::string::npos)
        << imp.out;
    // every model written: the final one and each iteration's
    int tables = 0;
    for (const auto& e : fs::directory_iterator(dir.path + "/run")) {
      std::string name = e.path().filename().string();
      if (name.size() < 8 || name.compare(name.size() - 8, 8, "_res.dat") != 0) continue;
      ++tables;
      int water = 0;
      for (const Cell& c : model_cells(e.path().string())) {
        if (c.z > lake_bottom(c.x) + 0.02 && c.x > 0.5 && c.x < 46.5) {
          ++water;
          EXPECT_NEAR(c.rho, 22, 1e-3) << name << " at " << c.x << " " << c.z;
        }
      }
      EXPECT_GT(water, 100) << name;
    }
    EXPECT_GE(tables, 2);
    ToolRun plot = run_in(dir.path + "/run", "'" + plot_binary() + "'");
    ASSERT_EQ(plot.status, 0) << plot.out;
    std::string svg = read_text(dir.path + "/run/f001_res.svg");
    EXPECT_NE(svg.find("class=\"region-fixed\""), std::string::npos);
    EXPECT_NE(svg.find("water 22 ohm-m, fixed"), std::string::npos);
  }
  EXPECT_LT(top_sediment[0], 35) << "without the water";
  EXPECT_GT(top_sediment[1], 45) << "with the water";
  EXPECT_LT(top_sediment[1], 80) << "with the water";
}

// Bad uses of the new options end with a message, exit 1 and no folder
// (nor a temporary one) left behind.
TEST(BoreholeSurveys, BadUsesLeaveNothing) {
  RunFolder dir;
  dir.copy_in(fixture("import/lake.data"), "lake.data");
  dir.write("open.txt", "start 10\n0 5\n10 5\n10 3\n0 3\n");
  dir.write("crossing.txt", "fixed 10\n0 10\n10 5\n10 10\n0 5\n0 10\n");
  struct Case {
    const char* label;
    const char* options;
    const char* message;
    int status;
  } cases[] = {
      {"water level below an electrode", "--water 22 --water-level 9.5",
       "the water level 9.5 m lies below electrode 1 (10 m)", 1},
      {"open polygon", "--region open.txt", "open.txt, line 1: region 1 is open", 1},
      {"polygon crossing itself", "--region crossing.txt", "region 1 crosses itself", 1},
      {"no region file", "--region none.txt", "cannot open none.txt", 1},
      {"water level without water", "--water-level 3", "--water-level needs --water RHO", 2},
      {"cell size of 0", "--cell 0 1", "--cell: expected a size above 0", 2},
  };
  for (const Case& c : cases) {
    ImportRun r = run_import(dir, "lake.data", "run", c.options);
    EXPECT_EQ(r.status, c.status) << c.label << "\n" << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.label << "\n" << r.out;
    EXPECT_FALSE(fs::exists(dir.path + "/run")) << c.label;
    EXPECT_TRUE(no_temporary_left(dir.path)) << c.label;
  }
}

// A fixed layer from a region file stays at its value in every model an
// inversion writes, the start region starts from its own, and the report
// says how many cells took each; --cell changes the patches and says so.
TEST(RegionSurveys, FixedLayerStaysThroughTheInversionAndCellIsReported) {
  RunFolder dir;
  std::vector<Abmn> rows = wenner(24);
  std::string s = electrode_block(24, 1.0) + std::to_string(rows.size()) + "# Number of data\n# a b m n rhoa\n";
  for (const Abmn& r : rows)
    s += std::to_string(r.a) + " " + std::to_string(r.b) + " " + std::to_string(r.m) + " " + std::to_string(r.n) + " 100\n";
  dir.write("line.data", s);
  dir.write("known.txt", "fixed 300\n5 1\n15 1\n15 -0.8\n5 -0.8\n5 1\nstart 30\n8 -2\n14 -2\n14 -4\n8 -4\n8 -2\n");
  ImportRun imp = run_import(dir, "line.data", "run", "--refine 2 --region known.txt --cell 2 1");
  ASSERT_EQ(imp.status, 0) << imp.out;
  for (const char* said : {"Regions         known.txt: 2 region(s);", "cell(s) held fixed (in the top",
                           "about 2 m wide between positions (--cell), layers at least 1 m thick (--cell)",
                           ", regions.dat and import.log"})
    EXPECT_NE(imp.out.find(said), std::string::npos) << said << "\n" << imp.out;
  ToolRun t = run_in(dir.path + "/run", "'" + tovik_binary() + "' && '" + plot_binary() + "'");
  ASSERT_EQ(t.status, 0) << t.out;
  int tables = 0;
  for (const auto& e : fs::directory_iterator(dir.path + "/run")) {
    std::string name = e.path().filename().string();
    if (name.size() < 8 || name.compare(name.size() - 8, 8, "_res.dat") != 0) continue;
    ++tables;
    int fixed = 0;
    for (const Cell& c : model_cells(e.path().string()))
      if (c.x > 5.3 && c.x < 14.7 && c.z > -0.7) {
        ++fixed;
        EXPECT_NEAR(c.rho, 300, 1e-3) << name << " at " << c.x << " " << c.z;
      }
    EXPECT_GT(fixed, 20) << name;
  }
  EXPECT_GE(tables, 2);
  std::string svg = read_text(dir.path + "/run/f001_res.svg");
  EXPECT_NE(svg.find("region 300 ohm-m, fixed"), std::string::npos);
  EXPECT_NE(svg.find("region 30 ohm-m, start value"), std::string::npos);
}

namespace {

// Apparent resistivities of Tovik_forward.dat, in reading order.
std::vector<double> forward_rhoa(const std::string& path) {
  std::vector<double> out;
  std::istringstream in(read_text(path));
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::vector<std::string> v;
    std::istringstream w(line);
    for (std::string s; w >> s;) v.push_back(s);
    if (v.size() >= 7) out.push_back(std::stod(v[6]));
  }
  return out;
}

}  // namespace

// The triangle mesh solves the same ground as the grid it comes from: on
// uniform ground (100 ohm-m, no singularity removal) every apparent
// resistivity of a Wenner and dipole-dipole line lies within the grid's
// stated accuracy of the half-space value, and within 0.2 % of the
// grid's own (the four triangles of a cell give the cell's stiffness;
// only the wavenumber term differs).
TEST(RegionGrid, TriangleMeshMatchesTheHalfSpaceAndTheGrid) {
  const int n = 24;
  std::vector<double> x, z(n, 0.0);
  for (int k = 0; k < n; ++k) x.push_back(k);
  GridChoice choice;
  choice.refine = 3;
  ReadingReport data;
  std::vector<Abmn> rows = wenner(n), dd = dipole_dipole(n, 6);
  rows.insert(rows.end(), dd.begin(), dd.end());
  for (const Abmn& r : rows) data.readings.push_back({r.a, r.b, r.m, r.n, 0, 0, 0, 0});
  RunChoice run;
  run.forward = true;
  run.singular = 0;
  run.title = "uniform";
  std::vector<double> rhoa[2];
  RunFolder dir;
  for (int triangles = 0; triangles < 2; ++triangles) {
    Grid g = build_grid(x, z, choice);
    g.triangles = triangles == 1;
    g.cell_fixed.assign(g.elem_rho.size(), 0);
    set_output_region(g, x, 6.0);
    std::string folder = dir.path + (triangles ? "/triangles" : "/grid");
    write_run_folder(folder, g, data, run, 100.0, "");
    EXPECT_EQ(fs::exists(folder + "/mesh.dat"), triangles == 1);
    ToolRun t = run_in(folder, "'" + tovik_binary() + "'");
    ASSERT_EQ(t.status, 0) << t.out;
    rhoa[triangles] = forward_rhoa(folder + "/Tovik_forward.dat");
    ASSERT_EQ(rhoa[triangles].size(), rows.size());
  }
  const double stated = expected_error_percent(3, false);
  for (size_t k = 0; k < rows.size(); ++k) {
    EXPECT_NEAR(rhoa[1][k], 100.0, stated) << "reading " << k + 1;
    EXPECT_NEAR(rhoa[1][k] / rhoa[0][k], 1.0, 0.002) << "reading " << k + 1;
  }
}

// A fixed block at depth (400 ohm-m, x 11 to 19 m, 1.5 to 4 m deep, in
// 50 ohm-m ground): data computed by tovik's forward mode on a finer grid
// with 2 % noise, imported with the block as a fixed region, invert to
// the target misfit, and the block keeps 400 ohm-m in every model written
// while the ground around it comes out near its 50 ohm-m.
TEST(RegionSurveys, FixedBlockAtDepthStaysThroughTheInversion) {
  RunFolder dir;
  const int n = 32;
  std::vector<Abmn> rows = wenner(n), dd = dipole_dipole(n, 6);
  rows.insert(rows.end(), dd.begin(), dd.end());
  std::string plain = electrode_block(n, 1.0) + std::to_string(rows.size()) + "# Number of data\n# a b m n\n";
  for (const Abmn& r : rows)
    plain += std::to_string(r.a) + " " + std::to_string(r.b) + " " + std::to_string(r.m) + " " + std::to_string(r.n) + "\n";
  dir.write("plain.data", plain);
  const std::string outline = " 400\n11 -1.5\n19 -1.5\n19 -4\n11 -4\n11 -1.5\n";
  dir.write("model.txt", "start" + outline);
  dir.write("known.txt", "fixed" + outline);
  ImportRun fwd = run_import(dir, "plain.data", "model", "--forward --rho 50 --region model.txt --refine 5 --no-singular");
  ASSERT_EQ(fwd.status, 0) << fwd.out;
  ToolRun model = run_in(dir.path + "/model", "'" + tovik_binary() + "'");
  ASSERT_EQ(model.status, 0) << model.out;
  std::vector<double> rhoa = forward_rhoa(dir.path + "/model/Tovik_forward.dat");
  ASSERT_EQ(rhoa.size(), rows.size());
  // the data as apparent resistivities with 2 % noise (a fixed sequence)
  std::string field = electrode_block(n, 1.0) + std::to_string(rows.size()) + "# Number of data\n# a b m n rhoa err\n";
  field += noisy_rows(rows, rhoa, 12345);
  dir.write("block.data", field);
  ImportRun imp = run_import(dir, "block.data", "run", "--refine 3 --region known.txt");
  ASSERT_EQ(imp.status, 0) << imp.out;
  for (const char* said : {"the grid is written as a triangle mesh", "Wrote run/Tovik.in, mesh.dat, protocol.dat"})
    EXPECT_NE(imp.out.find(said), std::string::npos) << said << "\n" << imp.out;
  ToolRun t = run_in(dir.path + "/run", "'" + tovik_binary() + "' && '" + plot_binary() + "'");
  ASSERT_EQ(t.status, 0) << t.out;
  std::string log = read_text(dir.path + "/run/Tovik.out");
  EXPECT_NE(log.find("Solution converged"), std::string::npos) << log;
  EXPECT_LE(final_rms(log), 1.2) << log;
  // triangle tables give x and depth; a cell's triangles lie within a
  // third of a cell of its centre, so the box keeps off the edges
  int tables = 0;
  for (const auto& e : fs::directory_iterator(dir.path + "/run")) {
    std::string name = e.path().filename().string();
    if (name.size() < 8 || name.compare(name.size() - 8, 8, "_res.dat") != 0) continue;
    ++tables;
    int fixed = 0;
    for (const Cell& c : model_cells(e.path().string()))
      if (c.x > 11.4 && c.x < 18.6 && c.z > 1.9 && c.z < 3.6) {
        ++fixed;
        EXPECT_NEAR(c.rho, 400, 1e-3) << name << " at " << c.x << " " << c.z;
      }
    EXPECT_GT(fixed, 200) << name;
  }
  EXPECT_GE(tables, 1);
  std::vector<Cell> cells = model_cells(dir.path + "/run/f001_res.dat");
  for (double x0 : {3.0, 22.0}) {
    double beside = mean_rho(cells, x0, x0 + 6, 1.6, 3.9);
    EXPECT_NEAR(beside, 50, 10) << "beside the block from x " << x0;
  }
  std::string svg = read_text(dir.path + "/run/f001_res.svg");
  EXPECT_NE(svg.find("region 400 ohm-m, fixed"), std::string::npos);
}

// A streamer in the water of the lake of the fixture (0.5 m under the
// surface at 10 m, the bottom from a sounding, --surface): on uniform
// ground and water (50 ohm-m) every apparent resistivity of its Wenner
// and dipole-dipole readings, with tovik's geometric factor of buried
// electrodes, lies within the accuracy the report states of 50 ohm-m.
// Data of 22 ohm-m water over the fixture's sediment invert to the target
// misfit with the water at 22 ohm-m in every model written.
TEST(WaterSurveys, StreamerInTheWater) {
  RunFolder dir;
  const int n = 32;
  std::vector<Abmn> rows = wenner(n), dd = dipole_dipole(n, 6);
  rows.insert(rows.end(), dd.begin(), dd.end());
  std::string electrodes = std::to_string(n) + "# Number of electrodes\n# x z\n";
  for (int k = 0; k < n; ++k) electrodes += std::to_string(8 + k) + " 9.5\n";
  std::string plain = electrodes + std::to_string(rows.size()) + "# Number of data\n# a b m n\n";
  for (const Abmn& r : rows)
    plain += std::to_string(r.a) + " " + std::to_string(r.b) + " " + std::to_string(r.m) + " " + std::to_string(r.n) + "\n";
  dir.write("plain.data", plain);
  std::string bottom;
  for (int k = 0; k < 48; ++k) bottom += std::to_string(k) + " " + std::to_string(lake_bottom(k)) + "\n";
  dir.write("bottom.txt", bottom);
  dir.write("deep.txt", "start 150\n-100 " + std::to_string(lake_bottom(23.5) - 4) + "\n147 " +
                            std::to_string(lake_bottom(23.5) - 4) + "\n147 -400\n-100 -400\n-100 " +
                            std::to_string(lake_bottom(23.5) - 4) + "\n");
  const std::string water = " --water-level 10 --surface bottom.txt";
  ImportRun uniform = run_import(dir, "plain.data", "uniform", "--forward --rho 50 --water 50" + water);
  ASSERT_EQ(uniform.status, 0) << uniform.out;
  for (const char* said : {"32 electrode(s) in the water, between its surface and the bottom",
                           "about 1.1 % at most on uniform ground (electrodes in the water",
                           "singularity removal on\n"})
    EXPECT_NE(uniform.out.find(said), std::string::npos) << said << "\n" << uniform.out;
  ToolRun u = run_in(dir.path + "/uniform", "'" + tovik_binary() + "'");
  ASSERT_EQ(u.status, 0) << u.out;
  std::vector<double> rhoa = forward_rhoa(dir.path + "/uniform/Tovik_forward.dat");
  ASSERT_EQ(rhoa.size(), rows.size());
  for (size_t k = 0; k < rows.size(); ++k) EXPECT_NEAR(rhoa[k], 50, 50 * 0.011) << "reading " << k + 1;
  // data of the layered model on a finer grid, 2 % noise (a fixed sequence)
  ImportRun fwd = run_import(dir, "plain.data", "model", "--forward --rho 60 --water 22 --region deep.txt --refine 6" + water);
  ASSERT_EQ(fwd.status, 0) << fwd.out;
  ToolRun m = run_in(dir.path + "/model", "'" + tovik_binary() + "'");
  ASSERT_EQ(m.status, 0) << m.out;
  rhoa = forward_rhoa(dir.path + "/model/Tovik_forward.dat");
  ASSERT_EQ(rhoa.size(), rows.size());
  std::string field = electrodes + std::to_string(rows.size()) + "# Number of data\n# a b m n rhoa err\n";
  field += noisy_rows(rows, rhoa, 777);
  dir.write("streamer.data", field);
  ImportRun imp = run_import(dir, "streamer.data", "run", "--water 22 --refine 3" + water);
  ASSERT_EQ(imp.status, 0) << imp.out;
  ToolRun t = run_in(dir.path + "/run", "'" + tovik_binary() + "'");
  ASSERT_EQ(t.status, 0) << t.out;
  std::string log = read_text(dir.path + "/run/Tovik.out");
  EXPECT_NE(log.find("Solution converged"), std::string::npos) << log;
  EXPECT_LE(final_rms(log), 1.2) << log;
  int tables = 0;
  for (const auto& e : fs::directory_iterator(dir.path + "/run")) {
    std::string name = e.path().filename().string();
    if (name.size() < 8 || name.compare(name.size() - 8, 8, "_res.dat") != 0) continue;
    ++tables;
    int wet = 0;
    for (const Cell& c : model_cells(e.path().string()))
      if (c.z > lake_bottom(c.x) + 0.02 && c.x > 8.5 && c.x < 38.5) {
        ++wet;
        EXPECT_NEAR(c.rho, 22, 1e-3) << name << " at " << c.x << " " << c.z;
      }
    EXPECT_GT(wet, 100) << name;
  }
  EXPECT_GE(tables, 1);
  double top = mean_rho(model_cells(dir.path + "/run/f001_res.dat"), 21, 26, lake_bottom(23.5) - 0.6,
                        lake_bottom(23.5) - 0.05);
  EXPECT_NEAR(top, 60, 15) << "top sediment under the deepest water";
}
