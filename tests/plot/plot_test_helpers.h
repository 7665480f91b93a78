// Helpers of the picture tests: running tovik-plot, rendering its SVG files
// with rsvg-convert, reading pixels, and finding the ticks and cells that
// the picture shows. Positions are SVG pixels (origin top left).
#pragma once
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

namespace plot_test {


// What one run of the tool leaves behind. A status of -1 also stands for a shell that could not be
// started, so a test that expects 0, 1 or 2 cannot pass on a run that never happened.
struct ToolRun {
  int status;          // exit status; -1 when killed by a signal
  std::string output;  // standard output and error
};

// The arguments are pasted into a shell command as they stand, so a caller puts single quotes
// around a path itself, and "one two" reaches the tool as two arguments. Standard error is merged
// into the same pipe, so messages can be searched in one string.
inline ToolRun run_plot(const std::string& args) {
  std::string cmd = std::string("'") + TOVIK_PLOT_BINARY + "' " + args + " 2>&1";
  ToolRun r{-1, ""};
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  // pclose waits for the command and returns a wait status, not the exit code, hence the macros.
  // It must come after the pipe has been read to its end: a tool still writing would otherwise
  // lose its reader.
  int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// A folder holding a copy of one fixture folder.
inline void copy_fixture(const RunFolder& dir, const std::string& name) {
  // Only the top level of the fixture folder is walked. Each file keeps its name, and the tests
  // then damage or replace the copy, never the fixture.
  for (const auto& e : fs::directory_iterator(fixture("plot/" + name)))
    dir.copy_in(e.path().string(), e.path().filename().string());
}

// Binary mode keeps every byte as it is on disk, which the PNG decoder needs. A file that cannot
// be opened gives an empty string and no error.
inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Colour {
  int r, g, b;
};

// Pixels are stored row by row from the top, four bytes each. A width of 0 means that there are no
// pixels, which the tests check before they call at().
struct Image {
  int width = 0, height = 0;
  std::vector<unsigned char> rgba;
  Colour at(double x, double y) const {
    // Both coordinates are cut to whole pixels before the index is formed: in an image 100 wide,
    // (12.7, 3.2) reads pixel 12 of row 3, at byte (300 + 12) * 4 = 1248. Nothing checks the
    // range, so the position must lie inside the image.
    int i = ((int)y * width + (int)x) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2]};
  }
};

// The largest difference in one channel, not a sum: (10,20,30) against (12,15,30) gives 5.
inline int distance(Colour a, Colour b) {
  return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

inline std::string show(Colour c) {
  return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

#ifdef TOVIK_TEST_ZLIB
// Decodes an 8-bit, non-interlaced RGB or RGBA PNG; "" or why not.
inline std::string decode_png(const std::string& png, Image& image) {
  std::string d = read_file(png);
  if (d.size() < 8 || d.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return png + " is not a PNG file";
  // PNG numbers are big-endian. Each byte goes through unsigned char first, because a signed char
  // above 127 would be sign-extended and fill the higher bits with ones.
  auto be32 = [&](size_t at) {
    return (unsigned)(unsigned char)d[at] << 24 | (unsigned)(unsigned char)d[at + 1] << 16 |
           (unsigned)(unsigned char)d[at + 2] << 8 | (unsigned)(unsigned char)d[at + 3];
  };
  std::string idat;
  int depth = 0, colour = 0, interlace = 0;
  // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, so the step to the next
  // one is 12 + len. The CRC is passed over, not compared.
  for (size_t at = 8; at + 8 <= d.size();) {
    size_t len = be32(at);
    std::string kind = d.substr(at + 4, 4);
    if (kind == "IHDR") {
      image.width = (int)be32(at + 8);
      image.height = (int)be32(at + 12);
      // The chunk's data starts at at + 8 with width and height, 4 bytes each, so depth is at +
      // 16, colour type at + 17 and, after compression and filter method, interlace at + 20.
      depth = (unsigned char)d[at + 16];
      colour = (unsigned char)d[at + 17];
      interlace = (unsigned char)d[at + 20];
    } else if (kind == "IDAT") {
      // An encoder may spread the compressed stream over several IDAT chunks. The pieces are not
      // streams of their own, so they are joined before uncompress runs.
      idat += d.substr(at + 8, len);
    }
    at += 12 + len;
  }
  if (depth != 8 || (colour != 2 && colour != 6) || interlace != 0) return png + ": unsupported PNG layout";
  int bpp = colour == 6 ? 4 : 3;
  size_t stride = (size_t)image.width * bpp;
  // Each row has one filter byte in front of its pixels: an RGBA picture 10 pixels wide unpacks to
  // 41 bytes a row.
  std::vector<unsigned char> raw((stride + 1) * image.height);
  // uncompress takes the buffer's capacity in n and leaves the number of bytes written there, so
  // comparing n with the size afterwards catches a stream that ends early.
  uLongf n = raw.size();
  if (uncompress(raw.data(), &n, (const Bytef*)idat.data(), idat.size()) != Z_OK || n != raw.size())
    return png + ": damaged image data";
  // The filters refer to the row above, and PNG defines the row above the first one as zeros.
  std::vector<unsigned char> prev(stride, 0), line(stride);
  // Filling with 255 makes the picture opaque. The copy loop below writes three channels only, so
  // an alpha channel in the file has no effect on the result.
  image.rgba.assign((size_t)image.width * image.height * 4, 255);
  for (int y = 0; y < image.height; ++y) {
    const unsigned char* in = &raw[y * (stride + 1)];
    for (size_t x = 0; x < stride; ++x) {
      // The neighbours are the same channel of the pixel to the left (a), above (b) and above left
      // (c). Left of the first pixel counts as 0.
      int a = x >= (size_t)bpp ? line[x - bpp] : 0, b = prev[x], c = x >= (size_t)bpp ? prev[x - bpp] : 0;
      int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
      // Indexed by the row's filter byte: none, left, above, average, Paeth. Paeth takes the
      // neighbour nearest to a + b - c, with ties going to a, then b: for a = 10, b = 20, c = 15
      // the target is 15, so c is chosen.
      int predictor[] = {0, a, b, (a + b) / 2, pa <= pb && pa <= pc ? a : pb <= pc ? b : c};
      // The cast keeps the sum modulo 256, as the format requires: 250 + 10 becomes 4.
      line[x] = (unsigned char)(in[1 + x] + predictor[in[0] <= 4 ? in[0] : 0]);
    }
    for (int x = 0; x < image.width; ++x)
      for (int k = 0; k < 3; ++k) image.rgba[((size_t)y * image.width + x) * 4 + k] = line[x * bpp + k];
    // The next row is predicted from decoded bytes, not from the filtered ones.
    prev = line;
  }
  return "";
}
#endif

// Renders an SVG with rsvg-convert and decodes the PNG; "" or why not.
inline std::string render(const std::string& svg, Image& image) {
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
  // The pixel bytes start after one separator that the formatted reads leave in the stream.
  // Without this get() it would count as the first red value and shift all channels by one byte.
  in.get();
  image.rgba.resize((size_t)image.width * image.height * 4);
  in.read((char*)image.rgba.data(), image.rgba.size());
  if (!in) return "short pixel data for " + svg;
  return "";
}

// The checker's exit status decides, and its output serves only as the reason. A test compares the
// result with "" so that a failure prints that reason.
inline std::string well_formed(const std::string& svg) {
  std::string cmd = "/usr/bin/python3 '" + std::string(TOVIK_PLOT_TESTS) + "/check_xml.py' '" + svg + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[1024];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  return pclose(p) == 0 ? "" : "not well-formed XML: " + out;
}

// The space before the name keeps "x" from matching inside "cx" and "width" inside "stroke-width",
// so a caller with a bare attribute list must put a space in front. A missing attribute gives NaN,
// which fails the comparisons made with it.
inline double attribute(const std::string& tag, const std::string& name) {
  std::smatch m;
  if (!std::regex_search(tag, m, std::regex(" " + name + "=\"([-0-9.]+)\""))) return NAN;
  return std::stod(m[1].str());
}

// Returns the opening tag only, without the content. The id becomes part of a regular expression,
// so it must not hold special characters.
inline std::string element_with_id(const std::string& svg, const std::string& id) {
  std::smatch m;
  if (!std::regex_search(svg, m, std::regex("<[a-z]+ [^>]*id=\"" + id + "\"[^>]*>"))) return "";
  return m[0].str();
}

// The centre of a cell polygon and its bounding box, in pixels.
struct Box {
  // Pixel y grows downwards, so y0 is the upper edge of the cell and y1 the lower one.
  double cx, cy, x0, x1, y0, y1;
};

inline Box box_of_points(const std::string& points) {
  std::istringstream ss(points);
  std::string pair;
  // The limits start reversed, so the first point sets both ends of each range.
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
  // The centre is the mean of the corners: 0,0 10,0 10,5 0,5 gives (5, 2.5). For a convex cell
  // this lies inside the outline, so the pixel there shows the fill. The list must hold at least
  // one point.
  b.cx /= n;
  b.cy /= n;
  return b;
}

// The boxes of all cells, in cell order (cell N at index N - 1).
inline std::vector<Box> cell_boxes(const std::string& svg) {
  std::vector<Box> out;
  const std::string open = "<polygon id=\"cell-", points = "points=\"";
  for (size_t at = svg.find(open); at != std::string::npos; at = svg.find(open, at + 1)) {
    size_t p = svg.find(points, at) + points.size();
    out.push_back(box_of_points(svg.substr(p, svg.find('"', p) - p)));
  }
  return out;
}

// Cells count from 1. A number without a polygon makes at() throw, which fails the test instead of
// reading a wrong box.
inline Box cell_box(const std::string& svg, int cell) { return cell_boxes(svg).at(cell - 1); }

// Pixel position of the tick labelled `label` in the group opened by `group`
// ("y1" for vertical scales, "x1" for horizontal ones); NaN when absent.
inline double tick_position(const std::string& svg, const std::string& group, const std::string& label, const char* coord) {
  size_t at = svg.find(group);
  if (at == std::string::npos) return NAN;
  // The group ends at the first closing tag, so it must not contain groups of its own.
  std::string g = svg.substr(at, svg.find("</g>", at) - at);
  std::regex tick("<line ([^>]*)/>\\s*<text [^>]*>([^<]*)</text>");
  for (std::sregex_iterator it(g.begin(), g.end(), tick), end; it != end; ++it)
    if ((*it)[2].str() == label) return attribute(" " + (*it)[1].str(), coord);
  return NAN;
}

// The labels keep their order in the SVG. Tests that take front() and back() as the ends of the
// bar rely on ticks written from low to high.
inline std::vector<std::string> tick_labels(const std::string& svg, const std::string& group) {
  size_t at = svg.find(group);
  std::vector<std::string> out;
  if (at == std::string::npos) return out;
  std::string g = svg.substr(at, svg.find("</g>", at) - at);
  std::regex label("<text [^>]*>([^<]*)</text>");
  for (std::sregex_iterator it(g.begin(), g.end(), label), end; it != end; ++it) out.push_back((*it)[1].str());
  return out;
}

// The colour the bar shows beside a tick, against the colour at a cell's centre.
inline void expect_cell_matches_bar(const std::string& svg_path, const Image& image, int cell, const std::string& label) {
  // The ASSERT checks below leave this helper only, and the calling test goes on with its next
  // case.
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
  // Exactly at an end the pixel would belong to the outline: on a bar from 40 to 240, a tick at 40
  // is read at 41.5.
  tick_y = std::min(std::max(tick_y, bar_top + 1.5), bar_bottom - 1.5);
  Box b = cell_box(svg, cell);
  Colour in_cell = image.at(b.cx, b.cy), on_bar = image.at(bar_x, tick_y);
  EXPECT_LE(distance(in_cell, on_bar), 4) << svg_path << " cell " << cell << " " << show(in_cell)
                                          << " against the bar at " << label << " " << show(on_bar);
}

// Nothing drawn within 2 pixels of the picture's edge, so nothing is clipped.
inline void expect_margin_clear(const std::string& svg_path, const Image& image) {
  const Colour white{255, 255, 255};
  int touching = 0;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      // Offending pixels are counted and reported once, since a failure for each would flood the
      // log.
      bool edge = x < 2 || y < 2 || x >= image.width - 2 || y >= image.height - 2;
      if (edge && distance(image.at(x, y), white) > 0) ++touching;
    }
  EXPECT_EQ(touching, 0) << svg_path << ": drawing reaches the edge of the picture";
}

// Where a person reading a log colour bar puts a value: between the two
// labelled ticks around it, in proportion to log10; NaN without two ticks.
inline double bar_position_of(const std::string& svg, double value) {
  size_t at = svg.find("<g id=\"colour-bar-ticks\">");
  std::string g = svg.substr(at, svg.find("</g>", at) - at);
  std::regex tick("<line ([^>]*)/>\\s*<text [^>]*>([^<]*)</text>");
  std::vector<std::pair<double, double>> ticks;  // log10 value, pixel
  for (std::sregex_iterator it(g.begin(), g.end(), tick), end; it != end; ++it)
    ticks.push_back({std::log10(std::stod((*it)[2].str())), attribute(" " + (*it)[1].str(), "y1")});
  if (ticks.size() < 2) return NAN;
  double l = std::log10(value);
  size_t k = 1;
  while (k + 1 < ticks.size() && ticks[k].first < l) ++k;
  const auto& a = ticks[k - 1];
  const auto& b = ticks[k];
  return a.second + (l - a.first) / (b.first - a.first) * (b.second - a.second);
}

// Records a failure but cannot stop the test, because ASSERT needs a void function. Callers
// therefore look at image.width and return on 0 before they read pixels.
inline Image rendered(const std::string& svg_path) {
  Image image;
  std::string why = render(svg_path, image);
  if (!why.empty()) ADD_FAILURE() << why;
  return image;
}

}  // namespace plot_test
