// The readings of an import folder drawn before tovik has run: every
// reading in the panel of its array family (from the positions alone, the
// same family after swapping the current and potential pairs), at its
// median depth of investigation measured along the ground line (Wenner
// 0.519 a), in the colour its apparent resistivity has on the colour bar;
// dropped readings counted by cause; borehole readings in a picture of their
// own; a folder where tovik has run gets exactly the pictures it got before.
#include <cctype>
#include <regex>

#include "plot_test_helpers.h"
#include "raw_readings.h"

namespace {

using namespace plot_test;

const double none = NAN;

struct Dot {
  double cx, cy;
  std::string fill;
};

// The dots of the group `id`, in file order.
std::vector<Dot> dots(const std::string& svg, const std::string& id) {
  std::vector<Dot> out;
  size_t at = svg.find("<g id=\"" + id + "\">");
  if (at == std::string::npos) return out;
  std::string g = svg.substr(at, svg.find("</g>", at) - at);
  std::regex circle("<circle cx=\"([-0-9.]+)\" cy=\"([-0-9.]+)\" r=\"[0-9.]+\" fill=\"(#[0-9a-f]+)\"");
  for (std::sregex_iterator it(g.begin(), g.end(), circle), end; it != end; ++it)
    out.push_back({std::stod((*it)[1].str()), std::stod((*it)[2].str()), (*it)[3].str()});
  return out;
}

// The k-th (0-based) group that `open` starts.
std::string nth_group(const std::string& svg, const std::string& open, int k) {
  size_t at = svg.find(open);
  for (int i = 0; i < k && at != std::string::npos; ++i) at = svg.find(open, at + 1);
  if (at == std::string::npos) return "";
  return svg.substr(at, svg.find("</g>", at) - at);
}

// (value, pixel) of the labelled ticks of a group; coord "y1" or "x1".
std::vector<std::pair<double, double>> ticks(const std::string& group, const char* coord) {
  std::vector<std::pair<double, double>> out;
  std::regex tick("<line ([^>]*)/>\\s*<text [^>]*>([^<]*)</text>");
  for (std::sregex_iterator it(group.begin(), group.end(), tick), end; it != end; ++it)
    out.push_back({std::stod((*it)[2].str()), attribute(" " + (*it)[1].str(), coord)});
  return out;
}

// The value a reader takes from a linear axis at `pixel`, from its first
// and last labelled ticks.
double read_axis(const std::vector<std::pair<double, double>>& t, double pixel) {
  if (t.size() < 2) return NAN;
  const auto& a = t.front();
  const auto& b = t.back();
  return a.first + (pixel - a.second) / (b.second - a.second) * (b.first - a.first);
}

// Pixel of a value on a log colour bar, between the ticks around it.
double bar_pixel(const std::string& svg, const std::string& id, double value) {
  std::vector<std::pair<double, double>> t = ticks(nth_group(svg, "<g id=\"colour-bar-ticks" + id + "\">", 0), "y1");
  if (t.size() < 2) return NAN;
  double l = std::log10(value);
  size_t k = 1;
  while (k + 1 < t.size() && std::log10(t[k].first) < l) ++k;
  double la = std::log10(t[k - 1].first), lb = std::log10(t[k].first);
  return t[k - 1].second + (l - la) / (lb - la) * (t[k].second - t[k - 1].second);
}

std::string lower(std::string s) {
  for (char& c : s) c = (char)std::tolower((unsigned char)c);
  return s;
}

// A reading of import_readings.dat with the electrode positions given.
RawReading reading(int a, int b, int m, int n, const std::vector<std::pair<double, double>>& at) {
  RawReading r;
  int e[4] = {a, b, m, n};
  for (int k = 0; k < 4; ++k) {
    r.electrode[k] = e[k];
    r.x[k] = e[k] ? at[e[k] - 1].first : NAN;
    r.z[k] = e[k] ? at[e[k] - 1].second : NAN;
  }
  r.kept = true;
  r.rhoa = 100;
  return r;
}

}  // namespace

TEST(PlotRaw, ArrayFamilyFromPositionsAlone) {
  struct Case {
    double a, b, m, n;
    ArrayFamily family;
    const char* what;
  } cases[] = {
      {0, 6, 2, 4, ArrayFamily::wenner, "Wenner a = 2"},
      {6, 0, 4, 2, ArrayFamily::wenner, "Wenner, both pairs reversed"},
      {2, 4, 0, 6, ArrayFamily::wenner, "Wenner with the pairs swapped (reciprocal)"},
      {0, 6.05, 2, 4, ArrayFamily::wenner, "Wenner with a position 2.5 % of a off"},
      {-0.3, 6.3, 2, 4, ArrayFamily::schlumberger, "outer spacings 15 % longer: no longer Wenner"},
      {0, 6.3, 2, 4, ArrayFamily::other, "potential pair 0.15 m off the centre"},
      {0, 10, 4, 6, ArrayFamily::schlumberger, "Schlumberger (Wenner-Schlumberger n = 2)"},
      {4, 6, 0, 10, ArrayFamily::schlumberger, "Schlumberger reciprocal"},
      {0, 2, 4, 6, ArrayFamily::dipole_dipole, "dipole-dipole n = 1"},
      {0, 2, 8, 10, ArrayFamily::dipole_dipole, "dipole-dipole n = 3"},
      {8, 10, 2, 0, ArrayFamily::dipole_dipole, "dipole-dipole, potential pair on the left"},
      {0, none, 2, 4, ArrayFamily::pole_dipole, "pole-dipole"},
      {0, 2, none, 6, ArrayFamily::pole_dipole, "dipole-pole"},
      {0, none, 2, none, ArrayFamily::pole_pole, "pole-pole"},
      {0, 10, 2, 4, ArrayFamily::other, "gradient: potential pair off the centre"},
      {0, 4, 2, 6, ArrayFamily::other, "interleaved pairs (Wenner gamma)"},
      {none, none, 2, 4, ArrayFamily::none, "no current electrode"},
      {0, 2, 2, 4, ArrayFamily::none, "two electrodes at one place"},
  };
  for (const Case& c : cases) EXPECT_EQ(surface_family(c.a, c.b, c.m, c.n), c.family) << c.what;
}

TEST(PlotRaw, PlacesAlongTheGroundLineAndInBoreholes) {
  // A line down a 30 degree slope, electrodes 2 m apart along the ground:
  // Wenner a = 2 m along the ground, whose depth is 0.519 a = 1.038 m
  // (1.04 rather than 0.90 for the horizontal spacing of 1.73 m).
  const double pi = std::acos(-1.0), c30 = std::cos(pi / 6), s30 = std::sin(pi / 6);
  std::vector<std::pair<double, double>> slope;
  for (int k = 0; k < 6; ++k) slope.push_back({2 * k * c30, -2 * k * s30});
  std::vector<PlacedReading> p = place_readings({reading(1, 4, 2, 3, slope), reading(2, 0, 3, 4, slope)});
  EXPECT_EQ(p[0].family, ArrayFamily::wenner);
  EXPECT_NEAR(p[0].depth, 0.519 * 2, 0.005);
  EXPECT_NEAR(p[0].x, 3 * c30, 1e-12);
  EXPECT_EQ(p[1].family, ArrayFamily::pole_dipole);
  EXPECT_NEAR(p[1].x, (2 + 4 + 6) / 3.0 * c30, 1e-12) << "a pole reading at the mean of its electrodes present";

  // A surface line of six electrodes 2 m apart with a borehole under
  // electrode 3 (x = 4 m): electrodes 7, 8, 9 at 1, 2, 3 m down.
  std::vector<std::pair<double, double>> mixed;
  for (int k = 0; k < 6; ++k) mixed.push_back({2.0 * k, 0.0});
  for (int k = 1; k <= 3; ++k) mixed.push_back({4.0, -1.0 * k});
  p = place_readings({reading(1, 4, 2, 3, mixed), reading(3, 7, 8, 9, mixed), reading(1, 2, 3, 7, mixed)});
  EXPECT_EQ(p[0].family, ArrayFamily::wenner) << "the top of the borehole is on the ground line";
  EXPECT_EQ(p[1].family, ArrayFamily::borehole);
  EXPECT_NEAR(p[1].z_current, -0.5, 1e-12);
  EXPECT_NEAR(p[1].z_potential, -2.5, 1e-12);
  EXPECT_EQ(p[2].family, ArrayFamily::borehole) << "surface to borehole";

  // A dropped reading that names an electrode the line does not have
  // (written at 0 0, below electrode 1 of a line at 100 m): the line keeps
  // its Wenner reading, no borehole appears.
  std::vector<std::pair<double, double>> high;
  for (int k = 0; k < 6; ++k) high.push_back({2.0 * k, 100.0});
  high.push_back({0.0, 0.0});
  RawReading stray = reading(7, 4, 2, 3, high);
  stray.kept = false;
  p = place_readings({reading(1, 4, 2, 3, high), stray});
  EXPECT_EQ(p[0].family, ArrayFamily::wenner);
  EXPECT_NE(p[1].family, ArrayFamily::borehole);

  // Crosshole with no surface electrodes: the top electrodes of the holes
  // (0.5 m down) are in the boreholes too.
  std::vector<std::pair<double, double>> holes;
  for (int k = 1; k <= 4; ++k) holes.push_back({0.0, -0.5 * k});
  for (int k = 1; k <= 4; ++k) holes.push_back({3.0, -0.5 * k});
  p = place_readings({reading(1, 5, 2, 6, holes)});
  EXPECT_EQ(p[0].family, ArrayFamily::borehole);
}

TEST(PlotRaw, ImportFolderShowsEveryFamilyInItsOwnPanel) {
  RunFolder dir;
  copy_fixture(dir, "import_line");
  ToolRun r = run_plot("'" + dir.path + "'");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find(" wrote " + dir.path + "/raw_pseudo.svg"), std::string::npos) << r.output;
  EXPECT_FALSE(dir.exists("raw_crosshole.svg")) << "a line survey has no borehole reading";
  std::string path = dir.path + "/raw_pseudo.svg", svg = read_file(path);
  EXPECT_EQ(well_formed(path), "");
  EXPECT_EQ(lower(svg).find("nan"), std::string::npos);
  EXPECT_EQ(lower(svg).find("inf"), std::string::npos);
  EXPECT_NE(svg.find("Raw line of twelve electrodes"), std::string::npos) << "the title of Tovik.in";
  // the fixture: 15 Wenner, 7 Schlumberger, 21 dipole-dipole, 9 pole-dipole
  // readings kept; 6 dropped, one of them with electrode 2 twice (no place)
  struct Panel {
    const char* id;
    size_t count;
  } panels[] = {{"raw-wenner", 15},      {"raw-schlumberger", 7}, {"raw-dipole-dipole", 21},
                {"raw-pole-dipole", 9}, {"raw-pole-pole", 0},     {"raw-dropped", 5}};
  for (const Panel& p : panels) EXPECT_EQ(dots(svg, p.id).size(), p.count) << p.id;
  for (const char* text : {"Wenner: 15 reading(s) kept", "6 reading(s) dropped by the importer, by cause",
                           "reciprocal_error (2)", "no_positive_rhoa (1)", "listed (1)", "repeated_electrode (1)",
                           "other (1)", "1 reading(s) without a place"})
    EXPECT_NE(svg.find(text), std::string::npos) << text;

  // Wenner dots read off the depth axis of their panel: a = 2 m at
  // 1.038 m, a = 4 m at 2.076 m; x at the mean of the electrodes.
  std::vector<Dot> wenner = dots(svg, "raw-wenner");
  std::vector<std::pair<double, double>> depth_ticks = ticks(nth_group(svg, "<g class=\"axis-l\">", 0), "y1");
  std::vector<std::pair<double, double>> x_ticks = ticks(nth_group(svg, "<g class=\"axis-b\">", 0), "x1");
  ASSERT_EQ(wenner.size(), 15u);
  EXPECT_NEAR(read_axis(depth_ticks, wenner[0].cy), 1.038, 0.02);
  EXPECT_NEAR(read_axis(depth_ticks, wenner[14].cy), 2.076, 0.02);
  EXPECT_NEAR(read_axis(x_ticks, wenner[0].cx), 3.0, 0.05);
  EXPECT_NEAR(read_axis(x_ticks, wenner[14].cx), 16.0, 0.05);

  // the colour of a dot is the colour the bar shows at its value, for
  // values on the one bar that all panels share (Wenner a = 2: 100 ohm-m,
  // the ninth dipole-dipole dot (n = 2): 80, pole-dipole: 80, Schlumberger:
  // 300, the top of the range)
  Image image = rendered(path);
  if (image.width == 0) return;
  struct Sample {
    const char* panel;
    const char* bar;
    size_t dot;
    double rhoa;
  } samples[] = {{"raw-wenner", "-raw", 0, 100}, {"raw-dipole-dipole", "-raw", 8, 80},
                 {"raw-pole-dipole", "-raw", 0, 80}, {"raw-schlumberger", "-raw", 0, 300}};
  for (const Sample& s : samples) {
    Dot d = dots(svg, s.panel).at(s.dot);
    std::string bar = element_with_id(svg, std::string("colour-bar") + s.bar);
    ASSERT_FALSE(bar.empty()) << s.bar;
    double y = bar_pixel(svg, s.bar, s.rhoa);
    double top = attribute(bar, "y"), bottom = top + attribute(bar, "height");
    y = std::min(std::max(y, top + 1.5), bottom - 1.5);
    Colour at_dot = image.at(d.cx, d.cy), on_bar = image.at(attribute(bar, "x") + 10, y);
    EXPECT_LE(distance(at_dot, on_bar), 5) << s.panel << " " << show(at_dot) << " against the bar " << show(on_bar);
  }
  expect_margin_clear(path, image);
}

TEST(PlotRaw, BoreholeReadingsInTheirOwnPicture) {
  RunFolder dir;
  copy_fixture(dir, "import_crosshole");
  ToolRun r = run_plot("'" + dir.path + "'");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_FALSE(dir.exists("raw_pseudo.svg")) << "no surface reading";
  std::string path = dir.path + "/raw_crosshole.svg", svg = read_file(path);
  ASSERT_FALSE(svg.empty()) << r.output;
  EXPECT_EQ(well_formed(path), "");
  EXPECT_EQ(lower(svg).find("nan"), std::string::npos);
  // 50 readings: 48 kept, 1 dropped, 1 kept whose values are "nan"
  EXPECT_EQ(dots(svg, "raw-by-number").size(), 49u);
  std::vector<Dot> section = dots(svg, "raw-crosshole");
  ASSERT_EQ(section.size(), 48u);
  EXPECT_NE(svg.find("1 borehole reading(s) without a positive apparent resistivity not shown"), std::string::npos);
  EXPECT_NE(r.output.find("without a positive apparent resistivity"), std::string::npos) << r.output;
  // the first reading (pairs centred 0.75 m down in both holes) is the
  // shallowest of both pairs: top left, read so off both axes
  std::vector<std::pair<double, double>> across = ticks(nth_group(svg, "<g class=\"axis-b\">", 1), "x1");
  std::vector<std::pair<double, double>> down = ticks(nth_group(svg, "<g class=\"axis-l\">", 1), "y1");
  EXPECT_NEAR(read_axis(across, section[0].cx), -0.75, 0.02);
  EXPECT_NEAR(read_axis(down, section[0].cy), -0.75, 0.02);
  for (const Dot& d : section) {
    EXPECT_GE(d.cx, section[0].cx - 0.01);
    EXPECT_GE(d.cy, section[0].cy - 0.01);
  }
  Image image = rendered(path);
  if (image.width > 0) expect_margin_clear(path, image);
}

TEST(PlotRaw, FolderWhereTovikRanGetsTheSamePicturesAsBefore) {
  RunFolder before, after;
  copy_fixture(before, "grid");
  copy_fixture(after, "grid");
  after.copy_in(fixture("plot/import_line/import_readings.dat"), "import_readings.dat");
  ToolRun a = run_plot("'" + before.path + "'"), b = run_plot("'" + after.path + "'");
  ASSERT_EQ(a.status, 0) << a.output;
  ASSERT_EQ(b.status, 0) << b.output;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(before.path))
    if (e.path().extension() == ".svg") names.push_back(e.path().filename().string());
  ASSERT_FALSE(names.empty());
  for (const std::string& n : names) EXPECT_EQ(read_file(before.path + "/" + n), after.read(n)) << n;
  EXPECT_FALSE(after.exists("raw_pseudo.svg"));
  // with --raw the readings are drawn as well
  ToolRun c = run_plot("--raw '" + after.path + "'");
  ASSERT_EQ(c.status, 0) << c.output;
  EXPECT_TRUE(after.exists("raw_pseudo.svg")) << c.output;
  for (const std::string& n : names) EXPECT_EQ(read_file(before.path + "/" + n), after.read(n)) << n;
}

TEST(PlotRaw, DamagedReadingsFileNamesTheLineAndDrawsNothing) {
  std::string good = read_file(fixture("plot/import_line/import_readings.dat"));
  std::vector<std::string> lines = lines_of(good);
  auto with_line = [&](size_t k, const std::string& text) {
    std::vector<std::string> l = lines;
    l[k] = text;
    std::string out;
    for (const std::string& s : l) out += s + "\n";
    return out;
  };
  std::string row = lines[1];
  struct Case {
    std::string content;
    const char* message;
  } cases[] = {
      {"", "is empty"},
      {lines[0] + "\n", "holds no reading"},
      {good.substr(good.find('\n') + 1), "line 1: expected the header line starting with '#'"},
      {with_line(2, row.substr(0, row.rfind(' '))), "line 3: expected 17 fields"},
      {with_line(1, std::regex_replace(row, std::regex(" 1 kept$"), " 2 kept")), "line 2: expected kept 1 or 0"},
      {with_line(1, std::regex_replace(row, std::regex("^    1    1"), "    1   -1")), "line 2: expected an electrode number"},
      {with_line(1, std::regex_replace(row, std::regex("0\\.000"), "x")), "line 2: expected an electrode position"},
      {lines[0] + "\n" + std::string(1, '\0') + row + "\n", "holds a NUL byte"},
  };
  for (const Case& c : cases) {
    RunFolder dir;
    dir.write("Tovik.in", "A title\n");
    dir.write("import_readings.dat", c.content);
    ToolRun r = run_plot("'" + dir.path + "'");
    EXPECT_EQ(r.status, 1) << c.message << "\n" << r.output;
    EXPECT_NE(r.output.find(dir.path + "/import_readings.dat: "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_FALSE(dir.exists("raw_pseudo.svg")) << c.message;
  }
  // an import folder of an importer that wrote no readings file: as before
  RunFolder old;
  old.write("Tovik.in", "A title\n");
  old.write("protocol.dat", "1\n1 1 2 3 4 10\n");
  ToolRun r = run_plot("'" + old.path + "'");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("run tovik there first"), std::string::npos) << r.output;
}

TEST(PlotRaw, HelpListsEveryPictureWritten) {
  ToolRun help = run_plot("--help");
  ASSERT_EQ(help.status, 0);
  // every picture that these folders give, with dataset and iteration
  // numbers as the help writes them
  RunFolder line, holes, grid, tri;
  copy_fixture(line, "import_line");
  copy_fixture(holes, "import_crosshole");
  copy_fixture(grid, "grid");
  copy_fixture(tri, "triangles");
  std::string written;
  for (const RunFolder* d : {&line, &holes, &grid, &tri}) written += run_plot("--iterations '" + d->path + "'").output;
  std::regex wrote(" wrote [^\n]*/([A-Za-z0-9_.]+\\.svg)");
  int n = 0;
  for (std::sregex_iterator it(written.begin(), written.end(), wrote), end; it != end; ++it, ++n) {
    std::string name = std::regex_replace((*it)[1].str(), std::regex("^f[0-9]+"), "f001");
    name = std::regex_replace(name, std::regex("^f001\\.[0-9]+_"), "f001.003_");
    EXPECT_NE(help.output.find(name), std::string::npos) << name << " is not in --help";
  }
  EXPECT_GE(n, 6) << written;
  for (const char* name : {"f001_pseudo.svg", "forward_pseudo.svg", "f001_sen.svg", "f001_rad.svg"})
    EXPECT_NE(help.output.find(name), std::string::npos) << name;
}

TEST(PlotRaw, BoreholeRunIsNotReportedAsDamaged) {
  // After tovik: a crosshole survey (current pair in one hole, potential
  // pair in the other) has no depth of investigation along a line; the
  // data fit is drawn, the pseudosection is left out with a note, exit 0.
  RunFolder dir;
  std::string vtk = "# vtk DataFile Version 3.0\nOutput from Tovik\nASCII\nDATASET POLYDATA\nPOINTS      16 double\n";
  char buf[160];
  for (double hole : {0.0, 4.0})
    for (int k = 1; k <= 8; ++k) {
      std::snprintf(buf, sizeof buf, "%12.3f%12.3f%12.3f\n", hole, -0.5 * k, 0.0);
      vtk += buf;
    }
  dir.write("electrodes.vtk", vtk);
  std::string err = "   Normalised Error  Observed Rho  Calculated Rho  Original Weight  Final Weight C         P+  P-         C+  C-\n";
  for (int k = 1; k <= 7; ++k) {
    std::snprintf(buf, sizeof buf, "%15.5f %12.5E %12.5E %12.5E %12.5E %2d %5d%5d %5d%5d\n", 0.5, 50.0 + k, 52.0 + k,
                  20.0, 20.0, 0, 8 + k, 9 + k, k, k + 1);
    err += buf;
  }
  dir.write("f001_err.dat", err);
  ToolRun r = run_plot("'" + dir.path + "'");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(dir.exists("f001_fit.svg")) << r.output;
  EXPECT_FALSE(dir.exists("f001_pseudo.svg"));
  EXPECT_NE(r.output.find("electrodes in boreholes) - no pseudosection"), std::string::npos) << r.output;
  // an electrode missing from electrodes.vtk is still a mismatch of files
  dir.write("f001_err.dat", std::regex_replace(err, std::regex("    9   10 "), "   99  100 "));
  r = run_plot("'" + dir.path + "'");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("holds no reading that can be placed"), std::string::npos) << r.output;
}
