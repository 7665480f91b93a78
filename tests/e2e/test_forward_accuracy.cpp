// Forward mode against physics, through the real program and its files:
// apparent resistivities of a uniform half-space, a buried current
// electrode, line sources, reciprocity and the sign rules.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "e2e/survey_builder.h"
#include "support/test_support.h"

namespace {

const double host = 100.0;  // ohm-m

// Control file of a uniform grid under a 32-electrode surface line; the
// electrode with label `buried_label` (0 = none) sits at node row `buried_row`.
// `topography` (elevation in m of each node column; empty = level at 0).
std::string uniform_control(double flux, int singular, int buried_label = 0, int buried_row = 1,
                            const std::vector<double>& topography = {}) {
  std::vector<double> xs = survey_xgrid(), ys = survey_ygrid();
  int nx = (int)xs.size(), ny = (int)ys.size();
  std::string s = "Uniform half-space\n";
  s += "0 4 " + std::to_string(flux) + " " + std::to_string(singular) + " 0\n";
  s += std::to_string(nx) + " " + std::to_string(ny) + "\n";
  s += join_values(xs);
  s += topography.empty() ? std::to_string(nx) + "*0\n" : join_values(topography);
  s += join_values(ys);
  s += "1\n1 " + std::to_string((nx - 1) * (ny - 1)) + " 100.0\n";
  s += "0\n32\n";
  for (int k = 1; k <= 32; ++k) {
    int row = k == buried_label ? buried_row : 1;
    s += std::to_string(k) + " " + std::to_string(column_at(xs, k - 1.0)) + " " +
         std::to_string(row) + "\n";
  }
  return s;
}

struct ForwardRun {
  int status;
  std::string console;
  std::vector<double> rho;
};

ForwardRun run_forward(const std::string& control, const std::vector<Reading>& readings) {
  RunFolder dir;
  dir.write("Tovik.in", control);
  dir.write("protocol.dat", forward_protocol(readings));
  RunResult r = run_tovik_in(dir);
  return {r.exit_status, r.console, forward_apparent_resistivities(dir.read("Tovik_forward.dat"))};
}

double max_relative_error(const std::vector<double>& rho, double truth) {
  double worst = 0.0;
  for (double v : rho) worst = std::fmax(worst, std::fabs(v - truth) / truth);
  return worst;
}

TEST(ForwardAccuracy, UniformHalfSpaceWennerAndDipoleDipole) {
  std::vector<Reading> readings = wenner_readings(32, 8);
  std::vector<Reading> dd = dipole_dipole_readings(32, 6);
  readings.insert(readings.end(), dd.begin(), dd.end());
  struct Case {
    const char* label;
    int singular;
    double tolerance;  // largest relative error allowed
  } cases[] = {
      {"with singularity removal", 1, 0.005},
      {"without singularity removal", 0, 0.08},
  };
  for (const auto& c : cases) {
    ForwardRun r = run_forward(uniform_control(3.0, c.singular), readings);
    ASSERT_EQ(r.status, 0) << c.label << "\n" << r.console;
    ASSERT_EQ(r.rho.size(), readings.size()) << c.label;
    double err = max_relative_error(r.rho, host);
    std::printf("%s: largest apparent-resistivity error %.4f %%\n", c.label, 100 * err);
    EXPECT_LT(err, c.tolerance) << c.label;
  }
}

}  // namespace

namespace {

// Without singularity removal the error is the mesh's: largest at the
// shortest spacings (two cells per electrode spacing), small at ten.
TEST(ForwardAccuracy, MeshErrorFallsWithSpacing) {
  struct Case {
    int a;
    double tolerance;
  } cases[] = {{1, 0.06}, {2, 0.035}, {4, 0.0125}, {8, 0.0025}};
  for (const auto& c : cases) {
    std::vector<Reading> readings;
    for (const Reading& r : wenner_readings(32, 8))
      if (r.p_minus - r.p_plus == c.a) readings.push_back(r);
    ForwardRun r = run_forward(uniform_control(3.0, 0), readings);
    ASSERT_EQ(r.status, 0) << r.console;
    double err = max_relative_error(r.rho, host);
    std::printf("Wenner a = %d without singularity removal: %.3f %%\n", c.a, 100 * err);
    EXPECT_LT(err, c.tolerance) << "a = " << c.a;
  }
}

// A current electrode at depth: the mirror-image terms of the primary
// field and of the geometric factor make a uniform model read its value.
TEST(ForwardAccuracy, BuriedCurrentElectrode) {
  // Electrode 16 sits at node row 9 (2 m deep) and is used as C+.
  std::vector<Reading> readings;
  for (int p = 1; p <= 31; ++p)
    if (p != 16 && p + 1 != 16 && p + 1 < 32) readings.push_back({p, p + 1, 16, 32});
  ForwardRun r = run_forward(uniform_control(3.0, 1, 16, 9), readings);
  ASSERT_EQ(r.status, 0) << r.console;
  ASSERT_EQ(r.rho.size(), readings.size());
  double err = max_relative_error(r.rho, host);
  std::printf("buried current electrode: %.3f %%\n", 100 * err);
  EXPECT_LT(err, 0.005);
}

// Line sources over a half-space: R = (rho / pi) ln( r(P-,C+) r(P+,C-) / (r(P+,C+) r(P-,C-)) ).
// With singularity removal the uniform case reproduces the primary field;
// without it the finite elements and the far boundaries carry the error.
TEST(ForwardAccuracy, LineSourcesMatchTheClosedForm) {
  struct Case {
    int singular;
    double tolerance;
  } cases[] = {{1, 1e-4}, {0, 0.025}};
  for (const auto& c : cases) {
    std::vector<Reading> readings = wenner_readings(32, 4);
    ForwardRun r = run_forward(uniform_control(2.0, c.singular), readings);
    ASSERT_EQ(r.status, 0) << r.console;
    ASSERT_EQ(r.rho.size(), readings.size());
    double worst = 0.0;
    for (size_t k = 0; k < readings.size(); ++k) {
      const Reading& q = readings[k];
      auto d = [](int a, int b) { return std::fabs((double)a - (double)b); };
      double expected = host / M_PI *
                        std::log(d(q.p_minus, q.c_plus) * d(q.p_plus, q.c_minus) /
                                 (d(q.p_plus, q.c_plus) * d(q.p_minus, q.c_minus)));
      worst = std::fmax(worst, std::fabs(r.rho[k] - expected) / expected);
    }
    std::printf("line sources, singularity removal %d: largest error %.3f %%\n", c.singular,
                100 * worst);
    EXPECT_LT(worst, c.tolerance);
  }
}

// Swapping the current and the potential pair gives the same transfer
// resistance; swapping C+ with C- (or P+ with P-) changes its sign.
TEST(ForwardAccuracy, ReciprocityAndSigns) {
  std::vector<Reading> base = dipole_dipole_readings(32, 4);
  std::vector<Reading> readings;
  for (const Reading& q : base) {
    readings.push_back(q);
    readings.push_back({q.c_plus, q.c_minus, q.p_plus, q.p_minus});  // reciprocal
    readings.push_back({q.p_plus, q.p_minus, q.c_minus, q.c_plus});  // current reversed
  }
  RunFolder dir;
  dir.write("Tovik.in", uniform_control(3.0, 0));
  dir.write("protocol.dat", forward_protocol(readings));
  RunResult run = run_tovik_in(dir);
  ASSERT_EQ(run.exit_status, 0) << run.console;
  // Transfer resistances: the E20.10 column.
  std::vector<double> resistance;
  for (const std::string& line : lines_of(dir.read("Tovik_forward.dat")))
    if (line.size() > 40) resistance.push_back(std::atof(line.substr(33, 20).c_str()));
  ASSERT_EQ(resistance.size(), readings.size());
  for (size_t k = 0; k + 2 < resistance.size(); k += 3) {
    EXPECT_NEAR(resistance[k + 1], resistance[k], 1e-9 * std::fabs(resistance[k]))
        << "reading " << k + 1;
    EXPECT_EQ(resistance[k + 2], -resistance[k]) << "reading " << k + 1;
  }
}

}  // namespace

namespace {

// Real elevations through the program: level ground 100 m up writes the
// same transfer resistances and apparent resistivities as at 0 (removal on
// or off), and on ground that is not plane the run log says that removal
// is not used.
TEST(ForwardAccuracy, ElevationsOfTheGround) {
  std::vector<Reading> readings = wenner_readings(32, 4);
  const std::vector<double> xs = survey_xgrid();
  for (int singular : {1, 0}) {
    std::vector<std::vector<double>> rho;
    std::vector<std::string> data;
    for (double z : {0.0, 100.0}) {
      RunFolder dir;
      dir.write("Tovik.in", uniform_control(3.0, singular, 0, 1, std::vector<double>(xs.size(), z)));
      dir.write("protocol.dat", forward_protocol(readings));
      RunResult run = run_tovik_in(dir);
      ASSERT_EQ(run.exit_status, 0) << run.console;
      rho.push_back(forward_apparent_resistivities(dir.read("Tovik_forward.dat")));
      EXPECT_EQ(dir.read("Tovik.out").find("Singularity removal is not used"), std::string::npos);
      data.push_back(dir.read("Tovik_forward.dat"));
    }
    ASSERT_EQ(rho[0].size(), readings.size());
    ASSERT_EQ(rho[1].size(), readings.size());
    for (size_t k = 0; k < readings.size(); ++k)
      EXPECT_NEAR(rho[1][k], rho[0][k], 1e-6 * rho[0][k]) << "removal " << singular << ", reading " << k + 1;
    EXPECT_EQ(data[1], data[0]) << "removal " << singular << ": the written table";
  }
  // A hill: not plane, so no removal, and the log says so.
  std::vector<double> hill;
  for (double x : xs) hill.push_back(x > 5 && x < 25 ? 2.0 * std::sin(M_PI * (x - 5) / 20) : 0.0);
  RunFolder dir;
  dir.write("Tovik.in", uniform_control(3.0, 1, 0, 1, hill));
  dir.write("protocol.dat", forward_protocol(readings));
  RunResult run = run_tovik_in(dir);
  ASSERT_EQ(run.exit_status, 0) << run.console;
  EXPECT_NE(dir.read("Tovik.out").find(" Singularity removal is not used: the ground surface of the mesh is not plane"),
            std::string::npos)
      << dir.read("Tovik.out");
}

}  // namespace
