// The bundled examples run to their documented ends.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

std::string examples_folder() { return fixture("../../examples"); }

struct Case {
  const char* folder;
  const char* expected;  // a line the console must hold
  int converged;         // "Solution converged" count
};

// The folder names the case in test names and failure messages.
void PrintTo(const Case& c, std::ostream* os) { *os << c.folder; }

class Examples : public ::testing::TestWithParam<Case> {};

TEST_P(Examples, RunsToItsDocumentedEnd) {
  const Case& c = GetParam();
  RunFolder dir;
  for (const auto& entry : fs::directory_iterator(examples_folder() + "/" + c.folder))
    if (entry.path().filename() != "README.md")
      dir.copy_in(entry.path().string(), entry.path().filename().string());
  RunResult r = run_tovik_in(dir);
  EXPECT_EQ(r.exit_status, 0) << r.console;
  EXPECT_EQ(last_line(r.console), " All ok");
  EXPECT_NE(r.console.find(c.expected), std::string::npos) << r.console;
  int converged = 0;
  for (size_t p = r.console.find("Solution converged"); p != std::string::npos;
       p = r.console.find("Solution converged", p + 1))
    ++converged;
  EXPECT_EQ(converged, c.converged);
}

// One CTest entry per example, so that they run side by side.
INSTANTIATE_TEST_SUITE_P(
    Bundled, Examples,
    ::testing::Values(
        Case{"forward_line", " Measurements read:   433     Measurements rejected:     0", 0},
        Case{"inversion_line", " Solution converged - Outputing results to file", 1},
        Case{"topography_line", " Solution converged - Outputing results to file", 1},
        Case{"difference_pair", " Solution converged - Outputing results to file", 2},
        Case{"triangle_borehole", " Solution converged - Outputing results to file", 1},
        Case{"chargeability_line", " Chargeability converged - writing the chargeability results", 1}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.folder); });

// The last "Final RMS Misfit:" of a console.
double final_misfit(const std::string& console) {
  double misfit = -1.0;
  for (const std::string& line : lines_of(console)) {
    size_t p = line.find("Final RMS Misfit:");
    if (p != std::string::npos) misfit = std::atof(line.c_str() + p + 17);
  }
  return misfit;
}

// With a loose target the first full step lands well below it; the step
// refinement then moves back towards the target, and on these two surveys
// the refined step overshoots it by more than a tenth (7.8 for 7, 4.8 for
// 4). Such a step is turned away: a converged dataset never ends more than
// 10 % above its target.
TEST(StepRefinement, AStepOvershootingTheTargetByMoreThanATenthIsNotTaken) {
  struct Case {
    const char* folder;
    const char* target;
    double tolerance;
  } cases[] = {{"inversion_line", "7.0", 7.0}, {"triangle_borehole", "4.0", 4.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    RunFolder dir;
    for (const auto& entry : fs::directory_iterator(examples_folder() + "/" + c.folder))
      if (entry.path().filename() != "README.md")
        dir.copy_in(entry.path().string(), entry.path().filename().string());
    dir.write("Tovik.in", replaced(dir.read("Tovik.in"), "\n1.0 8 0 1.0 ",
                                   "\n" + std::string(c.target) + " 8 0 1.0 "));
    RunResult r = run_tovik_in(dir);
    ASSERT_EQ(last_line(r.console), " All ok") << r.console;
    ASSERT_NE(r.console.find(" Solution converged - Outputing results to file"), std::string::npos)
        << r.console;
    double misfit = final_misfit(r.console);
    EXPECT_GT(misfit, 0.0) << r.console;
    EXPECT_LE(misfit, 1.1 * c.tolerance) << r.console;
  }
}

}  // namespace
