// Colour maps, ticks and SVG text. The viridis stops are the eleven evenly
// spaced samples of the matplotlib map; the diverging map is Moreland's
// cool-warm, sampled at five points. Both are interpolated linearly in sRGB.
#include "svg_figure.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Turns values into the parts of an SVG picture: colours, tick positions, labels, escaped text and
// elements. Drawing calls append markup to the document's body in call order, so later elements
// cover earlier ones, and finish wraps what has gathered in defs and body into one document.
// draw_axis ties the pieces together: it chooses ticks by the kind of axis, places them through
// the AxisMap and draws them as lines and text. Text content is escaped on its way out, while
// fill, stroke and extra strings are written as given.
const Rgb viridis_stops[] = {{0x44, 0x01, 0x54}, {0x48, 0x24, 0x75}, {0x41, 0x44, 0x87}, {0x35, 0x5f, 0x8d},
                             {0x2a, 0x78, 0x8e}, {0x21, 0x91, 0x8c}, {0x22, 0xa8, 0x84}, {0x44, 0xbf, 0x70},
                             {0x7a, 0xd1, 0x51}, {0xbd, 0xdf, 0x26}, {0xfd, 0xe7, 0x25}};
const Rgb cool_warm_stops[] = {{0x3b, 0x4c, 0xc0}, {0x8d, 0xb0, 0xfe}, {0xdd, 0xdd, 0xdd}, {0xf4, 0x9a, 0x7b},
                               {0xb4, 0x04, 0x26}};

// Needs at least two stops. With the 11 viridis stops, t = 0.25 gives s = 2.5, so i = 2 and f =
// 0.5: halfway between the third and fourth stops.
Rgb interpolate(const Rgb* stops, int n, double t) {
  if (!(t > 0)) t = 0;  // NaN too
  if (t > 1) t = 1;
  double s = t * (n - 1);
  // At t = 1, s equals n - 1; the cap at n - 2 keeps stops[i + 1] inside the table and leaves f =
  // 1, which is exactly the last stop.
  int i = std::min((int)s, n - 2);
  double f = s - i;
  const Rgb& a = stops[i];
  const Rgb& b = stops[i + 1];
  return {(int)std::lround(a.r + f * (b.r - a.r)), (int)std::lround(a.g + f * (b.g - a.g)),
          (int)std::lround(a.b + f * (b.b - a.b))};
}

}  // namespace

// The counts passed here, below and in colour_stops must follow the table lengths when a stop is
// added or removed.
Rgb viridis(double t) { return interpolate(viridis_stops, 11, t); }
Rgb cool_warm(double t) { return interpolate(cool_warm_stops, 5, t); }

std::vector<Rgb> colour_stops(bool diverging) {
  if (diverging) return std::vector<Rgb>(cool_warm_stops, cool_warm_stops + 5);
  return std::vector<Rgb>(viridis_stops, viridis_stops + 11);
}

std::string hex(Rgb c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c.r & 255, c.g & 255, c.b & 255);
  return buf;
}

// For 0 to 10 with max_ticks 5, raw is 2 and the step is 2, giving 0, 2, 4, 6, 8, 10: max_ticks
// limits the steps, so there can be one tick more.
std::vector<double> linear_ticks(double lo, double hi, int max_ticks) {
  std::vector<double> out;
  // An empty, reversed or non-finite range yields lo as the single tick, or nothing when lo itself
  // is not finite.
  if (!(hi > lo) || !std::isfinite(lo) || !std::isfinite(hi)) {
    if (std::isfinite(lo)) out.push_back(lo);
    return out;
  }
  double raw = (hi - lo) / std::max(1, max_ticks);
  double p = std::pow(10.0, std::floor(std::log10(raw)));
  // Same as the largest candidate, so a step is set even if rounding leaves 10 * p just under raw.
  double step = 10 * p;
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (m * p >= raw) { step = m * p; break; }
  double eps = step * 1e-6;
  // Each tick is a whole multiple of the step, not a running sum, so rounding errors do not build
  // up; eps keeps range ends that rounding would push out.
  for (double k = std::ceil((lo - eps) / step); k * step <= hi + eps; k += 1) {
    double v = k * step;
    if (std::abs(v) < eps) v = 0;  // no "-0" label
    out.push_back(v);
  }
  return out;
}

// Takes log10 limits but returns plain values, as to_pixel expects. For 1 to 3 the 1-2-5 set gives
// 10, 20, 50, 100, 200, 500 and 1000.
std::vector<double> log_ticks(double lo10, double hi10) {
  std::vector<double> out;
  double span = hi10 - lo10;
  if (!(span > 0) || !std::isfinite(span)) return out;
  // The files give log10 values with 5 decimals: a range end that is a round
  // value may lie up to 5e-6 inside it.
  const double eps = 1e-5;
  auto add_mantissas = [&](const std::vector<double>& ms, int every) {
    std::vector<double> ticks;
    // One decade of margin on each side; the test on l makes the real selection.
    for (int e = (int)std::floor(lo10) - 1; e <= (int)std::ceil(hi10) + 1; ++e) {
      // The remainder is zero for negative multiples too, so the decades kept stay aligned on 10^0
      // whatever the range.
      if (every > 1 && e % every != 0) continue;
      for (double m : ms) {
        double v = m * std::pow(10.0, e);
        double l = std::log10(v);
        if (l >= lo10 - eps && l <= hi10 + eps) ticks.push_back(v);
      }
    }
    return ticks;
  };
  if (span > 3.5) {
    // Thins the decades to about eight: a span of 20 gives every = 3.
    int every = 1;
    while (span / every > 8) ++every;
    out = add_mantissas({1}, every);
  } else {
    out = add_mantissas({1, 2, 5}, 1);
    if (out.size() < 3) out = add_mantissas({1, 2, 3, 4, 5, 6, 7, 8, 9}, 1);
  }
  if (out.size() < 3 || out.size() > 12) {
    // too short a range for round mantissas: round linear steps instead
    out.clear();
    // For 2.0 to 2.1 (100 to about 126) both mantissa sets find only 100; the linear steps give
    // 100, 110 and 120.
    for (double v : linear_ticks(std::pow(10.0, lo10), std::pow(10.0, hi10), 5))
      if (v > 0) out.push_back(v);
  }
  return out;
}

std::string tick_label(double v) {
  char buf[32];
  double a = std::abs(v);
  // Catches negative zero as well, which printf would write as "-0".
  if (v == 0) return "0";
  // Whole numbers need their own format because %.4g would turn 50000 into "5e+04".
  if (a >= 1e6 || a < 1e-4) std::snprintf(buf, sizeof buf, "%.3g", v);
  else if (a >= 1 && std::abs(v - std::round(v)) < 1e-9 * a) std::snprintf(buf, sizeof buf, "%.0f", v);
  else std::snprintf(buf, sizeof buf, "%.4g", v);
  return buf;
}

// Valid sequences are copied whole. A bad byte costs one '?' and a single step forward, so
// decoding resumes at the very next byte. Tabs and newlines count as control characters here.
std::string xml_text(const std::string& s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = (unsigned char)s[i];
    if (c < 0x80) {
      if (c == '&') out += "&amp;";
      else if (c == '<') out += "&lt;";
      else if (c == '>') out += "&gt;";
      else if (c == '"') out += "&quot;";
      else if (c < 0x20 || c == 0x7f) out += '?';
      else out += (char)c;
      ++i;
      continue;
    }
    // a UTF-8 sequence: lead byte, then 1 to 3 continuation bytes
    int n = (c >= 0xc2 && c <= 0xdf) ? 2 : (c >= 0xe0 && c <= 0xef) ? 3 : (c >= 0xf0 && c <= 0xf4) ? 4 : 0;
    // The length test must precede the loop, which would otherwise read past a sequence cut off by
    // the end of the string.
    bool ok = n > 0 && i + n <= s.size();
    for (int k = 1; ok && k < n; ++k) ok = ((unsigned char)s[i + k] & 0xc0) == 0x80;
    if (ok && n == 3) {  // no overlong forms or surrogates
      unsigned char c1 = (unsigned char)s[i + 1];
      // After 0xe0, a byte below 0xa0 encodes a value that fits in two bytes; after 0xed, 0xa0 and
      // above fall in the surrogate range.
      ok = !(c == 0xe0 && c1 < 0xa0) && !(c == 0xed && c1 >= 0xa0);
    }
    if (ok && n == 4) {
      unsigned char c1 = (unsigned char)s[i + 1];
      // After 0xf0, a byte below 0x90 encodes a value that fits in three bytes; after 0xf4, 0x90
      // and above lie past U+10FFFF.
      ok = !(c == 0xf0 && c1 < 0x90) && !(c == 0xf4 && c1 >= 0x90);
    }
    if (ok) {
      out.append(s, i, n);
      i += n;
    } else {
      out += '?';
      ++i;
    }
  }
  return out;
}

// Expects the raw text, not the result of xml_text, whose "&amp;" would count as five characters.
// "Mm 1" at size 10 gives (1 + 1 + 0.35 + 0.64) * 10 = 29.9.
double text_width(const std::string& s, double size, bool bold) {
  double em = 0;
  for (unsigned char c : s) {
    if ((c & 0xc0) == 0x80) continue;  // UTF-8 continuation byte
    if (c == 'W' || c == 'M' || c == 'm' || c == 'w' || c == '@') em += 1.0;
    else if (c >= 'A' && c <= 'Z') em += 0.75;
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) em += 0.64;
    else if (c == ' ' || c == '.' || c == ',' || c == ':' || c == ';' || c == '|' || c == '!') em += 0.35;
    else em += 0.8;  // punctuation, symbols and non-ASCII characters
  }
  return em * size * (bold ? 1.1 : 1.0);
}

std::string fmt(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  std::string s = buf;
  // The point stops the stripping of zeros, so "100.00" becomes "100" and not "1".
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  // A tiny negative such as -0.001 prints as "-0.00" and is stripped to "-0".
  if (s == "-0") s = "0";
  return s;
}

SvgDocument::SvgDocument(double w, double h) : width(w), height(h) {}

void SvgDocument::rect(double x, double y, double w, double h, const std::string& fill, const std::string& extra) {
  body << "<rect x=\"" << fmt(x) << "\" y=\"" << fmt(y) << "\" width=\"" << fmt(w) << "\" height=\"" << fmt(h)
       << "\" fill=\"" << fill << "\"" << (extra.empty() ? "" : " " + extra) << "/>\n";
}

void SvgDocument::line(double x1, double y1, double x2, double y2, const std::string& stroke, double stroke_width,
                       const std::string& extra) {
  body << "<line x1=\"" << fmt(x1) << "\" y1=\"" << fmt(y1) << "\" x2=\"" << fmt(x2) << "\" y2=\"" << fmt(y2)
       << "\" stroke=\"" << stroke << "\" stroke-width=\"" << fmt(stroke_width) << "\""
       << (extra.empty() ? "" : " " + extra) << "/>\n";
}

void SvgDocument::text(double x, double y, const std::string& s, const std::string& anchor, double size,
                       const std::string& extra) {
  body << "<text x=\"" << fmt(x) << "\" y=\"" << fmt(y) << "\" text-anchor=\"" << anchor << "\" font-size=\""
       << fmt(size) << "\"" << (extra.empty() ? "" : " " + extra) << ">" << xml_text(s) << "</text>\n";
}

void SvgDocument::circle(double x, double y, double r, const std::string& fill, const std::string& stroke) {
  body << "<circle cx=\"" << fmt(x) << "\" cy=\"" << fmt(y) << "\" r=\"" << fmt(r) << "\" fill=\"" << fill
       << "\" stroke=\"" << stroke << "\" stroke-width=\"1\"/>\n";
}

std::string SvgDocument::finish() const {
  std::ostringstream out;
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" << fmt(width) << "\" height=\""
      << fmt(height) << "\" viewBox=\"0 0 " << fmt(width) << " " << fmt(height) << "\""
      << " font-family=\"DejaVu Sans, Arial, Helvetica, sans-serif\">\n";
  std::string d = defs.str();
  if (!d.empty()) out << "<defs>\n" << d << "</defs>\n";
  // The white background comes before the body so that it lies beneath everything drawn.
  out << "<rect x=\"0\" y=\"0\" width=\"" << fmt(width) << "\" height=\"" << fmt(height) << "\" fill=\"#ffffff\"/>\n";
  out << body.str() << "</svg>\n";
  return out.str();
}

// On a log axis value must be positive. With lo = 1, hi = 3, p0 = 100 and p1 = 300, the value 100
// maps to pixel 200. Values outside the range are not clamped, and p0 may exceed p1 for an axis
// that rises up the page.
double AxisMap::to_pixel(double value) const {
  double v = log ? std::log10(value) : value;
  // A range of zero width would divide by zero, so its values go to the middle of the span.
  if (hi == lo) return (p0 + p1) / 2;
  return p0 + (v - lo) / (hi - lo) * (p1 - p0);
}

// other is the fixed coordinate of the axis line: its y for the bottom side, its x for the left.
void draw_axis(SvgDocument& svg, const AxisMap& map, char side, double other, const std::string& title,
               double title_offset) {
  double length = std::abs(map.p1 - map.p0);
  // A bottom axis of 300 px gets 300 / 60 = 5; a left one gets 8, capped to 6. Log axes ignore
  // this number.
  int max_ticks = std::max(2, std::min(side == 'b' ? 8 : 6, (int)(length / (side == 'b' ? 60 : 35))));
  std::vector<double> ticks = map.log ? log_ticks(map.lo, map.hi) : linear_ticks(map.lo, map.hi, max_ticks);
  // Drops fractional ticks instead of choosing a new step: 1, 1.5, 2, 2.5, 3 becomes 1, 2, 3.
  if (map.integer) {
    std::vector<double> whole;
    for (double v : ticks)
      if (v == std::floor(v)) whole.push_back(v);
    ticks = whole;
  }
  svg.body << "<g class=\"axis-" << side << "\">\n";
  for (double v : ticks) {
    double p = map.to_pixel(v);
    if (side == 'b') {
      svg.line(p, other, p, other + 5, "#000000", 1);
      svg.text(p, other + 18, tick_label(v), "middle", 12);
    } else {
      svg.line(other - 5, p, other, p, "#000000", 1);
      svg.text(other - 8, p + 4, tick_label(v), "end", 12);
    }
  }
  double mid = (map.p0 + map.p1) / 2;
  // Shrinks a title that would run more than 40 px beyond the axis length: 200 px of axis and an
  // estimated 480 px of title give 13 * 240 / 480 = 6.5. The lower bound of 1 avoids dividing by
  // zero for an empty title.
  double size = std::min(13.0, 13.0 * (length + 40) / std::max(1.0, text_width(title, 13, false)));
  if (title.empty()) {
  } else if (side == 'b') svg.text(mid, other + title_offset, title, "middle", size);
  else
    svg.text(other - title_offset, mid, title, "middle", size,
             "transform=\"rotate(-90 " + fmt(other - title_offset) + " " + fmt(mid) + ")\"");
  svg.body << "</g>\n";
}
