// The pictures as a person sees them: tovik-plot runs on copies of the
// fixture folders, rsvg-convert renders each SVG to PNG, and the pixels are
// compared with what the picture claims. A cell of known resistivity must
// show the colour that the colour bar shows beside the tick of that value;
// the axis ticks must sit at the cell edges of their coordinate; nothing may
// touch the edge of the picture. Also: messages for missing, damaged and
// mismatched files, and the options.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "support/test_support.h"

#ifdef TOVIK_TEST_ZLIB
#include <zlib.h>
#endif

namespace fs = std::filesystem;

namespace {

struct ToolRun {
  int status;          // exit status; -1 when killed by a signal
  std::string output;  // standard output and error
};

ToolRun run_plot(const std::string& args) {
  std::string cmd = std::string("'") + TOVIK_PLOT_BINARY + "' " + args + " 2>&1";
  ToolRun r{-1, ""};
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// A folder holding a copy of one fixture folder.
void copy_fixture(const RunFolder& dir, const std::string& name) {
  for (const auto& e : fs::directory_iterator(fixture("plot/" + name)))
    dir.copy_in(e.path().string(), e.path().filename().string());
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Colour {
  int r, g, b;
};

struct Image {
  int width = 0, height = 0;
  std::vector<unsigned char> rgba;
  Colour at(double x, double y) const {
    int i = ((int)y * width + (int)x) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2]};
  }
};

int distance(Colour a, Colour b) {
  return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

std::string show(Colour c) {
  return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

#ifdef TOVIK_TEST_ZLIB
// Decodes an 8-bit, non-interlaced RGB or RGBA PNG; "" or why not.
std::string decode_png(const std::string& png, Image& image) {
  std::string d = read_file(png);
  if (d.size() < 8 || d.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return png + " is not a PNG file";
  auto be32 = [&](size_t at) {
    return (unsigned)(unsigned char)d[at] << 24 | (unsigned)(unsigned char)d[at + 1] << 16 |
           (unsigned)(unsigned char)d[at + 2] << 8 | (unsigned)(unsigned char)d[at + 3];
  };
  std::string idat;
  int depth = 0, colour = 0, interlace = 0;
  for (size_t at = 8; at + 8 <= d.size();) {
    size_t len = be32(at);
    std::string kind = d.substr(at + 4, 4);
    if (kind == "IHDR") {
      image.width = (int)be32(at + 8);
      image.height = (int)be32(at + 12);
      depth = (unsigned char)d[at + 16];
      colour = (unsigned char)d[at + 17];
      interlace = (unsigned char)d[at + 20];
    } else if (kind == "IDAT") {
      idat += d.substr(at + 8, len);
    }
    at += 12 + len;
  }
  if (depth != 8 || (colour != 2 && colour != 6) || interlace != 0) return png + ": unsupported PNG layout";
  int bpp = colour == 6 ? 4 : 3;
  size_t stride = (size_t)image.width * bpp;
  std::vector<unsigned char> raw((stride + 1) * image.height);
  uLongf n = raw.size();
  if (uncompress(raw.data(), &n, (const Bytef*)idat.data(), idat.size()) != Z_OK || n != raw.size())
    return png + ": damaged image data";
  std::vector<unsigned char> prev(stride, 0), line(stride);
  image.rgba.assign((size_t)image.width * image.height * 4, 255);
  for (int y = 0; y < image.height; ++y) {
    const unsigned char* in = &raw[y * (stride + 1)];
    for (size_t x = 0; x < stride; ++x) {
      int a = x >= (size_t)bpp ? line[x - bpp] : 0, b = prev[x], c = x >= (size_t)bpp ? prev[x - bpp] : 0;
      int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
      int predictor[] = {0, a, b, (a + b) / 2, pa <= pb && pa <= pc ? a : pb <= pc ? b : c};
      line[x] = (unsigned char)(in[1 + x] + predictor[in[0] <= 4 ? in[0] : 0]);
    }
    for (int x = 0; x < image.width; ++x)
      for (int k = 0; k < 3; ++k) image.rgba[((size_t)y * image.width + x) * 4 + k] = line[x * bpp + k];
    prev = line;
  }
  return "";
}
#endif

// Renders an SVG with rsvg-convert and decodes the PNG; "" or why not.
std::string render(const std::string& svg, Image& image) {
  if (system("command -v rsvg-convert >/dev/null 2>&1") != 0)
    return "rsvg-convert is missing: install Debian's librsvg2-bin to run the picture tests";
  std::string png = svg + ".png", raw = svg + ".rgba";
  if (system(("rsvg-convert -o '" + png + "' '" + svg + "'").c_str()) != 0) return "rsvg-convert failed on " + svg;
#ifdef TOVIK_TEST_ZLIB
  return decode_png(png, image);
#endif
  std::string decode = "/usr/bin/python3 '" + std::string(TOVIK_PLOT_TESTS) + "/png_pixels.py' '" + png + "' '" + raw + "'";
  if (system(decode.c_str()) != 0) return "the PNG of " + svg + " could not be decoded";
  std::ifstream in(raw, std::ios::binary);
  in >> image.width >> image.height;
  in.get();
  image.rgba.resize((size_t)image.width * image.height * 4);
  in.read((char*)image.rgba.data(), image.rgba.size());
  if (!in) return "short pixel data for " + svg;
  return "";
}

std::string well_formed(const std::string& svg) {
  std::string cmd = "/usr/bin/python3 '" + std::string(TOVIK_PLOT_TESTS) + "/check_xml.py' '" + svg + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[1024];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  return pclose(p) == 0 ? "" : "not well-formed XML: " + out;
}

double attribute(const std::string& tag, const std::string& name) {
  std::smatch m;
  if (!std::regex_search(tag, m, std::regex(" " + name + "=\"([-0-9.]+)\""))) return NAN;
  return std::stod(m[1].str());
}

std::string element_with_id(const std::string& svg, const std::string& id) {
  std::smatch m;
  if (!std::regex_search(svg, m, std::regex("<[a-z]+ [^>]*id=\"" + id + "\"[^>]*>"))) return "";
  return m[0].str();
}

// The centre of a cell polygon and its bounding box, in pixels.
struct Box {
  double cx, cy, x0, x1, y0, y1;
};

Box cell_box(const std::string& svg, int cell) {
  std::string tag = element_with_id(svg, "cell-" + std::to_string(cell));
  std::smatch m;
  std::regex_search(tag, m, std::regex("points=\"([^\"]*)\""));
  std::istringstream ss(m[1].str());
  std::string pair;
  Box b{0, 0, 1e9, -1e9, 1e9, -1e9};
  int n = 0;
  while (ss >> pair) {
    double x = std::stod(pair.substr(0, pair.find(','))), y = std::stod(pair.substr(pair.find(',') + 1));
    b.cx += x;
    b.cy += y;
    b.x0 = std::min(b.x0, x);
    b.x1 = std::max(b.x1, x);
    b.y0 = std::min(b.y0, y);
    b.y1 = std::max(b.y1, y);
    ++n;
  }
  b.cx /= n;
  b.cy /= n;
  return b;
}

// Pixel position of the tick labelled `label` in the group opened by `group`
// ("y1" for vertical scales, "x1" for horizontal ones); NaN when absent.
double tick_position(const std::string& svg, const std::string& group, const std::string& label, const char* coord) {
  size_t at = svg.find(group);
  if (at == std::string::npos) return NAN;
  std::string g = svg.substr(at, svg.find("</g>", at) - at);
  std::regex tick("<line ([^>]*)/>\\s*<text [^>]*>([^<]*)</text>");
  for (std::sregex_iterator it(g.begin(), g.end(), tick), end; it != end; ++it)
    if ((*it)[2].str() == label) return attribute(" " + (*it)[1].str(), coord);
  return NAN;
}

std::vector<std::string> tick_labels(const std::string& svg, const std::string& group) {
  size_t at = svg.find(group);
  std::vector<std::string> out;
  if (at == std::string::npos) return out;
  std::string g = svg.substr(at, svg.find("</g>", at) - at);
  std::regex label("<text [^>]*>([^<]*)</text>");
  for (std::sregex_iterator it(g.begin(), g.end(), label), end; it != end; ++it) out.push_back((*it)[1].str());
  return out;
}

// The colour the bar shows beside a tick, against the colour at a cell's centre.
void expect_cell_matches_bar(const std::string& svg_path, const Image& image, int cell, const std::string& label) {
  std::string svg = read_file(svg_path);
  std::string bar = element_with_id(svg, "colour-bar");
  ASSERT_FALSE(bar.empty()) << svg_path;
  double bar_x = attribute(bar, "x") + attribute(bar, "width") / 2;
  double tick_y = tick_position(svg, "<g id=\"colour-bar-ticks\">", label, "y1");
  ASSERT_FALSE(std::isnan(tick_y)) << svg_path << ": no colour-bar tick labelled " << label;
  // a tick at an end of the bar: look just inside its outline
  double bar_top = attribute(bar, "y"), bar_bottom = bar_top + attribute(bar, "height");
  ASSERT_GE(tick_y, bar_top - 0.01) << svg_path << ": tick " << label << " above the bar";
  ASSERT_LE(tick_y, bar_bottom + 0.01) << svg_path << ": tick " << label << " below the bar";
  tick_y = std::min(std::max(tick_y, bar_top + 1.5), bar_bottom - 1.5);
  Box b = cell_box(svg, cell);
  Colour in_cell = image.at(b.cx, b.cy), on_bar = image.at(bar_x, tick_y);
  EXPECT_LE(distance(in_cell, on_bar), 4) << svg_path << " cell " << cell << " " << show(in_cell)
                                          << " against the bar at " << label << " " << show(on_bar);
}

// Nothing drawn within 2 pixels of the picture's edge, so nothing is clipped.
void expect_margin_clear(const std::string& svg_path, const Image& image) {
  const Colour white{255, 255, 255};
  int touching = 0;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      bool edge = x < 2 || y < 2 || x >= image.width - 2 || y >= image.height - 2;
      if (edge && distance(image.at(x, y), white) > 0) ++touching;
    }
  EXPECT_EQ(touching, 0) << svg_path << ": drawing reaches the edge of the picture";
}

Image rendered(const std::string& svg_path) {
  Image image;
  std::string why = render(svg_path, image);
  if (!why.empty()) ADD_FAILURE() << why;
  return image;
}

TEST(PlotPictures, CellsShowTheColourOfTheirValueOnTheColourBar) {
  RunFolder grid, tri;
  copy_fixture(grid, "grid");
  copy_fixture(tri, "triangles");
  ASSERT_EQ(run_plot("--iterations '" + grid.path + "'").status, 0);
  ASSERT_EQ(run_plot("'" + tri.path + "'").status, 0);
  struct Case {
    const RunFolder* dir;
    const char* svg;
    int cell;
    const char* tick;  // the cell's value as the bar labels it
  } cases[] = {
      {&grid, "f001_res.svg", 1, "10"},          {&grid, "f001_res.svg", 2, "100"},
      {&grid, "f001_res.svg", 3, "1000"},        {&grid, "f001_res.svg", 4, "50"},
      {&grid, "f001_sen.svg", 1, "0.01"},        {&grid, "f001_sen.svg", 3, "0.001"},
      {&grid, "f001_sen.svg", 2, "0.0001"},      {&grid, "f001_diffres.svg", 1, "-50"},
      {&grid, "f001_diffres.svg", 2, "0"},       {&grid, "f001_diffres.svg", 4, "100"},
      {&grid, "f001.001_res.svg", 1, "20"},      {&tri, "forward_model.svg", 1, "20"},
      {&tri, "forward_model.svg", 2, "200"},     {&tri, "forward_model.svg", 3, "2000"},
      {&tri, "forward_model.svg", 4, "500"},
  };
  std::map<std::string, Image> images;  // each picture rendered once
  for (const Case& c : cases) {
    std::string path = c.dir->path + "/" + c.svg;
    if (!images.count(path)) images[path] = rendered(path);
    if (images[path].width == 0) return;
    expect_cell_matches_bar(path, images[path], c.cell, c.tick);
  }
  // and cells of different value look different
  Image image = rendered(grid.path + "/f001_res.svg");
  std::string svg = grid.read("f001_res.svg");
  Box a = cell_box(svg, 1), b = cell_box(svg, 4);
  EXPECT_GT(distance(image.at(a.cx, a.cy), image.at(b.cx, b.cy)), 30);
}

TEST(PlotPictures, DifferenceCentreIsNeutralAndSignsDiffer) {
  RunFolder grid;
  copy_fixture(grid, "grid");
  ASSERT_EQ(run_plot("'" + grid.path + "'").status, 0);
  Image image = rendered(grid.path + "/f001_diffres.svg");
  if (image.width == 0) return;
  std::string svg = grid.read("f001_diffres.svg");
  Box decrease = cell_box(svg, 1), zero = cell_box(svg, 2), increase = cell_box(svg, 4);
  Colour d = image.at(decrease.cx, decrease.cy), z = image.at(zero.cx, zero.cy), i = image.at(increase.cx, increase.cy);
  EXPECT_LE(std::abs(z.r - z.b), 4) << "0 % is not neutral: " << show(z);
  EXPECT_GT(d.b, d.r) << "a decrease is not on the blue side: " << show(d);
  EXPECT_GT(i.r, i.b) << "an increase is not on the red side: " << show(i);
  // the scale is centred: the bar runs from -100 to +100
  std::vector<std::string> labels = tick_labels(svg, "<g id=\"colour-bar-ticks\">");
  ASSERT_FALSE(labels.empty());
  EXPECT_EQ(labels.front(), "-100");
  EXPECT_EQ(labels.back(), "100");
}

TEST(PlotPictures, AxesAreInMetresWithElevationUpwardsAndTrueAspect) {
  RunFolder grid;
  copy_fixture(grid, "grid");
  ASSERT_EQ(run_plot("'" + grid.path + "'").status, 0);
  std::string svg = grid.read("f001_res.svg");
  Box top_left = cell_box(svg, 1), bottom_left = cell_box(svg, 2);
  // cell 1 spans x 0..10 m and elevation 0..-5 m; cell 2 lies below it
  EXPECT_NEAR(tick_position(svg, "<g class=\"axis-b\">", "0", "x1"), top_left.x0, 0.02);
  EXPECT_NEAR(tick_position(svg, "<g class=\"axis-b\">", "10", "x1"), top_left.x1, 0.02);
  EXPECT_NEAR(tick_position(svg, "<g class=\"axis-l\">", "0", "y1"), top_left.y0, 0.02);
  EXPECT_NEAR(tick_position(svg, "<g class=\"axis-l\">", "-10", "y1"), bottom_left.y1, 0.02);
  EXPECT_LT(top_left.cy, bottom_left.cy);
  // 10 m across and 5 m down take the same pixels per metre
  EXPECT_NEAR((top_left.x1 - top_left.x0) / 10, (top_left.y1 - top_left.y0) / 5, 0.01);
  // three electrodes inside, the remote one left out and said so
  std::string electrodes = svg.substr(svg.find("<g id=\"electrodes\">"));
  electrodes = electrodes.substr(0, electrodes.find("</g>"));
  size_t circles = 0;
  for (size_t at = electrodes.find("<circle"); at != std::string::npos; at = electrodes.find("<circle", at + 1)) ++circles;
  EXPECT_EQ(circles, 3u);
  EXPECT_NE(svg.find("1 electrode(s) outside the section not shown"), std::string::npos);
}

TEST(PlotPictures, EveryPictureIsWellFormedAndInsideItsFrame) {
  RunFolder grid, tri, narrow;
  copy_fixture(grid, "grid");
  copy_fixture(tri, "triangles");
  copy_fixture(narrow, "grid");
  // a long title with characters XML must not see raw, on a narrow picture
  std::string log = narrow.read("Tovik.out");
  std::string title = "Profile <A&B> \xe9t\xe9 2011 " + std::string(40, 'W');
  log.replace(log.find("Two by two <test> & grid"), 24, title);
  narrow.write("Tovik.out", log);
  ASSERT_EQ(run_plot("--iterations '" + grid.path + "'").status, 0);
  ASSERT_EQ(run_plot("'" + tri.path + "'").status, 0);
  ToolRun r = run_plot("--size 400 '" + narrow.path + "'");
  ASSERT_EQ(r.status, 0) << r.output;
  int num_pictures = 0;
  for (const RunFolder* dir : {&grid, &tri, &narrow}) {
    for (const auto& e : fs::directory_iterator(dir->path)) {
      if (e.path().extension() != ".svg") continue;
      std::string path = e.path().string();
      ++num_pictures;
      EXPECT_EQ(well_formed(path), "") << path;
      Image image = rendered(path);
      if (image.width == 0) return;
      expect_margin_clear(path, image);
      std::string svg = read_file(path);
      std::string bar = element_with_id(svg, "colour-bar");
      if (!bar.empty()) {
        EXPECT_GE(attribute(bar, "x"), 0) << path;
        EXPECT_LE(attribute(bar, "x") + attribute(bar, "width"), image.width) << path;
        EXPECT_LE(attribute(bar, "y") + attribute(bar, "height"), image.height) << path;
      }
    }
  }
  EXPECT_EQ(num_pictures, 6 + 1 + 5);
  EXPECT_NE(narrow.read("f001_res.svg").find("Profile &lt;A&amp;B&gt; ?t? 2011"), std::string::npos);
}

TEST(PlotTool, OptionsChangeRangeScaleAndSize) {
  RunFolder dir;
  copy_fixture(dir, "grid");
  const std::string bar = "<g id=\"colour-bar-ticks\">";
  ASSERT_EQ(run_plot("--range 1 10000 '" + dir.path + "'").status, 0);
  std::vector<std::string> labels = tick_labels(dir.read("f001_res.svg"), bar);
  ASSERT_FALSE(labels.empty());
  EXPECT_EQ(labels.front(), "1");
  EXPECT_EQ(labels.back(), "10000");
  Image image = rendered(dir.path + "/f001_res.svg");
  if (image.width == 0) return;
  expect_cell_matches_bar(dir.path + "/f001_res.svg", image, 3, "1000");

  ASSERT_EQ(run_plot("--linear '" + dir.path + "'").status, 0);
  std::string svg = dir.read("f001_res.svg");
  labels = tick_labels(svg, bar);
  ASSERT_GE(labels.size(), 3u);
  double step = std::stod(labels[1]) - std::stod(labels[0]);
  for (size_t i = 1; i < labels.size(); ++i) EXPECT_DOUBLE_EQ(std::stod(labels[i]) - std::stod(labels[i - 1]), step);
  double plain = cell_box(svg, 1).y1 - cell_box(svg, 1).y0;

  ASSERT_EQ(run_plot("--exaggeration 2 '" + dir.path + "'").status, 0);
  svg = dir.read("f001_res.svg");
  EXPECT_NEAR(cell_box(svg, 1).y1 - cell_box(svg, 1).y0, 2 * plain, 0.02);

  ASSERT_EQ(run_plot("--size 600x500 '" + dir.path + "'").status, 0);
  svg = dir.read("f001_res.svg");
  EXPECT_NE(svg.find("width=\"600\" height=\"500\""), std::string::npos);
  image = rendered(dir.path + "/f001_res.svg");
  if (image.width == 0) return;
  EXPECT_EQ(image.width, 600);
  EXPECT_EQ(image.height, 500);
  expect_margin_clear(dir.path + "/f001_res.svg", image);
}

TEST(PlotTool, BadOptionsAreRefusedWithAHint) {
  struct Case {
    const char* args;
    int status;
    const char* says;
  } cases[] = {
      {"--help", 0, "Usage: tovik-plot [options] [folder]"},
      {"--size 10", 2, "--size needs a width"},
      {"--size 800xabc", 2, "--size needs a width"},
      {"--range 100 10", 2, "--range needs two numbers"},
      {"--range 0 100", 2, "MIN above 0 on a log scale"},
      {"--exaggeration -1", 2, "--exaggeration needs"},
      {"--bogus", 2, "unknown option --bogus"},
      {"one two", 2, "only one folder"},
  };
  for (const Case& c : cases) {
    ToolRun r = run_plot(c.args);
    EXPECT_EQ(r.status, c.status) << c.args;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << c.args << ": " << r.output;
  }
}

TEST(PlotTool, FoldersWithoutResultsSaySo) {
  RunFolder empty, inputs_only;
  inputs_only.write("Tovik.in", "title\n");
  for (const RunFolder* dir : {&empty, &inputs_only}) {
    ToolRun r = run_plot("'" + dir->path + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("no results in " + dir->path), std::string::npos) << r.output;
  }
  ToolRun r = run_plot("'" + empty.path + "/not-there'");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("is not a folder"), std::string::npos) << r.output;
}

// Damages one file of a complete result folder; the tool must name the file
// and the fault, still draw the rest, and end with status 1 (never a crash).
TEST(PlotTool, DamagedFilesAreNamedAndTheRestIsDrawn) {
  struct Case {
    const char* label;
    const char* file;
    std::string (*damage)(std::string);
    const char* says;
    const char* still_drawn;
  } cases[] = {
      {"cut after the cells", "f001_res.vtk", [](std::string s) { return s.substr(0, s.find("CELL_TYPES")); },
       "f001_res.vtk: ends early", "f001_fit.svg"},
      {"values missing", "f001_res.vtk", [](std::string s) { return s.substr(0, s.rfind("LOOKUP_TABLE")); },
       "f001_res.vtk: ends early", "f001_misfit.svg"},
      {"point out of range", "f001_res.vtk",
       [](std::string s) { return s.replace(s.find("         5         2"), 20, "         5        99"); },
       "point numbers 0 to 8", "f001_fit.svg"},
      {"overflowing coordinate", "f001_res.vtk",
       [](std::string s) { return s.replace(s.find("    20.00000   -10.00000"), 12, "************"); },
       "three coordinates", "f001_fit.svg"},
      {"binary garbage", "f001_res.vtk", [](std::string) { return std::string("\x89PNG\r\n\x1a\n\x00\x01", 10); },
       "expected \"# vtk DataFile Version 3.0\"", "f001_fit.svg"},
      {"letters in the error table", "f001_err.dat",
       [](std::string s) { return s.replace(s.find("0.95000E+02"), 11, "0.95000E+0x"); }, "f001_err.dat: line 3",
       "f001_res.svg"},
      {"fewer changes than cells", "f001_diffres.dat", [](std::string s) { return s.substr(0, s.rfind("    0.15")); },
       "holds 3 elements but the VTK grid holds 4 cells", "f001_res.svg"},
      {"changes of another grid", "f001_diffres.dat",
       [](std::string s) { return s.replace(s.find("0.50000E+01"), 11, "0.70000E+01"); },
       "element 1 is not at the centroid of cell 1", "f001_res.svg"},
      {"damaged electrodes", "electrodes.vtk", [](std::string s) { return s.substr(0, s.find("POINTS")); },
       "electrodes.vtk: ends early", "f001_res.svg"},
  };
  for (const Case& c : cases) {
    RunFolder dir;
    copy_fixture(dir, "grid");
    dir.write(c.file, c.damage(dir.read(c.file)));
    ToolRun r = run_plot("'" + dir.path + "'");
    EXPECT_EQ(r.status, 1) << c.label << "\n" << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << c.label << "\n" << r.output;
    EXPECT_TRUE(dir.exists(c.still_drawn)) << c.label << "\n" << r.output;
  }
}

TEST(PlotTool, EndingsWithoutResultsAreNotedNotFailed) {
  RunFolder dir;
  copy_fixture(dir, "grid");
  dir.write("f001_diffres.dat", "");  // difference table of a dataset that did not converge
  dir.write("f001_err.dat", "");      // error table left empty by a Jacobian failure
  ToolRun r = run_plot("'" + dir.path + "'");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("f001_diffres.dat: is empty"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("f001_err.dat: holds no readings"), std::string::npos) << r.output;
  EXPECT_FALSE(dir.exists("f001_fit.svg"));
  EXPECT_FALSE(dir.exists("f002_misfit.svg"));  // dataset 2 never iterated
  EXPECT_TRUE(dir.exists("f001_misfit.svg"));
}

}  // namespace
