// tovik-plot on what the program itself writes: the bundled forward example
// (grid mesh) and the borehole example (triangles, inverse mode) run in a
// temporary folder, then every picture is checked as a person reads it: the
// colour of a cell against the colour bar at the cell's resistivity taken
// from the model table, and nothing at the edge of the picture.
#include <algorithm>

#include "plot_test_helpers.h"

namespace {

using namespace plot_test;

std::string example(const std::string& name) { return std::string(TOVIK_TEST_DATA) + "/../../examples/" + name; }

// Resistivities of the cells, from a model table (third column).
std::vector<double> table_resistivities(const std::string& text) {
  std::vector<double> out;
  for (const std::string& line : lines_of(text)) {
    std::istringstream ss(line);
    double x, y, rho;
    if (ss >> x >> y >> rho) out.push_back(rho);
  }
  return out;
}

// Cells big enough to sample (6 px or more each way), at the low, middle and
// high end of the resistivities drawn.
void expect_cells_read_right(const std::string& svg_path, const std::vector<double>& rho) {
  Image image = rendered(svg_path);
  if (image.width == 0) return;
  std::string svg = read_file(svg_path);
  std::string bar = element_with_id(svg, "colour-bar");
  ASSERT_FALSE(bar.empty());
  double bar_x = attribute(bar, "x") + attribute(bar, "width") / 2;
  double bar_top = attribute(bar, "y"), bar_bottom = bar_top + attribute(bar, "height");
  std::vector<Box> boxes = cell_boxes(svg);
  ASSERT_EQ(boxes.size(), rho.size()) << svg_path << ": a cell for every line of the model table";
  std::vector<int> big;
  for (size_t i = 0; i < rho.size(); ++i) {
    const Box& b = boxes[i];
    if (b.x1 - b.x0 >= 6 && b.y1 - b.y0 >= 6) big.push_back((int)i);
  }
  ASSERT_GE(big.size(), 3u) << svg_path;
  std::sort(big.begin(), big.end(), [&](int a, int b) { return rho[a] < rho[b]; });
  for (double q : {0.05, 0.5, 0.95}) {
    int i = big[(size_t)(q * (big.size() - 1))];
    const Box& b = boxes[i];
    double y = std::min(std::max(bar_position_of(svg, rho[i]), bar_top + 1.5), bar_bottom - 1.5);
    Colour in_cell = image.at(b.cx, b.cy), on_bar = image.at(bar_x, y);
    EXPECT_LE(distance(in_cell, on_bar), 5) << svg_path << " cell " << i + 1 << " of " << rho[i] << " ohm-m "
                                            << show(in_cell) << " against the bar " << show(on_bar);
  }
  expect_margin_clear(svg_path, image);
  EXPECT_EQ(well_formed(svg_path), "") << svg_path;
}

TEST(PlotRuns, ForwardExampleModel) {
  RunFolder dir;
  for (const char* f : {"Tovik.in", "protocol.dat"}) dir.copy_in(example("forward_line") + "/" + f, f);
  ASSERT_EQ(last_line(run_tovik_in(dir).console), " All ok");
  ToolRun r = run_plot("'" + dir.path + "'");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("wrote " + dir.path + "/forward_model.svg"), std::string::npos) << r.output;
  expect_cells_read_right(dir.path + "/forward_model.svg", table_resistivities(dir.read("forward_model.dat")));
}

TEST(PlotRuns, TriangleInversionAllPictures) {
  RunFolder dir;
  for (const char* f : {"Tovik.in", "protocol.dat", "mesh.dat"}) dir.copy_in(example("triangle_borehole") + "/" + f, f);
  ASSERT_EQ(last_line(run_tovik_in(dir).console), " All ok");
  ToolRun r = run_plot("--iterations '" + dir.path + "'");
  ASSERT_EQ(r.status, 0) << r.output;
  for (const char* svg : {"f001_res.svg", "f001_fit.svg", "f001_misfit.svg", "f001.001_res.svg"})
    EXPECT_TRUE(dir.exists(svg)) << svg << "\n" << r.output;
  expect_cells_read_right(dir.path + "/f001_res.svg", table_resistivities(dir.read("f001_res.dat")));
  expect_cells_read_right(dir.path + "/f001.001_res.svg", table_resistivities(dir.read("f001.001_res.dat")));
  for (const char* svg : {"f001_fit.svg", "f001_misfit.svg"}) {
    Image image = rendered(dir.path + "/" + svg);
    if (image.width == 0) return;
    expect_margin_clear(dir.path + "/" + svg, image);
  }
}

// With res_calc 1 the VTK file carries the sensitivity as a third scalar;
// its picture must read like the table of the same values. (The resolution
// scalar takes the same path; its run is too slow for the suite, so a
// fixture covers it.)
TEST(PlotRuns, TriangleInversionSensitivity) {
  struct Case {
    const char* res_calc;
    const char* table;
    const char* svg;
  } cases[] = {{"1", "f001_sen.dat", "f001_sen.svg"}};
  for (const Case& c : cases) {
    RunFolder dir;
    for (const char* f : {"protocol.dat", "mesh.dat"}) dir.copy_in(example("triangle_borehole") + "/" + f, f);
    std::string control = read_file(example("triangle_borehole") + "/Tovik.in");
    size_t job = control.find("1 3 3.0 0 0");
    ASSERT_NE(job, std::string::npos);
    control[job + 10] = c.res_calc[0];
    dir.write("Tovik.in", control);
    ASSERT_EQ(last_line(run_tovik_in(dir).console), " All ok") << c.res_calc;
    ToolRun r = run_plot("'" + dir.path + "'");
    ASSERT_EQ(r.status, 0) << r.output;
    std::vector<double> values = table_resistivities(dir.read(c.table));
    ASSERT_FALSE(values.empty()) << c.table;
    expect_cells_read_right(dir.path + "/" + c.svg, values);
    // coverage: the model is veiled exactly where the sensitivity is below
    // 0.001 of its largest value, and the picture says so
    double top = *std::max_element(values.begin(), values.end());
    int low = 0;
    for (double v : values) low += v < 1e-3 * top;
    std::string res = read_file(dir.path + "/f001_res.svg");
    size_t at = res.find("<g id=\"coverage-fade\"");
    ASSERT_NE(at, std::string::npos);
    std::string veil = res.substr(at, res.find("</g>", at) - at);
    int veiled = 0;
    for (size_t p = veil.find("<polygon"); p != std::string::npos; p = veil.find("<polygon", p + 1)) ++veiled;
    EXPECT_EQ(veiled, low);
    EXPECT_GT(low, 0);
    EXPECT_NE(res.find("Pale: " + std::to_string(low) + " cell(s) where the sensitivity is below 0.001 of its largest"
                       " value (f001_sen.dat)"),
              std::string::npos);
    r = run_plot("--coverage 0 '" + dir.path + "'");
    EXPECT_EQ(read_file(dir.path + "/f001_res.svg").find("coverage-fade"), std::string::npos);
  }
}

}  // namespace
