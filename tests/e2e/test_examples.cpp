// The bundled examples run to their documented ends.
#include <gtest/gtest.h>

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
        Case{"triangle_borehole", " Solution converged - Outputing results to file", 1}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.folder); });

}  // namespace
