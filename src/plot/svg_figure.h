// Drawing helpers of the pictures: colour maps, tick values, and an SVG
// document built as text. Coordinates are SVG user units (pixels), origin
// at the top left, y downwards.
#pragma once
#include <sstream>
#include <string>
#include <vector>

struct Rgb {
  int r, g, b;  // 0..255
};

// t in [0, 1], clamped. viridis: perceptually uniform, dark blue to yellow.
// cool_warm: diverging, blue (t = 0) through light grey (t = 0.5) to red.
Rgb viridis(double t);
Rgb cool_warm(double t);
// The control points of a map, evenly spaced from t = 0 to 1; between them
// the maps are linear in sRGB, so an SVG gradient with these stops shows
// exactly the colours given to the cells.
std::vector<Rgb> colour_stops(bool diverging);
std::string hex(Rgb c);

// Round tick values inside [lo, hi] (both ends included): at most about
// max_ticks steps of 1, 2 or 5 times a power of ten.
std::vector<double> linear_ticks(double lo, double hi, int max_ticks);
// Round tick values inside [10^lo10, 10^hi10] for a log scale: decades,
// then 1-2-5 or 1..9 per decade when the range is short, else linear steps.
std::vector<double> log_ticks(double lo10, double hi10);
// A tick label: whole numbers in full up to 999999, otherwise at most 4
// significant digits with no trailing zeros; "1e+06" from 1e6 and below 1e-4.
std::string tick_label(double v);

// Text for an SVG element: XML special characters escaped, control
// characters and bytes that are not UTF-8 replaced by '?', so that any run
// title gives a well-formed document.
std::string xml_text(const std::string& s);
std::string fmt(double v);  // a coordinate with at most 2 decimals
// A generous estimate of the width in px of a line of text in DejaVu Sans
// or Arial at `size` px: wide enough never to underestimate, so that text
// fitted with it stays inside the picture.
double text_width(const std::string& s, double size, bool bold);

// One SVG document. Elements are appended in drawing order.
struct SvgDocument {
  double width, height;
  std::ostringstream defs, body;
  SvgDocument(double w, double h);
  void rect(double x, double y, double w, double h, const std::string& fill, const std::string& extra = "");
  void line(double x1, double y1, double x2, double y2, const std::string& stroke, double stroke_width,
            const std::string& extra = "");
  void text(double x, double y, const std::string& s, const std::string& anchor, double size,
            const std::string& extra = "");
  void circle(double x, double y, double r, const std::string& fill, const std::string& stroke);
  std::string finish() const;  // the whole document
};

// A linear or logarithmic mapping from values to a pixel span.
struct AxisMap {
  double lo, hi;   // value range (log10 of it when logarithmic)
  double p0, p1;   // pixel positions of lo and hi
  bool log = false;
  bool integer = false;  // ticks at whole numbers only (iteration numbers)
  double to_pixel(double value) const;  // value in data units (not log10)
};

// Tick marks, labels and the axis title of one side of a plot frame.
// side: 'b' bottom, 'l' left.
void draw_axis(SvgDocument& svg, const AxisMap& map, char side, double other, const std::string& title,
               double title_offset);
