// The triangle refinement check (tools/refine_check.py) on a small
// forward folder: a triangular mesh under a level 32-electrode line over
// uniform ground, Wenner a = 1 to 3 m. Splitting every triangle into four
// must bring the readings towards the half-space value at second order,
// and the change the check reports must then be most of the mesh's error.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/survey_builder.h"
#include "support/test_support.h"

namespace {

// mesh.dat of the survey grid, every cell split into two triangles
// (top-left, top-right, bottom-right) and (top-left, bottom-right,
// bottom-left), nodes numbered down the columns; every triangle in
// `param` (0: fixed), zone 1.
std::string triangle_mesh(const std::vector<double>& xs, const std::vector<double>& ys, int param = 0) {
  const int nx = (int)xs.size(), ny = (int)ys.size();
  auto node = [ny](int i, int j) { return (i - 1) * ny + j; };
  std::string s = std::to_string(2 * (nx - 1) * (ny - 1)) + " " + std::to_string(nx * ny) + "\n";
  int e = 0;
  char buf[160];
  for (int i = 1; i < nx; ++i)
    for (int j = 1; j < ny; ++j) {
      const int tl = node(i, j), tr = node(i + 1, j), br = node(i + 1, j + 1), bl = node(i, j + 1);
      std::snprintf(buf, sizeof buf, "%d %d %d %d %d 1\n%d %d %d %d %d 1\n", e + 1, tl, tr, br, param, e + 2,
                    tl, br, bl, param);
      s += buf;
      e += 2;
    }
  for (int i = 1; i <= nx; ++i)
    for (int j = 1; j <= ny; ++j) {
      std::snprintf(buf, sizeof buf, "%d %.6g %.6g\n", node(i, j), xs[i - 1], ys[j - 1]);
      s += buf;
    }
  return s;
}

TEST(RefineCheck, SplittingTrianglesHalvesTheErrorTwiceAndReportsIt) {
  const std::vector<double> xs = survey_xgrid(), ys = survey_ygrid();
  const int nx = (int)xs.size(), ny = (int)ys.size();
  RunFolder dir;
  dir.write("mesh.dat", triangle_mesh(xs, ys));
  std::string control = "Triangles under a line\n0 3 3.0 0 0\n1.0\n1\n1 " +
                        std::to_string(2 * (nx - 1) * (ny - 1)) + " 100.0\n0\n32\n";
  for (int k = 1; k <= 32; ++k)
    control += std::to_string(k) + " " + std::to_string((column_at(xs, k - 1.0) - 1) * ny + 1) + "\n";
  dir.write("Tovik.in", control);
  const std::vector<Reading> readings = wenner_readings(32, 3);
  dir.write("protocol.dat", forward_protocol(readings));

  int status = -1;
  const std::string out = run_command("python3 '" TOVIK_SOURCE_ROOT "/tools/refine_check.py' '" + dir.path +
                                          "' \"$TOVIK_BINARY\" 2>&1",
                                      &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_FALSE(dir.exists("Tovik_forward.dat")) << "the folder itself is left as it was";
  EXPECT_NE(out.find("Split into four: " + std::to_string(readings.size()) + " readings"), std::string::npos)
      << out;

  // Per reading: number, P+ P- C+ C-, R of the mesh, R split, change in %.
  double worst_mesh = 0.0, worst_split = 0.0, worst_change = 0.0;
  int seen = 0;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    int k, pp, pm, cp, cm;
    double r_mesh, r_split, change;
    if (std::sscanf(line.c_str(), "%d %d %d %d %d %lf %lf %lf", &k, &pp, &pm, &cp, &cm, &r_mesh, &r_split,
                    &change) != 8)
      continue;
    ++seen;
    const double a = pm - pp;  // Wenner spacing, m
    const double exact = 100.0 / (2.0 * M_PI * a);
    worst_mesh = std::fmax(worst_mesh, std::fabs(r_mesh / exact - 1.0));
    worst_split = std::fmax(worst_split, std::fabs(r_split / exact - 1.0));
    worst_change = std::fmax(worst_change, std::fabs(change) / 100.0);
    EXPECT_NEAR(change / 100.0, r_mesh / r_split - 1.0, 1e-4) << line;
  }
  EXPECT_EQ(seen, (int)readings.size()) << out;
  std::printf("  triangles at 0.5 m: largest error %.2f %%, split into four %.2f %%, change reported %.2f %%\n",
              100 * worst_mesh, 100 * worst_split, 100 * worst_change);
  EXPECT_GT(worst_mesh, 0.01) << "the coarse mesh must show an error to check";
  EXPECT_LT(worst_split, 0.4 * worst_mesh) << "second order: a quarter of the error, with room";
  EXPECT_GT(worst_change, 0.6 * worst_mesh);
  EXPECT_LT(worst_change, 1.1 * worst_mesh);
}

}  // namespace

namespace {

// An inversion on triangles warns, before its first iteration, when the
// triangles at the electrodes are too coarse for the data errors (2 %):
// at 2 nodes per electrode spacing the mesh alone errs by up to 9 %, at 8
// by well under 1 %. Eight electrodes at 1 m over uniform 100 ohm-m,
// Wenner a = 1 and 2 with their half-space values as data, every triangle
// in one parameter.
TEST(CoarseTriangles, WarnedAgainstTheDataErrorsOnlyWhereTooCoarse) {
  for (double cell : {0.5, 0.125}) {
    std::vector<double> xs, ys;
    for (int i = 0; i <= (int)std::lround(7 / cell); ++i) xs.push_back(i * cell);
    for (int i = 0; i <= (int)std::lround(2 / cell); ++i) ys.push_back(i * cell);
    double d = cell;
    for (int k = 0; k < 12; ++k) {
      d *= 1.5;
      xs.insert(xs.begin(), xs.front() - d);
      xs.push_back(xs.back() + d);
      ys.push_back(ys.back() + d);
    }
    const int ny = (int)ys.size();
    auto node = [ny](int i, int j) { return (i - 1) * ny + j; };
    const int e = 2 * ((int)xs.size() - 1) * (ny - 1);
    char buf[160];
    RunFolder dir;
    dir.write("mesh.dat", triangle_mesh(xs, ys, 1));
    std::string control = "Coarse triangles\n1 3 3.0 0 0\n1.0\n1\n1 " + std::to_string(e) +
                          " 100.0\n1\n1 0\n1.0 1 0 1.0\n0.0001 0.02 0.1 10000\n0\n8\n";
    for (int k = 1; k <= 8; ++k) control += std::to_string(k) + " " + std::to_string(node(13 + (int)std::lround((k - 1) / cell), 1)) + "\n";
    dir.write("Tovik.in", control);
    std::string data;
    int n = 0;
    for (int a = 1; a <= 2; ++a)
      for (int i = 1; i + 3 * a <= 8; ++i) {
        std::snprintf(buf, sizeof buf, "%d %d %d %d %d %.9g\n", ++n, i + a, i + 2 * a, i, i + 3 * a,
                      100.0 / (2.0 * M_PI * a));
        data += buf;
      }
    dir.write("protocol.dat", std::to_string(n) + "\n" + data);
    RunResult r = run_tovik_in(dir);
    const std::string warning = " WARNING: the triangles at the electrodes are too coarse for the data errors:";
    const bool coarse = cell > 0.25;
    EXPECT_EQ(r.console.find(warning) != std::string::npos, coarse) << cell << " m\n" << r.console;
    EXPECT_EQ(dir.read("Tovik.out").find(warning) != std::string::npos, coarse) << cell << " m";
    if (coarse) {
      EXPECT_NE(r.console.find("          7 of 7 readings may be off by more than their error from the mesh alone\n"
                               "          (reading 1: about 14.6 % against 2.0 %)"),
                std::string::npos)
          << r.console;
    }
  }
}

}  // namespace
