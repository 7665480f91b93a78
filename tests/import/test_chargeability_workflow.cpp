// The three commands on real time-domain IP surveys: tovik-import writes
// chargeability.dat beside protocol.dat, tovik inverts the resistivities
// and then the chargeabilities, tovik-plot draws both sections.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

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

// The ABEM Terrameter sample (25 gates per reading) at the importer's
// stated error, 1 mV/V + 5 %.
TEST(ChargeabilityWorkflow, AbemSampleImportsInvertsAndDraws) {
  RunFolder dir;
  dir.copy_in(fixture("import/abem_dip_excerpt.dip"), "line.dip");
  ImportRun imp = run_import(dir, "line.dip", "run");
  ASSERT_EQ(imp.status, 0) << imp.out;
  ASSERT_TRUE(dir.exists("run/chargeability.dat")) << imp.out;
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

}  // namespace
