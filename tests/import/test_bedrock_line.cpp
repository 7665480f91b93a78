// A line of the size of the bedrock field survey over a known bedrock top:
// 64 electrodes 5 m apart, Wenner and Schlumberger readings, 18 ohm-m of
// overburden 33 m thick on 260 ohm-m bedrock. The readings come from the
// analytic potential of a point source over two layers, with 3 % noise and
// errors of 3 %; the survey goes through tovik-import, as a user's does,
// and is inverted with the blocky norm.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>

#include "import_helpers.h"
#include "support/noise.h"

namespace {

const int num_electrodes = 64;
const double spacing = 5.0, overburden = 18.0, bedrock = 260.0, bedrock_top = 33.0;

// Wenner readings of 1 to 16 spacings and Schlumberger readings (a = 2 and
// 4 spacings, n = 2 to 6): about a thousand, reaching as deep as the field
// survey's.
std::vector<Abmn> wenner_schlumberger() {
  std::vector<Abmn> out;
  for (int s = 1; s <= 16; ++s)
    for (int a = 1; a + 3 * s <= num_electrodes; ++a) out.push_back({a, a + 3 * s, a + s, a + 2 * s});
  for (int s : {2, 4})
    for (int n = 2; n <= 6; ++n)
      for (int a = 1; a + (2 * n + 1) * s <= num_electrodes; ++a)
        out.push_back({a, a + (2 * n + 1) * s, a + n * s, a + (n + 1) * s});
  return out;
}

std::string bedrock_survey() {
  std::vector<Abmn> rows = wenner_schlumberger();
  Noise noise(2024u);
  std::string s = electrode_block(num_electrodes, spacing) + std::to_string(rows.size()) +
                  "# Number of data\n# a b m n r err\n";
  for (const Abmn& r : rows) {
    auto v = [&](int p, int q) {
      return two_layer_potential(spacing * std::abs(p - q), overburden, bedrock, bedrock_top);
    };
    double resistance = v(r.a, r.m) - v(r.b, r.m) - v(r.a, r.n) + v(r.b, r.n);
    char buf[112];
    std::snprintf(buf, sizeof buf, "%d\t%d\t%d\t%d\t%.7g\t0.03\n", r.a, r.b, r.m, r.n,
                  resistance * (1.0 + 0.03 * noise.normal()));
    s += buf;
  }
  return s;
}

struct Cell {
  double depth, rho;
};

// Model cells of the element column whose centre is nearest x, top down.
std::vector<Cell> column_near(const std::string& table, double x) {
  std::map<double, std::vector<Cell>> columns;
  std::istringstream in(table);
  std::string line;
  while (std::getline(in, line)) {
    double cx, cy, rho;
    if (std::istringstream(line) >> cx >> cy >> rho) columns[cx].push_back({-cy, rho});
  }
  double best = 1e30;
  std::vector<Cell> out;
  for (auto& [cx, cells] : columns)
    if (std::fabs(cx - x) < best) best = std::fabs(cx - x), out = cells;
  std::sort(out.begin(), out.end(), [](const Cell& a, const Cell& b) { return a.depth < b.depth; });
  return out;
}

// Depth (m) at which the column first passes `level` going down,
// interpolated in log resistivity between cell centres; -1 when never.
double depth_of(const std::vector<Cell>& column, double level) {
  for (size_t k = 1; k < column.size(); ++k) {
    double a = std::log(column[k - 1].rho / level), b = std::log(column[k].rho / level);
    if (a < 0 && b >= 0) return column[k - 1].depth + (column[k].depth - column[k - 1].depth) * (-a) / (b - a);
  }
  return -1.0;
}

}  // namespace

TEST(BedrockLine, TheBlockyNormPlacesTheTopWhereItIs) {
  // The importer's patches grow with depth (a fifth of it): 7 to 9 m
  // thick around the top. The blocky inversion must reach the target and
  // put the top, where the section passes the geometric mean of the two
  // layers, within 1 m of the true 33 m under the middle of the line (a
  // step that cost more the deeper it lay put it 1.5 m too shallow there),
  // and within 1.5 m under the quarter points.
  RunFolder dir;
  dir.write("line.data", bedrock_survey());
  ImportRun imp = run_import(dir, "line.data", "run", "--depth 60");
  ASSERT_EQ(imp.status, 0) << imp.out;
  std::string control = replaced(dir.read("run/Tovik.in"), "\n1          inverse type: smoothness, linear filter\n",
                                 "\n5          inverse type: blocky\n");
  dir.write("run/Tovik.in", control);
  std::string console =
      run_command("cd '" + dir.path + "/run' && '" + tovik_binary() + "' < /dev/null 2>&1");
  ASSERT_NE(console.find(" Solution converged - Outputing results to file"), std::string::npos) << console;
  const std::string model = dir.read("run/f001_res.dat");
  for (double x : {97.5, 157.5, 217.5}) {
    std::vector<Cell> column = column_near(model, x);
    ASSERT_FALSE(column.empty());
    const double top = depth_of(column, std::sqrt(overburden * bedrock));
    std::printf("bedrock top at x %.1f m: %.2f m (true %.1f m)\n", x, top, bedrock_top);
    EXPECT_NEAR(top, bedrock_top, x == 157.5 ? 1.0 : 1.5) << "x " << x;
  }
}
