// tovik-plot on the chargeability results of the bundled chargeability
// line: the section is coloured on a linear scale in mV/V (checked against
// the colour bar at the values of f001_ip.dat), veiled where the
// sensitivity column of that table is low, and the apparent-chargeability
// pseudosections show observed, calculated and misfit panels.
#include <algorithm>
#include <regex>

#include "plot_test_helpers.h"

namespace {

using namespace plot_test;

// One table row without its x and y, which are read only to step past them. Rows keep their file
// order, because the tests pair row i with drawn box i.
struct IpCell {
  double m, sens;
};

std::vector<IpCell> read_ip_table(const std::string& text) {
  std::vector<IpCell> out;
  for (const std::string& line : lines_of(text)) {
    std::istringstream ss(line);
    double x, y;
    IpCell c;
    // A row counts only if its first four fields all parse as numbers, so blank or text lines drop
    // out, and further columns are ignored.
    if (ss >> x >> y >> c.m >> c.sens) out.push_back(c);
  }
  return out;
}

// Pixel row of a value on a linear colour bar, from its tick labels.
double linear_bar_position(const std::string& svg, double value) {
  size_t at = svg.find("<g id=\"colour-bar-ticks\">");
  std::string g = svg.substr(at, svg.find("</g>", at) - at);
  std::regex tick("<line ([^>]*)/>\\s*<text [^>]*>([^<]*)</text>");
  std::vector<std::pair<double, double>> ticks;  // value, pixel
  // Each match is a tick line followed by its label: group 2 gives the value, group 1 the
  // attributes. The pattern consumes the space after the tag name, so it is put back before the
  // lookup.
  for (std::sregex_iterator it(g.begin(), g.end(), tick), end; it != end; ++it)
    ticks.push_back({std::stod((*it)[2].str()), attribute(" " + (*it)[1].str(), "y1")});
  if (ticks.size() < 2) return NAN;
  const auto& a = ticks.front();
  const auto& b = ticks.back();
  // Only the first and last ticks set the scale. With 0 at pixel 200 and 10 at pixel 100, a value
  // of 2.5 lands at 200 + 0.25 * (-100) = 175.
  return a.second + (value - a.first) / (b.first - a.first) * (b.second - a.second);
}

class PlotChargeability : public ::testing::Test {
 protected:
  // Runs once for the suite, so the tests share one folder of results and must not damage them.
  static void SetUpTestSuite() {
    dir = new RunFolder;
    const std::string ex = std::string(TOVIK_TEST_DATA) + "/../../examples/chargeability_line/";
    for (const char* f : {"Tovik.in", "protocol.dat", "chargeability.dat"}) dir->copy_in(ex + f, f);
    ASSERT_EQ(last_line(run_tovik_in(*dir).console), " All ok");
  }
  static void TearDownTestSuite() { delete dir; }
  static RunFolder* dir;
};
RunFolder* PlotChargeability::dir = nullptr;

TEST_F(PlotChargeability, SectionReadsOnALinearScaleUnderTheVeil) {
  ToolRun r = run_plot("'" + dir->path + "'");
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string path = dir->path + "/f001_ip.svg";
  std::string svg = read_file(path);
  ASSERT_FALSE(svg.empty()) << r.output;
  EXPECT_NE(svg.find("Chargeability (mV/V)"), std::string::npos);
  std::vector<IpCell> cells = read_ip_table(dir->read("f001_ip.dat"));
  std::vector<Box> boxes = cell_boxes(svg);
  // Later checks index both lists with the same i, so the counts must agree first.
  ASSERT_EQ(boxes.size(), cells.size());
  // The veil covers exactly the cells whose sensitivity is below 0.001 of the largest.
  double top = 0;
  for (const IpCell& c : cells) top = std::max(top, c.sens);
  int low = 0;
  for (const IpCell& c : cells) low += c.sens < 1e-3 * top;
  size_t at = svg.find("<g id=\"coverage-fade\"");
  ASSERT_NE(at, std::string::npos);
  std::string veil = svg.substr(at, svg.find("</g>", at) - at);
  int veiled = 0;
  for (size_t p = veil.find("<polygon"); p != std::string::npos; p = veil.find("<polygon", p + 1)) ++veiled;
  EXPECT_EQ(veiled, low);
  // Without this, a table with no low cells and an empty veil would pass the count above.
  EXPECT_GT(low, 0);
  // Unveiled cells at the low, middle and high end read right against the bar.
  Image image = rendered(path);
  if (image.width == 0) return;
  std::string bar = element_with_id(svg, "colour-bar");
  ASSERT_FALSE(bar.empty());
  double bar_x = attribute(bar, "x") + attribute(bar, "width") / 2;
  double bar_top = attribute(bar, "y"), bar_bottom = bar_top + attribute(bar, "height");
  std::vector<int> seen;
  // Keeps cells outside the veil that are at least 6 units wide and high, so the centre sample
  // stays clear of the edges.
  for (size_t i = 0; i < cells.size(); ++i)
    if (cells[i].sens >= 1e-3 * top && boxes[i].x1 - boxes[i].x0 >= 6 && boxes[i].y1 - boxes[i].y0 >= 6)
      seen.push_back((int)i);
  ASSERT_GE(seen.size(), 3u);
  std::sort(seen.begin(), seen.end(), [&](int a, int b) { return cells[a].m < cells[b].m; });
  for (double q : {0.05, 0.5, 0.99}) {
    // With 41 cells sorted by value, the three fractions pick indices 2, 20 and 39 (39.6
    // truncated).
    int i = seen[(size_t)(q * (seen.size() - 1))];
    // The clamp keeps the sample 1.5 units inside the bar, so a value at or past either end is
    // compared with the end colour.
    double y = std::min(std::max(linear_bar_position(svg, cells[i].m), bar_top + 1.5), bar_bottom - 1.5);
    Colour in_cell = image.at(boxes[i].cx, boxes[i].cy), on_bar = image.at(bar_x, y);
    EXPECT_LE(distance(in_cell, on_bar), 5) << "cell " << i + 1 << " of " << cells[i].m << " mV/V "
                                            << show(in_cell) << " against the bar " << show(on_bar);
  }
  EXPECT_EQ(well_formed(path), "");
}

TEST_F(PlotChargeability, PseudosectionsShowObservedCalculatedAndMisfit) {
  ToolRun r = run_plot("'" + dir->path + "'");
  ASSERT_EQ(r.status, 0) << r.output;
  std::string svg = read_file(dir->path + "/f001_ippseudo.svg");
  ASSERT_FALSE(svg.empty()) << r.output;
  for (const char* id : {"pseudo-observed", "pseudo-calculated", "pseudo-misfit"}) {
    // If the group is absent, find gives npos and substr throws, which ends the test.
    std::string g = svg.substr(svg.find(std::string("<g id=\"") + id + "\">"));
    g = g.substr(0, g.find("</g>"));
    int dots = 0;
    for (size_t p = g.find("<circle"); p != std::string::npos; p = g.find("<circle", p + 1)) ++dots;
    EXPECT_EQ(dots, 195) << id;
  }
  EXPECT_NE(svg.find("Observed apparent chargeability"), std::string::npos);
  EXPECT_EQ(well_formed(dir->path + "/f001_ippseudo.svg"), "");
}

TEST_F(PlotChargeability, ADamagedDataFitIsNamedAndTheSectionStillDrawn) {
  RunFolder copy;
  // Works on its own copy, so the damage below never reaches the shared folder.
  for (const char* f : {"f001_ip.vtk", "f001_iperr.dat", "electrodes.vtk", "Tovik.out"})
    copy.write(f, dir->read(f));
  copy.write("f001_iperr.dat", replaced(copy.read("f001_iperr.dat"), "\n", "\n  1.0 2.0 x 1.0 1 2 3 4\n"));
  ToolRun r = run_plot("'" + copy.path + "'");
  // The status reports the failure even though the section, which does not depend on the damaged
  // table, is still written.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("f001_iperr.dat: line 2: expected eight columns"), std::string::npos) << r.output;
  EXPECT_TRUE(copy.exists("f001_ip.svg"));
  EXPECT_FALSE(copy.exists("f001_ippseudo.svg"));
}

}  // namespace
