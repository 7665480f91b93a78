// The three commands on real time-domain IP surveys: tovik-import writes
// chargeability.dat beside protocol.dat, tovik inverts the resistivities
// and then the chargeabilities, tovik-plot draws both sections.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "import_helpers.h"

namespace {

double last_value_after(const std::string& text, const std::string& label) {
  double v = -1.0;
  for (const std::string& line : lines_of(text)) {
    size_t p = line.find(label);
    if (p != std::string::npos) v = std::atof(line.c_str() + p + label.size());
  }
  return v;
}

struct Sample {
  const char* name;
  const char* file;  // under tests/data/import
};

void PrintTo(const Sample& c, std::ostream* os) { *os << c.name; }

class ChargeabilityWorkflow : public ::testing::TestWithParam<Sample> {};

// Each sample at the importer's stated error: 1 mV/V + 5 % and the noise
// its gates show.
TEST_P(ChargeabilityWorkflow, ImportsInvertsAndDraws) {
  const Sample& c = GetParam();
  RunFolder dir;
  dir.copy_in(fixture(std::string("import/") + c.file), c.file);
  ImportRun imp = run_import(dir, c.file, "run");
  ASSERT_EQ(imp.status, 0) << imp.out;
  ASSERT_TRUE(dir.exists("run/chargeability.dat")) << imp.out;
  EXPECT_NE(imp.out.find("(error 1 mV/V + 0.05 |M| + the noise of its gates,"), std::string::npos) << imp.out;
  int status = -1;
  std::string console =
      run_command("cd '" + dir.path + "/run' && '" + tovik_binary() + "' < /dev/null 2>&1", &status);
  ASSERT_EQ(status, 0) << console;
  EXPECT_NE(console.find(" Chargeability converged - writing the chargeability results"), std::string::npos)
      << console;
  double misfit = last_value_after(dir.read("run/Tovik.out"), "Chargeability final RMS misfit:");
  EXPECT_GT(misfit, 0.0);
  EXPECT_LE(misfit, 1.2);
  std::string out = run_command("cd '" + dir.path + "/run' && '" + plot_binary() + "' . 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  for (const char* svg : {"f001_res.svg", "f001_ip.svg", "f001_ippseudo.svg"})
    EXPECT_TRUE(dir.exists(std::string("run/") + svg)) << svg;
}

INSTANTIATE_TEST_SUITE_P(
    Samples, ChargeabilityWorkflow,
    ::testing::Values(Sample{"AbemTerrameter", "abem_dip_excerpt.dip"},
                      Sample{"SyscalPro", "syscal_tab_excerpt.txt"}),
    [](const ::testing::TestParamInfo<Sample>& info) { return std::string(info.param.name); });

// The Syscal excerpt is one current dipole with the potential dipole
// moved out to 41 spacings: the primary voltage falls from 1271 mV to
// 0.33 mV, and beyond about 2 mV the gates of a reading scatter by tens of
// mV/V (M = -107 mV/V at 0.48 mV). The near readings keep the error
// model's 1 mV/V + 5 %; the far ones carry the noise of their gates.
TEST(ChargeabilityImport, WeakReadingsCarryTheNoiseOfTheirGates) {
  RunFolder dir;
  dir.copy_in(fixture("import/syscal_tab_excerpt.txt"), "s.txt");
  ImportRun imp = run_import(dir, "s.txt", "run");
  ASSERT_EQ(imp.status, 0) << imp.out;
  std::vector<std::string> lines = lines_of(dir.read("run/chargeability.dat"));
  ASSERT_EQ(lines.size(), 42u);
  auto reading = [&](int k, double& m, double& error) {
    std::istringstream in(lines[k + 1]);
    int number = 0;
    in >> number >> m >> error;
    EXPECT_EQ(number, k);
  };
  double m = 0, error = 0;
  reading(1, m, error);  // Vp 1271 mV, M 1.52 mV/V, gates 2.90 .. 0.81 falling smoothly
  EXPECT_NEAR(m, 1.52, 1e-9);
  EXPECT_GT(error, 1.0 + 0.05 * 1.52);
  EXPECT_LT(error, 1.0 + 0.05 * 1.52 + 0.02);
  reading(31, m, error);  // Vp 0.48 mV, M -107.21 mV/V
  EXPECT_NEAR(m, -107.21, 1e-9);
  EXPECT_GT(error, 1.0 + 0.05 * 107.21 + 5.0);
  for (int k = 21; k <= 40; ++k) {  // every reading below 2.1 mV
    reading(k, m, error);
    EXPECT_GT(error, 5.0) << "reading " << k;
  }
}

}  // namespace
