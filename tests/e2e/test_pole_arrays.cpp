// Pole arrays end to end: readings with the remote electrode 0 in
// protocol.dat, run by the built program in a temporary folder.
//
// Survey (recovery_survey.h): 16 electrodes 1 m apart over a 10 ohm-m
// block (x 5..8 m, 0.75..2.5 m deep) in 100 ohm-m. Pole-dipole readings
// A M N with B remote, n = 1..6, the pole on either side of its dipole.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "recovery_survey.h"
#include "survey_builder.h"
#include "support/test_support.h"

namespace {
using namespace recovery;

// A = C+, B remote (0), M = P+, N = P-: the pole left of its dipole, then right.
std::vector<Reading> pole_dipole_readings() {
  std::vector<Reading> out;
  for (int n = 1; n <= 6; ++n)
    for (int a = 1; a + n + 1 <= 16; ++a) out.push_back({a + n, a + n + 1, a, 0});
  for (int n = 1; n <= 6; ++n)
    for (int a = 16; a - n - 1 >= 1; --a) out.push_back({a - n, a - n - 1, a, 0});
  return out;
}

// Apparent resistivities of Tovik_forward.dat (last column), in reading order.
std::vector<double> apparent_resistivities(const RunFolder& dir) {
  std::vector<double> out;
  std::vector<std::string> lines = lines_of(dir.read("Tovik_forward.dat"));
  for (size_t k = 1; k < lines.size(); ++k) {
    std::istringstream in(lines[k]);
    int n, a, b, c, d;
    double r, rho;
    if (in >> n >> a >> b >> c >> d >> r >> rho) out.push_back(rho);
  }
  return out;
}

double final_misfit(const std::string& console) {
  size_t p = console.rfind("Final RMS Misfit:");
  return p == std::string::npos ? -1.0 : std::atof(console.c_str() + p + 17);
}

// Forward mode with singularity removal on uniform ground: every pole-dipole
// and pole-pole reading reads the half-space's 100 ohm-m within 1 %.
TEST(PoleArrays, ForwardRunOverUniformGroundReadsTheHalfSpace) {
  RunFolder dir;
  std::string tovik_in = control(0, grid, region_records(grid, 100.0, 0.0), "");
  tovik_in.replace(tovik_in.find(" 3.0 0 0\n"), 9, " 3.0 1 0\n");  // singularity removal on
  dir.write("Tovik.in", tovik_in);
  std::vector<Reading> rs = pole_dipole_readings();
  const size_t num_pole_dipole = rs.size();
  for (int a = 1; a <= 8; ++a) rs.push_back({1 + a, 0, 1, 0});  // pole-pole, AM = a
  dir.write("protocol.dat", forward_protocol(rs));
  RunResult r = run_tovik_in(dir);
  ASSERT_EQ(last_line(r.console), " All ok") << r.console;
  std::vector<double> rho = apparent_resistivities(dir);
  ASSERT_EQ(rho.size(), rs.size());
  for (size_t k = 0; k < rs.size(); ++k)
    EXPECT_NEAR(rho[k], 100.0, 1.0) << (k < num_pole_dipole ? "pole-dipole " : "pole-pole ") << k + 1;
  // The remote electrode is written as position 0.
  EXPECT_NE(dir.read("Tovik_forward.dat").find("      0"), std::string::npos);
}

// Without singularity removal a pole-pole reading has no reference at
// infinity: the run stops and says why instead of writing a wrong number.
// A pair of two remote electrodes is no reading at all.
TEST(PoleArrays, ReadingsTheProgramCannotModelStopTheRun) {
  struct Case {
    Reading reading;
    const char* message;
  } cases[] = {{{3, 0, 1, 0}, "is a pole-pole reading"},
               {{3, 4, 0, 0}, "has both current or both potential electrodes remote"}};
  for (const Case& c : cases) {
    RunFolder dir;
    dir.write("Tovik.in", control(0, grid, region_records(grid, 100.0, 0.0), ""));
    dir.write("protocol.dat", forward_protocol({{3, 4, 1, 0}, c.reading}));
    RunResult r = run_tovik_in(dir);
    EXPECT_EQ(last_line(r.console), " FATAL error") << r.console;
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.console.find(c.message), std::string::npos) << r.console;
    EXPECT_FALSE(dir.exists("Tovik_forward.dat"));
  }
}

// Synthetic pole-dipole data of the block, 2 % noise, inverted from a
// uniform start (no singularity removal, as the data were made): the fit
// reaches the noise and the block comes out conductive.
TEST(PoleArrays, PoleDipoleSurveyInvertsToTheBlock) {
  RunFolder dir;
  const std::vector<Reading> rs = pole_dipole_readings();
  std::vector<double> clean = forward_data(dir, grid, region_records(grid, 100.0, 10.0), rs);
  ASSERT_EQ(clean.size(), rs.size()) << "the forward run wrote no data";
  std::vector<double> data = with_noise(clean, 0.02, 20261229u);
  std::ostringstream inverse;
  inverse << "2 1\n1\n1 0\n1.0 10 0 1.0\n0 0.02 1e-9 1e9\n";
  dir.write("Tovik.in", control(1, grid, region_records(grid, 100.0, 0.0), inverse.str()));
  dir.write("protocol.dat", dataset_block(data, {}, rs));
  RunResult r = run_tovik_in(dir);
  ASSERT_EQ(last_line(r.console), " All ok") << r.console;
  const double misfit = final_misfit(r.console);
  EXPECT_GT(misfit, 0.8);
  EXPECT_LT(misfit, 1.2);
  double sb = 0, sh = 0;
  int nb = 0, nh = 0;
  for (const ModelCell& m : model_cells(dir.read("f001_res.dat"), grid)) {
    if (m.x > 5 && m.x < 8 && m.depth > 0.75 && m.depth < 2.5) sb += std::log(m.rho), nb++;
    else if (m.x > 0 && m.x < 15 && m.depth < 4 && !(m.x > 3.5 && m.x < 9.5 && m.depth < 3.5))
      sh += std::log(m.rho), nh++;
  }
  ASSERT_GT(nb, 0);
  ASSERT_GT(nh, 0);
  const double block = std::exp(sb / nb), host = std::exp(sh / nh);
  std::printf("pole-dipole inversion: misfit %.2f, block %.1f, host %.1f ohm-m\n", misfit, block, host);
  EXPECT_LT(block, 30.0);  // measured 15.4 (truth 10)
  EXPECT_GT(host, 80.0);   // measured 98.7 (truth 100)
  EXPECT_LT(host, 120.0);
}

}  // namespace
