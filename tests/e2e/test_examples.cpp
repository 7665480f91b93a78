// The bundled examples run to their documented ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

std::string examples_folder() { return fixture("../../examples"); }

TEST(Examples, EachRunsToItsDocumentedEnd) {
  struct Case {
    const char* folder;
    const char* expected;  // a line the console must hold
    int converged;         // "Solution converged" count
  } cases[] = {
      {"forward_line", " Measurements read:   433     Measurements rejected:     0", 0},
      {"inversion_line", " Solution converged - Outputing results to file", 1},
      {"topography_line", " Solution converged - Outputing results to file", 1},
      {"difference_pair", " Solution converged - Outputing results to file", 2},
      {"triangle_borehole", " Solution converged - Outputing results to file", 1},
  };
  for (const auto& c : cases) {
    RunFolder dir;
    for (const auto& entry : fs::directory_iterator(examples_folder() + "/" + c.folder))
      if (entry.path().filename() != "README.md")
        dir.copy_in(entry.path().string(), entry.path().filename().string());
    RunResult r = run_tovik_in(dir);
    EXPECT_EQ(r.exit_status, 0) << c.folder << "\n" << r.console;
    EXPECT_EQ(last_line(r.console), " All ok") << c.folder;
    EXPECT_NE(r.console.find(c.expected), std::string::npos) << c.folder << "\n" << r.console;
    int converged = 0;
    for (size_t p = r.console.find("Solution converged"); p != std::string::npos;
         p = r.console.find("Solution converged", p + 1))
      ++converged;
    EXPECT_EQ(converged, c.converged) << c.folder;
  }
}

}  // namespace
