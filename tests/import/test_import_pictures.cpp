// The readings of a fresh import drawn before tovik has run: tovik-import
// on a surface line and on a crosshole survey, then tovik-plot in the run
// folder, reading what it drew.
#include <gtest/gtest.h>

#include <regex>

#include "import_helpers.h"

namespace {

// Number of dots in the SVG group `id`.
size_t dots_in(const std::string& svg, const std::string& id) {
  size_t at = svg.find("<g id=\"" + id + "\">");
  if (at == std::string::npos) return 0;
  std::string g = svg.substr(at, svg.find("</g>", at) - at);
  size_t n = 0;
  for (size_t p = g.find("<circle"); p != std::string::npos; p = g.find("<circle", p + 1)) ++n;
  return n;
}

std::string plot(const RunFolder& dir, const std::string& run, int& status) {
  return run_command("'" + plot_binary() + "' '" + dir.path + "/" + run + "' 2>&1", &status);
}

}  // namespace

TEST(ImportPictures, HillslopeLineBeforeInverting) {
  // 784 readings, Wenner and dipole-dipole on one line; five dropped by --drop
  RunFolder dir;
  ImportRun imp = run_import(dir, std::string(TOVIK_EXAMPLES) + "/field_hillslope/MuldaA-2008-05-09.data", "run",
                             "--drop 3,7,10-12");
  ASSERT_EQ(imp.status, 0) << imp.out;
  int status = -1;
  std::string out = plot(dir, "run", status);
  ASSERT_EQ(status, 0) << out;
  std::string svg = dir.read("run/raw_pseudo.svg");
  ASSERT_FALSE(svg.empty()) << out;
  size_t wenner = dots_in(svg, "raw-wenner"), dd = dots_in(svg, "raw-dipole-dipole");
  EXPECT_EQ(wenner + dd, 779u) << "every reading kept in the panel of its array";
  EXPECT_GE(wenner, 380u);
  EXPECT_GE(dd, 380u);
  EXPECT_EQ(dots_in(svg, "raw-dropped"), 5u);
  EXPECT_NE(svg.find("listed (5)"), std::string::npos);
  EXPECT_FALSE(dir.exists("run/raw_crosshole.svg"));
}

TEST(ImportPictures, CrossholeSurveyBeforeInverting) {
  RunFolder dir;
  ImportRun imp = run_import(dir, std::string(TOVIK_TEST_DATA) + "/import/crosshole.data", "run");
  ASSERT_EQ(imp.status, 0) << imp.out;
  int status = -1;
  std::string out = plot(dir, "run", status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_FALSE(dir.exists("run/raw_pseudo.svg")) << "no reading on a surface line";
  std::string svg = dir.read("run/raw_crosshole.svg");
  ASSERT_FALSE(svg.empty()) << out;
  size_t kept = 0;
  for (const std::string& line : lines_of(dir.read("run/import_readings.dat")))
    if (std::regex_search(line, std::regex(" 1 kept$"))) ++kept;
  ASSERT_GT(kept, 100u);
  EXPECT_EQ(dots_in(svg, "raw-by-number"), kept);
  size_t within = dots_in(svg, "raw-crosshole"), across = dots_in(svg, "raw-crosshole-across");
  EXPECT_EQ(within + across, kept);
  EXPECT_GT(within, 0u);
  EXPECT_GT(across, 0u);
}
