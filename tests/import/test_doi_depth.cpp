// The output depth taken from the depth-of-investigation index of an
// earlier run: a two-layer survey (50 ohm-m over 500 ohm-m, 4 m down; the
// readings from the analytic potential of a point source over two layers)
// imported 20 m deep and inverted with the index, then imported again with
// the region's depth from that index; on the grid, and on the grid written
// as a triangle mesh for a fixed block at depth.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "import_helpers.h"

namespace {

std::string two_layer_survey() {
  const int n = 24;
  const double spacing = 2.0;
  std::vector<Abmn> rows = wenner(n);
  for (const Abmn& r : dipole_dipole(n, 5)) rows.push_back(r);
  std::string s = electrode_block(n, spacing) + std::to_string(rows.size()) + "# Number of data\n# a b m n r\n";
  for (const Abmn& r : rows) {
    auto v = [&](int p, int q) { return two_layer_potential(spacing * std::abs(p - q), 50.0, 500.0, 4.0); };
    char buf[96];
    std::snprintf(buf, sizeof buf, "%d\t%d\t%d\t%d\t%.7g\n", r.a, r.b, r.m, r.n,
                  v(r.a, r.m) - v(r.b, r.m) - v(r.a, r.n) + v(r.b, r.n));
    s += buf;
  }
  return s;
}

// Deepest vertex of the output region written in Tovik.in (m below the surface).
double region_depth(const std::string& control) {
  std::istringstream in(control);
  std::string line;
  while (std::getline(in, line) && line.find("output region: vertices") == std::string::npos) {
  }
  int num = std::stoi(line);
  double deepest = -1e9;
  for (int k = 0; k < num && std::getline(in, line); ++k) {
    double x, y;
    std::istringstream(line) >> x >> y;
    deepest = std::max(deepest, y);
  }
  return deepest;
}

struct IndexCell {
  double depth, index;
};

// Imports line.data into `earlier` with `options` 20 m deep, inverts it
// there with the index (res_calc, the last figure of line 2, set to 3).
void invert_with_index(RunFolder& dir, const std::string& earlier, const std::string& options) {
  ImportRun first = run_import(dir, "line.data", earlier, "--depth 20 " + options);
  ASSERT_EQ(first.status, 0) << first.out;
  std::string control = dir.read(earlier + "/Tovik.in");
  size_t eol = control.find('\n');
  // "1 4 3.0 1 1" on the grid, "1 3 3.0 1 1" on its triangle mesh
  ASSERT_EQ(control.compare(eol + 1, 2, "1 "), 0) << control.substr(0, 200);
  ASSERT_EQ(control.compare(eol + 4, 8, " 3.0 1 1"), 0) << control.substr(0, 200);
  control[eol + 11] = '3';
  dir.write(earlier + "/Tovik.in", control);
  std::string console = run_command("cd '" + dir.path + "/" + earlier + "' && OMP_NUM_THREADS=1 '" + tovik_binary() +
                                    "' < /dev/null 2>&1");
  ASSERT_NE(console.find(" Depth of investigation index written"), std::string::npos) << console;
}

// Imports line.data again from `where` (the earlier folder or its table)
// with `options` into `into` and checks the depth against the table: the
// report names a column in which every element above the depth is at most
// 0.2 and the one below it above 0.2, and no column under the electrodes
// is decided from the surface further down. A table of triangles gives
// depths (positive down), one of cells elevations; grouped by centroid x,
// each group is a column of elements from the top down either way.
double expect_depth_from_table(RunFolder& dir, const std::string& where, const std::string& options,
                               const std::string& into, bool triangles) {
  ImportRun r = run_import(dir, "line.data", into, "--depth-from-doi " + where + " " + options);
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string table_file = where.find("_doi.dat") == std::string::npos ? where + "/f001_doi.dat" : where;
  const std::string named = " m deep (--depth-from-doi)\n                 the index of " + table_file +
                            (triangles ? " (a triangle mesh of this grid, four triangles to a cell)" : "") +
                            " stays at most 0.2 down to ";
  size_t p = r.out.find(named);
  EXPECT_NE(p, std::string::npos) << r.out;
  if (p == std::string::npos) return 0;
  std::istringstream said(r.out.substr(p + named.size()));
  double depth = 0, at_x = 0;
  std::string m, at, x;
  said >> depth >> m >> at >> x >> at_x;
  EXPECT_EQ(x, "x") << r.out;
  const double written = region_depth(dir.read(into + "/Tovik.in"));
  EXPECT_NEAR(written, depth, 0.01 * depth) << r.out;
  std::map<double, std::vector<IndexCell>> columns;
  std::istringstream table(dir.read(table_file));
  std::string line;
  while (std::getline(table, line)) {
    double cx, cy, index;
    std::istringstream(line) >> cx >> cy >> index;
    columns[cx].push_back({triangles ? cy : -cy, index});
  }
  bool named_column = false;
  for (auto& [cx, cells] : columns) {
    if (cx < 0 || cx > 46) continue;
    std::sort(cells.begin(), cells.end(), [](const IndexCell& a, const IndexCell& b) { return a.depth < b.depth; });
    size_t k = 0;
    while (k < cells.size() && cells[k].index <= 0.2) ++k;
    EXPECT_LT(k, cells.size()) << "x " << cx << ": the index stays small down to the table's end";
    if (k == cells.size()) continue;
    EXPECT_TRUE(k == 0 || cells[k - 1].depth < written) << "x " << cx;
    if (std::fabs(cx - at_x) < 0.01) {
      named_column = true;
      EXPECT_GT(k, 0u);
      if (k > 0) {
        EXPECT_LT(cells[k - 1].depth, written);
      }
      EXPECT_GT(cells[k].depth, written);
    }
  }
  EXPECT_TRUE(named_column) << r.out;
  // deeper than the top of the 500 ohm-m layer, within the 20 m looked at
  EXPECT_GT(depth, 4.0);
  EXPECT_LT(depth, 20.0);
  return depth;
}

}  // namespace

TEST(ImportDepthFromIndex, TakesTheDepthDownToWhichTheIndexStaysSmall) {
  RunFolder dir;
  dir.write("line.data", two_layer_survey());
  invert_with_index(dir, "deep", "");
  if (HasFatalFailure()) return;
  // tovik-plot draws the index on its own scale and veils the model where
  // the index exceeds 0.2.
  std::string plot = run_command("cd '" + dir.path + "/deep' && '" + plot_binary() + "' 2>&1");
  ASSERT_NE(plot.find("f001_doi.svg"), std::string::npos) << plot;
  EXPECT_NE(dir.read("deep/f001_doi.svg").find("Depth-of-investigation index"), std::string::npos);
  EXPECT_NE(dir.read("deep/f001_res.svg").find("where the depth-of-investigation index exceeds 0.2 (f001_doi.dat)"),
            std::string::npos);

  for (const char* where : {"deep", "deep/f001_doi.dat"})
    expect_depth_from_table(dir, where, "", std::string("from_") + (where[4] ? "file" : "folder"), false);

  // The refusals: status 1 with the reason, nothing written; a wrong
  // combination of options: status 2.
  std::string table = dir.read("deep/f001_doi.dat");
  std::string veiled;
  {
    std::istringstream in(table);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::string cx, cy;
      f >> cx >> cy;
      veiled += cx + " " + cy + " 0.9 -0.0458\n";
    }
  }
  // Decided everywhere: the region reaches the earlier one's bottom, and
  // the report says that the first import may have looked too shallow.
  std::string decided = veiled;
  for (size_t p = decided.find(" 0.9 "); p != std::string::npos; p = decided.find(" 0.9 ", p)) decided.replace(p, 5, " 0.01 ");
  dir.write("decided_doi.dat", decided);
  ImportRun whole = run_import(dir, "line.data", "decided", "--depth-from-doi decided_doi.dat");
  ASSERT_EQ(whole.status, 0) << whole.out;
  EXPECT_NE(whole.out.find("that is the bottom of the earlier output region: an earlier import with a larger --depth "
                           "may see further"),
            std::string::npos)
      << whole.out;
  const double earlier = region_depth(dir.read("deep/Tovik.in")), now = region_depth(dir.read("decided/Tovik.in"));
  EXPECT_LE(now, earlier);
  EXPECT_GT(now, 0.85 * earlier);

  std::string broken = table;
  broken.insert(broken.find('\n') + 1, "    0.16667E+00   ****** \n");
  dir.write("empty_doi.dat", "");
  dir.write("f001_sen.dat", table);
  dir.write("veiled_doi.dat", veiled);
  dir.write("broken_doi.dat", broken);
  run_command("mkdir '" + dir.path + "/nothing'");
  struct Refusal {
    const char* options;
    int status;
    const char* says;
  } refusals[] = {
      {"--depth-from-doi nothing", 1, "no f001_doi.dat in nothing: run tovik there with res_calc 3"},
      {"--depth-from-doi missing/f001_doi.dat", 1, "cannot read missing/f001_doi.dat: run tovik with res_calc 3"},
      {"--depth-from-doi f001_sen.dat", 1, "f001_sen.dat is not a depth-of-investigation table"},
      {"--depth-from-doi empty_doi.dat", 1, "empty_doi.dat is empty: the earlier run wrote no index"},
      {"--depth-from-doi broken_doi.dat", 1, "broken_doi.dat line 2 is not a depth-of-investigation table line"},
      {"--depth-from-doi deep --refine 3", 1, "the table comes from another grid"},
      {"--depth-from-doi veiled_doi.dat", 1, "the index exceeds 0.2 right below the surface in every element column"},
      {"--depth-from-doi deep --depth 5", 2, "--depth and --depth-from-doi exclude each other"},
      {"--depth-from-doi", 2, "--depth-from-doi needs a value"},
  };
  for (const Refusal& c : refusals) {
    ImportRun r = run_import(dir, "line.data", "refused", c.options);
    EXPECT_EQ(r.status, c.status) << c.options << "\n" << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.options << "\n" << r.out;
    EXPECT_FALSE(dir.exists("refused/Tovik.in")) << c.options;
  }
}

// A fixed block at depth makes the earlier run's grid a triangle mesh,
// whose table lists four triangles to a cell with their depths. The depth
// is taken from it as from the grid's own table, whether the second import
// is given the block again (a triangle mesh again) or not (the grid): the
// cells are the same either way.
TEST(ImportDepthFromIndex, ReadsTheTableOfTheGridWrittenAsATriangleMesh) {
  RunFolder dir;
  dir.write("line.data", two_layer_survey());
  dir.write("block.txt", "fixed 500\n20 -8\n26 -8\n26 -11\n20 -11\n20 -8\n");
  invert_with_index(dir, "triangles", "--region block.txt");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(dir.exists("triangles/mesh.dat"));
  const double again = expect_depth_from_table(dir, "triangles", "--region block.txt", "again", true);
  EXPECT_TRUE(dir.exists("again/mesh.dat"));
  const double on_grid = expect_depth_from_table(dir, "triangles/f001_doi.dat", "", "on_grid", true);
  EXPECT_FALSE(dir.exists("on_grid/mesh.dat"));
  EXPECT_EQ(again, on_grid);
  // a triangle mesh of another grid is refused as a grid's table is
  ImportRun other = run_import(dir, "line.data", "refused", "--depth-from-doi triangles --refine 3");
  EXPECT_EQ(other.status, 1) << other.out;
  EXPECT_NE(other.out.find("the table comes from another grid"), std::string::npos) << other.out;
}
