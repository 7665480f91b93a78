// Pseudosections and the coverage veil, read as a person reads them: every
// reading at the mean x of its electrodes and at its median depth of
// investigation (published values: Wenner 0.519 a, dipole-dipole n = 1
// 0.416 a), coloured as the colour bar says for its value, the misfit red
// where the model reads high and blue where it reads low.
#include <algorithm>
#include <regex>

#include "plot_test_helpers.h"

namespace {

using namespace plot_test;

struct Dot {
  double cx, cy;
};

// The dots of the panel group `id`, in file order.
std::vector<Dot> dots(const std::string& svg, const std::string& id) {
  std::vector<Dot> out;
  size_t at = svg.find("<g id=\"" + id + "\">");
  if (at == std::string::npos) return out;
  std::string g = svg.substr(at, svg.find("</g>", at) - at);
  std::regex circle("<circle cx=\"([-0-9.]+)\" cy=\"([-0-9.]+)\"");
  for (std::sregex_iterator it(g.begin(), g.end(), circle), end; it != end; ++it)
    out.push_back({std::stod((*it)[1].str()), std::stod((*it)[2].str())});
  return out;
}

// The frames (class "frame"): their tops in drawing order.
std::vector<double> frame_tops(const std::string& svg) {
  std::vector<double> out;
  std::regex frame("<rect ([^>]*)class=\"frame\"");
  for (std::sregex_iterator it(svg.begin(), svg.end(), frame), end; it != end; ++it)
    out.push_back(attribute(" " + (*it)[1].str(), "y"));
  return out;
}

// 12 electrodes 2 m apart, level; error-table readings: Wenner a = 2 and
// a = 4, dipole-dipole n = 1, with observed 10, 100, 1000 ohm-m.
void write_folder(const RunFolder& dir) {
  std::string vtk = "# vtk DataFile Version 3.0\nOutput from Tovik\nASCII\nDATASET POLYDATA\nPOINTS      12 double\n";
  char buf[160];
  for (int k = 0; k < 12; ++k) {
    std::snprintf(buf, sizeof buf, "%12.3f%12.3f%12.3f\n", 2.0 * k, 0.0, 0.0);
    vtk += buf;
  }
  dir.write("electrodes.vtk", vtk);
  std::string err = "   Normalised Error  Observed Rho  Calculated Rho  Original Weight  Final Weight C         P+  P-         C+  C-\n";
  struct Row {
    double e, obs, calc;
    int pp, pm, cp, cm;
  } rows[] = {{2.0, 10, 12, 2, 3, 1, 4}, {-2.0, 100, 80, 6, 8, 4, 10}, {0.0, 1000, 1000, 7, 8, 5, 6}};
  for (const Row& r : rows) {
    std::snprintf(buf, sizeof buf, "%15.5f %12.5E %12.5E %12.5E %12.5E %2d %5d%5d %5d%5d\n", r.e, r.obs, r.calc, 20.0,
                  20.0, 0, r.pp, r.pm, r.cp, r.cm);
    err += buf;
  }
  dir.write("f001_err.dat", err);
}

}  // namespace

TEST(PlotPseudo, ReadingsSitAtTheirPlacesInTheColoursOfTheirValues) {
  RunFolder dir;
  write_folder(dir);
  ToolRun r = run_plot("'" + dir.path + "'");
  ASSERT_EQ(r.status, 0) << r.output;
  ASSERT_TRUE(dir.exists("f001_pseudo.svg")) << r.output;
  std::string path = dir.path + "/f001_pseudo.svg";
  std::string svg = read_file(path);
  EXPECT_EQ(well_formed(path), "");
  for (const char* text : {"Observed apparent resistivity", "Calculated apparent resistivity", "Normalised misfit",
                           "Pseudo-depth (m)", "colour-bar-observed", "colour-bar-misfit"})
    EXPECT_NE(svg.find(text), std::string::npos) << text;
  std::vector<Dot> obs = dots(svg, "pseudo-observed"), mis = dots(svg, "pseudo-misfit");
  ASSERT_EQ(obs.size(), 3u);
  ASSERT_EQ(mis.size(), 3u);
  std::vector<double> tops = frame_tops(svg);
  ASSERT_EQ(tops.size(), 3u);
  // x: mean electrode x 3, 12, 11 m, linear in pixels
  double px_per_m = (obs[1].cx - obs[0].cx) / (12.0 - 3.0);
  EXPECT_NEAR(obs[2].cx - obs[0].cx, px_per_m * (11.0 - 3.0), 0.02);
  // depth: Wenner a = 2 at 1.038 m, a = 4 at 2.076 m, dipole-dipole a = 2 n = 1 at 0.832 m
  double d0 = obs[0].cy - tops[0], d1 = obs[1].cy - tops[0], d2 = obs[2].cy - tops[0];
  EXPECT_NEAR(d1 / d0, 2.0, 0.01);
  EXPECT_NEAR(d2 / d0, 0.416 / 0.519, 0.01);
  // rendered: each observed dot has the colour the bar shows at its value
  Image image = rendered(path);
  if (image.width == 0) return;
  std::string bar = element_with_id(svg, "colour-bar-observed");
  ASSERT_FALSE(bar.empty());
  double bar_x = attribute(bar, "x") + attribute(bar, "width") / 2;
  double bar_top = attribute(bar, "y"), bar_h = attribute(bar, "height");
  const double values[] = {10, 100, 1000};  // the bar spans log10 1 .. 3
  for (int k = 0; k < 3; ++k) {
    double y = bar_top + bar_h - (std::log10(values[k]) - 1) / 2 * bar_h;
    y = std::min(std::max(y, bar_top + 1.5), bar_top + bar_h - 1.5);
    Colour dot = image.at(obs[k].cx, obs[k].cy), on_bar = image.at(bar_x, y);
    EXPECT_LE(distance(dot, on_bar), 6) << values[k] << " ohm-m: " << show(dot) << " against " << show(on_bar);
  }
  Colour high = image.at(mis[0].cx, mis[0].cy), low = image.at(mis[1].cx, mis[1].cy), zero = image.at(mis[2].cx, mis[2].cy);
  EXPECT_GT(high.r, high.b + 80) << "misfit +2 is red: " << show(high);
  EXPECT_GT(low.b, low.r + 80) << "misfit -2 is blue: " << show(low);
  EXPECT_LE(std::abs(zero.r - zero.b), 10) << "misfit 0 is grey: " << show(zero);
  expect_margin_clear(path, image);
}

// A forward run's readings by electrode label, placed by electrodes.vtk.
TEST(PlotPseudo, ForwardDataGetOnePanel) {
  RunFolder dir;
  write_folder(dir);
  std::remove((dir.path + "/f001_err.dat").c_str());
  dir.write("Tovik_forward.dat", "      2\n    1      2      3      1      4    0.1234567890E+01       15.51251\n"
                                  "    2      6      8      4     10    0.1234567890E+00       26.43452\n");
  ToolRun r = run_plot("'" + dir.path + "'");
  ASSERT_EQ(r.status, 0) << r.output;
  std::string path = dir.path + "/forward_pseudo.svg";
  std::string svg = read_file(path);
  EXPECT_EQ(dots(svg, "pseudo-calculated").size(), 2u);
  EXPECT_TRUE(dots(svg, "pseudo-observed").empty());
  EXPECT_EQ(frame_tops(svg).size(), 1u);
  EXPECT_EQ(well_formed(path), "");
  Image image = rendered(path);
  if (image.width) expect_margin_clear(path, image);
}

// The apparent chargeabilities of a forward run with a chargeability model:
// one panel on a linear scale in mV/V, negative values included, a reading
// printed as asterisks grey (as in every pseudosection); a table that is
// not one is refused by name.
TEST(PlotPseudo, ForwardChargeabilityGetsOnePanel) {
  RunFolder dir;
  write_folder(dir);
  std::remove((dir.path + "/f001_err.dat").c_str());
  const std::string table = "      3\n    1      2      3      1      4       12.50000\n"
                            "    2      6      8      4     10       -1.25000\n"
                            "    3      2      3      1      4 ***************\n";
  dir.write("Tovik_forward_ip.dat", table);
  ToolRun r = run_plot("'" + dir.path + "'");
  ASSERT_EQ(r.status, 0) << r.output;
  std::string path = dir.path + "/forward_ippseudo.svg";
  std::string svg = read_file(path);
  EXPECT_EQ(dots(svg, "pseudo-calculated").size(), 3u);
  EXPECT_NE(svg.find("Calculated apparent chargeability"), std::string::npos);
  EXPECT_NE(svg.find("mV/V"), std::string::npos);
  EXPECT_EQ(well_formed(path), "");

  dir.write("Tovik_forward_ip.dat", "      1\n    1      2      3      1      4\n");
  std::remove(path.c_str());
  r = run_plot("'" + dir.path + "'");
  EXPECT_NE(r.output.find("Tovik_forward_ip.dat"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("six columns"), std::string::npos) << r.output;
  EXPECT_FALSE(dir.exists("forward_ippseudo.svg"));
}
