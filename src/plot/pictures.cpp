// Layout of the pictures. A section keeps one scale for both axes (times
// the vertical exaggeration), so a square metre of ground is a square on
// the screen; its colour bar sits to the right at the height of the section
// (at least 160 px). Values map to colours linearly in log10 of the value
// on a log scale, and linearly in the value otherwise; a percentage change
// uses a diverging map with 0 at its centre. Cells without a value are grey.
#include "pictures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "picture_parts.h"
#include "svg_figure.h"

namespace {

// Doubles as a marker: draw_section counts the cells without a value by comparing the returned
// colour text with this one, so no colour map may produce the same hex text.
const char* grey = "#bdbdbd";
// The right margin has to hold the colour bar as draw_section places it: a gap of 22, the bar of
// 20 and the turned title 75 further on, which makes 117 of the 135 px.
const double margin_left = 75, margin_right = 135, margin_top = 58, margin_bottom = 62;
const double min_bar_height = 160;

// The format must contain exactly one conversion, for a double. snprintf cuts a longer result at
// 63 characters instead of overrunning the buffer.
std::string number_text(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

}  // namespace

// With log on, lo = 1 and hi = 3, the value 100 gives s = 2 and position 0.5. The limits must
// differ, or the division fails; choose_scale and draw_pseudosection widen equal limits before
// they hand over a scale.
double ColourScale::position(double value) const {
  if (!std::isfinite(value)) return std::numeric_limits<double>::quiet_NaN();
  if (log && !(value > 0)) return std::numeric_limits<double>::quiet_NaN();
  double s = log ? std::log10(value) : value;
  // A finite value outside the limits takes the colour of the nearer end. Grey is kept for values
  // that have no place on the scale, so the two cases stay distinct.
  return std::min(1.0, std::max(0.0, (s - lo) / (hi - lo)));
}

// NaN has to be caught here, before the colour maps are asked for a position in 0..1.
std::string ColourScale::colour(double value) const {
  double t = position(value);
  if (std::isnan(t)) return grey;
  return hex(diverging ? cool_warm(t) : viridis(t));
}

// Title lines start at the left; the font shrinks so that a long run title
// stays inside the picture.
void draw_titles(SvgDocument& svg, const std::string& title, const std::string& subtitle) {
  // Leaves 10 px free at either side. Width is taken as proportional to font size, so a title
  // measuring 1000 px at size 16 with 500 px of room is set at size 8; the floor of 1.0 keeps an
  // empty title from dividing by zero.
  double room = svg.width - 20;
  double t_size = std::min(16.0, 16.0 * room / std::max(1.0, text_width(title, 16, true)));
  double s_size = std::min(13.0, 13.0 * room / std::max(1.0, text_width(subtitle, 13, false)));
  svg.text(10, 22, title, "start", t_size, "font-weight=\"bold\" id=\"title\"");
  svg.text(10, 42, subtitle, "start", s_size, "id=\"subtitle\"");
}

// A note along the bottom edge, shrunk to fit like the titles.
void draw_note(SvgDocument& svg, const std::string& note) {
  double size = std::min(11.0, 11.0 * (svg.width - 20) / std::max(1.0, text_width(note, 11, false)));
  svg.text(10, svg.height - 8, note, "start", size, "id=\"note\"");
}

namespace {

// The limits come from the data first and are then replaced according to the kind of picture. The
// last two tests repair an unusable or zero-width range, so the returned scale has lo below hi and
// can be divided by.
ColourScale choose_scale(const SectionPicture& p, const PictureOptions& o) {
  ColourScale c;
  bool logable = p.kind == SectionKind::resistivity || p.kind == SectionKind::sensitivity ||
                 p.kind == SectionKind::resolution;
  c.log = logable && !o.linear;
  c.diverging = p.kind == SectionKind::percent_change;
  // Starting with lo above hi marks the state where no value was usable; the test further down
  // recognises it.
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (double v : p.values) {
    // Skips the same values that position() refuses, so a cell that will be grey cannot stretch
    // the range of the others.
    if (!std::isfinite(v) || (c.log && !(v > 0))) continue;
    double s = c.log ? std::log10(v) : v;
    lo = std::min(lo, s);
    hi = std::max(hi, s);
  }
  if (p.kind == SectionKind::doi_index) {
    // One scale for every index picture: 0 (the data decide) to 1 (the
    // reference does); the rare value above 1 takes the top colour.
    lo = 0;
    hi = 1;
  } else if (c.diverging) {
    // A positive limit from the options wins; otherwise the largest change in either direction is
    // used. Values from -30 to 12 give m = 30 and a scale from -30 to 30, which keeps no change at
    // the centre colour.
    double m = o.change_limit > 0 ? o.change_limit : std::max(std::abs(lo), std::abs(hi));
    // With no usable value m is infinite, and with no change anywhere it is 0. Both would break
    // the division in position(), so the scale becomes -1 to 1.
    if (!std::isfinite(m) || m == 0) m = 1;
    lo = -m;
    hi = m;
  } else if (o.has_range && p.kind == SectionKind::resistivity) {
    // The range in the options is in ohm-m, while the scale stores exponents when log is on: 10 to
    // 1000 becomes 1 to 3.
    lo = c.log ? std::log10(o.range_lo) : o.range_lo;
    hi = c.log ? std::log10(o.range_hi) : o.range_hi;
  }
  if (!(lo <= hi)) { lo = 0; hi = 1; }  // no value at all: every cell grey
  // A uniform section would divide zero by zero. On a log scale it is given a factor of two either
  // way, so 100 ohm-m is shown on 50 to 200; on a linear scale 5 gets 4.5 to 5.5 and 0 gets -1 to
  // 1.
  if (lo == hi) {
    double d = c.log ? std::log10(2.0) : (lo == 0 ? 1 : std::abs(lo) * 0.1);
    lo -= d;
    hi += d;
  }
  c.lo = lo;
  c.hi = hi;
  return c;
}

// There is no default label, so a compiler that warns about unhandled enumerators will point here
// when a kind is added. The final return covers a value outside the enumeration.
const char* bar_title(SectionKind k) {
  switch (k) {
    case SectionKind::resistivity: return "Resistivity (ohm-m)";
    case SectionKind::sensitivity: return "Sensitivity";
    case SectionKind::resolution: return "Resolution";
    case SectionKind::percent_change: return "Change of resistivity (%)";
    case SectionKind::qualitative: return "Image value";
    case SectionKind::chargeability: return "Chargeability (mV/V)";
    case SectionKind::doi_index: return "Depth-of-investigation index";
  }
  return "";
}

}  // namespace

// The gradient goes into the definitions and the bar refers to it by name. Two bars in one picture
// therefore need different ids, or both would refer to the same gradient name.
void draw_colour_bar(SvgDocument& svg, const ColourScale& c, const std::string& title, double x, double y, double h,
                     const std::string& id) {
  const double w = 20;
  std::vector<Rgb> stops = colour_stops(c.diverging);
  // The gradient runs from y = 1 to y = 0, that is upwards, so the first stop, for the low end of
  // the scale, is at the bottom of the bar.
  svg.defs << "<linearGradient id=\"colour-map" << id << "\" x1=\"0\" y1=\"1\" x2=\"0\" y2=\"0\">\n";
  // Stops are spaced evenly from 0 to 1: five of them fall at 0, 0.25, 0.5, 0.75 and 1. At least
  // two are needed for the division.
  for (size_t i = 0; i < stops.size(); ++i)
    svg.defs << "<stop offset=\"" << fmt((double)i / (stops.size() - 1)) << "\" stop-color=\"" << hex(stops[i])
             << "\"/>\n";
  svg.defs << "</linearGradient>\n";
  svg.rect(x, y, w, h, "url(#colour-map" + id + ")", "id=\"colour-bar" + id + "\" stroke=\"#000000\" stroke-width=\"0.5\"");
  // The limits are passed in scale units, but log ticks come back as plain values, which is why
  // the loop takes their logarithm again. A bar under 120 px asks for fewer linear ticks so that
  // the labels do not crowd.
  std::vector<double> ticks = c.log ? log_ticks(c.lo, c.hi) : linear_ticks(c.lo, c.hi, h < 120 ? 4 : 6);
  svg.body << "<g id=\"colour-bar-ticks" << id << "\">\n";
  for (double v : ticks) {
    double s = c.log ? std::log10(v) : v;
    // Measured up from the bottom, as SVG y grows downwards. For a bar at y = 58 of height 160
    // with limits 1 and 3, the tick for 100 has s = 2 and lands at 138, the middle.
    double py = y + h - (s - c.lo) / (c.hi - c.lo) * h;
    svg.line(x + w, py, x + w + 5, py, "#000000", 1, "class=\"tick\"");
    svg.text(x + w + 8, py + 4, tick_label(v), "start", 12, "class=\"tick-label\"");
  }
  svg.body << "</g>\n";
  // The title is anchored at its own centre and rotated about that same point, so it stays centred
  // on the bar whatever its length.
  double tx = x + w + 75, ty = y + h / 2;
  svg.text(tx, ty, title, "middle", 13, "transform=\"rotate(-90 " + fmt(tx) + " " + fmt(ty) + ")\"");
}

// The fill is none, so a frame can be drawn after the contents of a panel without covering them.
void draw_frame(SvgDocument& svg, const Frame& f) {
  svg.rect(f.left, f.top, f.w, f.h, "none", "stroke=\"#000000\" stroke-width=\"1\" class=\"frame\"");
}

// SVG paints in document order, so the sequence of the steps is the stacking: cells, veil, region
// outlines and labels, frame, then electrodes. The extent and both scales must be final before
// anything is placed. The grid pointer is followed without a test, so the caller must set it.
std::string draw_section(const SectionPicture& p, const PictureOptions& o) {
  const SectionGrid& g = *p.grid;
  if (g.cells.empty()) throw FileError("holds no cells (the output region is empty)");
  // 1. extent of the cells, in m
  double x0 = 1e300, x1 = -1e300, z0 = 1e300, z1 = -1e300;
  // Goes through the cells and not the node list, so a node that no cell uses does not enlarge the
  // picture.
  for (const auto& cell : g.cells)
    for (int n : cell) {
      x0 = std::min(x0, g.x[n]);
      x1 = std::max(x1, g.x[n]);
      z0 = std::min(z0, g.z[n]);
      z1 = std::max(z1, g.z[n]);
    }
  // Written as negated comparisons so that a NaN extent is refused too. A zero width would
  // otherwise divide by zero when the scale is worked out.
  if (!(x1 > x0) || !(z1 > z0)) throw FileError("has cells of no extent: nothing to draw");
  // 2. scale: px per m, the same both ways times the exaggeration
  double pw = o.width - margin_left - margin_right;
  double sx = pw / (x1 - x0);
  double sz = sx * o.exaggeration;
  double ph = (z1 - z0) * sz;
  // Without a requested height the section may still not grow taller than three picture widths,
  // which bounds narrow, deep grids.
  double max_ph = o.height > 0 ? o.height - margin_top - margin_bottom : 3 * o.width;
  // Both scales shrink by the same factor, which keeps the exaggeration. At width 900 a section
  // 100 m by 60 m starts at 6.9 px per m and 414 px high; with height 400 only 280 px are free, so
  // the scale drops to 4.67 and the width from 690 to 467 px.
  if (ph > max_ph) {
    double f = max_ph / ph;
    sx *= f;
    sz *= f;
    ph = max_ph;
    pw = (x1 - x0) * sx;
  }
  double bar_h = std::max(ph, min_bar_height);
  // Uses the bar height, not the section height: a section only 40 px high still needs 58 + 160 +
  // 62 = 280 px for its colour bar to fit.
  double height = o.height > 0 ? o.height : margin_top + bar_h + margin_bottom;
  SvgDocument svg(o.width, height);
  Frame f{margin_left, margin_top, pw, ph};
  auto px = [&](double x) { return f.left + (x - x0) * sx; };
  // Elevation grows upwards and SVG y downwards, so the highest elevation z1 maps to the top of
  // the frame.
  auto pz = [&](double z) { return f.top + (z1 - z) * sz; };
  // 3. cells
  ColourScale c = choose_scale(p, o);
  int num_grey = 0;
  svg.body << "<g id=\"cells\">\n";
  for (size_t i = 0; i < g.cells.size(); ++i) {
    // A value list shorter than the cell list is accepted; the cells beyond its end become NaN and
    // are drawn grey.
    double v = i < p.values.size() ? p.values[i] : std::numeric_limits<double>::quiet_NaN();
    std::string colour = c.colour(v);
    if (colour == grey) ++num_grey;
    // The ids count from 1, while the index into the grid and the values counts from 0.
    svg.body << "<polygon id=\"cell-" << i + 1 << "\" points=\"";
    for (size_t k = 0; k < g.cells[i].size(); ++k) {
      int n = g.cells[i][k];
      svg.body << (k ? " " : "") << fmt(px(g.x[n])) << "," << fmt(pz(g.z[n]));
    }
    // The outline has the colour of the fill, which hides the hairline gaps that renderers leave
    // between adjoining polygons.
    svg.body << "\" fill=\"" << colour << "\" stroke=\"" << colour << "\" stroke-width=\"0.6\" stroke-linejoin=\"round\"/>\n";
  }
  svg.body << "</g>\n";
  // poorly covered cells under a white veil, so that the colours the data
  // do not support recede
  int num_faded = 0;
  if (!p.faded.empty()) {
    svg.body << "<g id=\"coverage-fade\" fill=\"#ffffff\" fill-opacity=\"0.65\" stroke=\"none\">\n";
    // Both lengths bound the loop, so a short list leaves the remaining cells without a veil. The
    // count goes into the note at the end.
    for (size_t i = 0; i < g.cells.size() && i < p.faded.size(); ++i) {
      if (!p.faded[i]) continue;
      ++num_faded;
      svg.body << "<polygon points=\"";
      for (size_t k = 0; k < g.cells[i].size(); ++k) {
        int n = g.cells[i][k];
        svg.body << (k ? " " : "") << fmt(px(g.x[n])) << "," << fmt(pz(g.z[n]));
      }
      svg.body << "\"/>\n";
    }
    svg.body << "</g>\n";
  }
  // regions the importer set (the water, known layers): a dashed outline
  // clipped to the section and a label at the region's top left, so that
  // a fixed value is not read as a result of the inversion
  if (!p.regions.empty()) {
    svg.defs << "<clipPath id=\"section-clip\"><rect x=\"" << fmt(f.left) << "\" y=\"" << fmt(f.top) << "\" width=\""
             << fmt(f.w) << "\" height=\"" << fmt(f.h) << "\"/></clipPath>\n";
    svg.body << "<g id=\"regions\" clip-path=\"url(#section-clip)\">\n";
    for (const RegionOutline& r : p.regions) {
      const char* colour = r.name == "water" ? "#1565c0" : "#000000";
      svg.body << "<polygon class=\"region-" << (r.fixed ? "fixed" : "start") << "\" points=\"";
      // x and z are read in step, so an outline needs as many z values as x values.
      for (size_t k = 0; k < r.x.size(); ++k) svg.body << (k ? " " : "") << fmt(px(r.x[k])) << "," << fmt(pz(r.z[k]));
      svg.body << "\" fill=\"none\" stroke=\"" << colour << "\" stroke-width=\"1.5\" stroke-dasharray=\"6,3\"/>\n";
    }
    svg.body << "</g>\n";
    for (const RegionOutline& r : p.regions) {
      // label below the top of the region, at the middle of its extent
      // across, kept inside the frame; a white halo keeps it readable on
      // any colour
      double xlo = *std::min_element(r.x.begin(), r.x.end()), xhi = *std::max_element(r.x.begin(), r.x.end());
      double ztop = *std::max_element(r.z.begin(), r.z.end());
      char value[64];
      std::snprintf(value, sizeof value, "%g", r.rho);
      std::string label = r.name + " " + value + " ohm-m" + (r.fixed ? ", fixed" : ", start value");
      double lw = text_width(label, 11, false);
      // Only the part of the region within the section counts. A region from -50 to 20 m in a
      // section from 0 to 100 m is visible from 0 to 20, so its label is centred at 10 m and not
      // at -15.
      double mid = px(0.5 * (std::max(xlo, x0) + std::min(xhi, x1)));
      // The left limit is applied last, so a label wider than the frame starts at the left edge
      // and runs over on the right.
      double lx = std::max(f.left + 4, std::min(mid - 0.5 * lw, f.left + f.w - lw - 4));
      double ly = std::max(f.top + 13, std::min(pz(ztop) + 13, f.top + f.h - 4));
      svg.text(lx, ly, label, "start", 11,
               std::string("fill=\"") + (r.name == "water" ? "#0d3c78" : "#000000") +
                   "\" stroke=\"#ffffff\" stroke-width=\"3\" paint-order=\"stroke\" class=\"region-label\"");
    }
  }
  draw_frame(svg, f);
  // 4. electrodes inside the drawn extent
  // electrodes.vtk gives 3 decimals, the grid 5: half a unit of the third
  // decimal is still on the edge
  double tol = std::max(1e-6 * std::max(x1 - x0, z1 - z0), 5e-4);
  int num_outside = 0;
  svg.body << "<g id=\"electrodes\">\n";
  for (const Electrode& e : p.electrodes) {
    if (e.x < x0 - tol || e.x > x1 + tol || e.z < z0 - tol || e.z > z1 + tol) {
      ++num_outside;
      continue;
    }
    svg.circle(px(e.x), pz(e.z), 3, "#ffffff", "#000000");
  }
  svg.body << "</g>\n";
  // 5. axes, colour bar, titles, notes
  AxisMap xm{x0, x1, f.left, f.left + f.w, false};
  AxisMap zm{z0, z1, f.top + f.h, f.top, false};
  draw_axis(svg, xm, 'b', f.top + f.h, "Distance x (m)", 40);
  draw_axis(svg, zm, 'l', f.left, "Elevation (m)", 55);
  draw_colour_bar(svg, c, bar_title(p.kind), f.left + f.w + 22, f.top, bar_h);
  std::string sub = p.subtitle;
  if (o.exaggeration != 1) sub += "; vertical exaggeration " + tick_label(o.exaggeration);
  draw_titles(svg, p.title, sub);
  std::string note;
  // Depends on the presence of the fade note alone, so the count can be 0.
  if (!p.fade_note.empty()) note += "Pale: " + std::to_string(num_faded) + " cell(s) " + p.fade_note + ". ";
  if (num_grey > 0) note += std::to_string(num_grey) + " cell(s) without a value shown grey. ";
  if (num_outside > 0) note += std::to_string(num_outside) + " electrode(s) outside the section not shown.";
  if (!note.empty()) draw_note(svg, note);
  return svg.finish();
}

namespace {

// A value range for a plot axis, padded by 5 % of its span.
void padded_range(double& lo, double& hi, bool log) {
  // The limits are changed in place and remain exponents when log is set, as the log axis maps
  // expect. Limits of 10 and 1000 become 1 and 3, then 0.9 and 3.1. For a log range the caller
  // must pass positive limits.
  if (log) { lo = std::log10(lo); hi = std::log10(hi); }
  double span = hi - lo;
  // A single value has no span to take 5 % of, so it gets 0.3 of a decade on a log axis, a tenth
  // of itself on a linear one, or 1 when it is 0.
  double pad = span > 0 ? 0.05 * span : (log ? 0.3 : (lo == 0 ? 1 : 0.1 * std::abs(lo)));
  lo -= pad;
  hi += pad;
}

// Used by both panels of draw_fit, so a reading has the same colour in each; the note there calls
// the changed ones orange.
std::string point_colour(bool changed) { return changed ? "#ff7f0e" : "#1f77b4"; }

}  // namespace

// Each panel filters the readings by itself: one without a usable resistivity is left out of the
// first but can still appear in the second, and the reverse. Each kind of omission has its own
// count in the note.
std::string draw_fit(const std::vector<FitRow>& rows, const std::string& title, const std::string& subtitle,
                     const PictureOptions& o) {
  // Side by side on a wide picture; the error panel below the fit on a narrow one.
  double width = o.width;
  bool stacked = width < 900;
  double top = margin_top + 10, gap = 75;
  double side = stacked ? width - 80 - 30 : width / 2 - 120;
  double height = o.height;
  if (height <= 0) height = stacked ? top + 1.6 * side + gap + margin_bottom : std::max(340.0, std::round(0.5 * width));
  double room = height - top - margin_bottom;
  // The fit panel must stay square and fit the height as well. Stacked, the two panels take 1 and
  // 0.6 sides, hence 1.6. At width 1200 the default height is 600, which leaves 470 px of room, so
  // the side falls from 480 to 470.
  side = std::min(side, stacked ? (room - gap) / 1.6 : room);
  SvgDocument svg(width, height);
  Frame left{80, top, side, side};
  Frame right = stacked ? Frame{80, top + side + gap, side, 0.6 * side}
                        : Frame{width / 2 + 70, top, width - (width / 2 + 70) - 30, side};
  // 1. observed against calculated: log-log unless a value is not positive
  bool log = true;
  double lo = 1e300, hi = -1e300;
  for (const FitRow& r : rows) {
    for (double v : {r.observed_rho, r.calculated_rho}) {
      if (!std::isfinite(v)) continue;
      // One value at or below zero turns both axes linear, since a log axis could not place it.
      if (v <= 0) log = false;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }
  if (!(lo <= hi)) { lo = 1; hi = 10; }
  // The second assignment relies on the lo just updated: -5 and 100 give lo = -100 and keep hi =
  // 100, while -200 and 50 keep lo and raise hi to 200.
  if (!log) { lo = std::min(lo, -hi); hi = std::max(hi, -lo); }  // symmetric about 0
  padded_range(lo, hi, log);
  AxisMap xm{lo, hi, left.left, left.left + left.w, log};
  AxisMap ym{lo, hi, left.top + left.h, left.top, log};
  // Equal values lie on the plain diagonal only because both axes share the same limits and the
  // frame is square. Changing either would make this line wrong.
  svg.line(left.left, left.top + left.h, left.left + left.w, left.top, "#7f7f7f", 1, "stroke-dasharray=\"6,4\" id=\"one-to-one\"");
  svg.text(left.left + 0.85 * left.w + 8, left.top + 0.15 * left.h + 16, "1 : 1", "start", 12);
  int num_changed = 0, num_unplaced = 0;
  svg.body << "<g id=\"fit-points\">\n";
  for (const FitRow& r : rows) {
    if (!std::isfinite(r.observed_rho) || !std::isfinite(r.calculated_rho)) {
      ++num_unplaced;
      continue;
    }
    num_changed += r.weight_changed != 0;
    svg.body << "<circle cx=\"" << fmt(xm.to_pixel(r.observed_rho)) << "\" cy=\"" << fmt(ym.to_pixel(r.calculated_rho))
             << "\" r=\"2.5\" fill=\"" << point_colour(r.weight_changed) << "\" fill-opacity=\"0.75\"/>\n";
  }
  svg.body << "</g>\n";
  draw_frame(svg, left);
  std::string unit = log ? " apparent resistivity (ohm-m)" : " apparent resistivity (ohm-m, linear)";
  draw_axis(svg, xm, 'b', left.top + left.h, "Observed" + unit, 40);
  draw_axis(svg, ym, 'l', left.left, "Calculated" + unit, 58);
  // 2. normalised error against reading number
  double m = 1.5, sum2 = 0;
  int n = 0, num_missing = 0;
  for (const FitRow& r : rows) {
    if (!std::isfinite(r.normalised_error)) { ++num_missing; continue; }
    m = std::max(m, 1.05 * std::abs(r.normalised_error));
    sum2 += r.normalised_error * r.normalised_error;
    ++n;
  }
  // Half a step is added at both ends, so ten readings span 0.5 to 10.5 and the first and last
  // dots stay clear of the frame.
  AxisMap rm{0.5, rows.size() + 0.5, right.left, right.left + right.w, false};
  AxisMap em{-m, m, right.top + right.h, right.top, false};
  svg.line(right.left, em.to_pixel(0), right.left + right.w, em.to_pixel(0), "#7f7f7f", 1);
  for (double e : {-1.0, 1.0})
    svg.line(right.left, em.to_pixel(e), right.left + right.w, em.to_pixel(e), "#7f7f7f", 1, "stroke-dasharray=\"6,4\"");
  svg.body << "<g id=\"error-points\">\n";
  // The position comes from the row index, so a skipped error leaves a gap and later readings keep
  // their numbers.
  for (size_t i = 0; i < rows.size(); ++i) {
    if (!std::isfinite(rows[i].normalised_error)) continue;
    svg.circle(rm.to_pixel(i + 1.0), em.to_pixel(rows[i].normalised_error), 2.2, point_colour(rows[i].weight_changed), "none");
  }
  svg.body << "</g>\n";
  draw_frame(svg, right);
  rm.integer = true;
  draw_axis(svg, rm, 'b', right.top + right.h, "Reading number (line of the error table)", 40);
  draw_axis(svg, em, 'l', right.left, "Normalised error", 50);
  // 3. titles and summary
  std::string sub = subtitle + ": " + std::to_string(rows.size()) + " readings";
  // Divides by the number of finite errors, not by the number of rows: errors of 1 and 2 beside a
  // missing one give the root of 5 / 2, or 1.58. Nothing is added when no error is finite.
  if (n > 0) sub += ", RMS of the normalised errors " + number_text("%.2f", std::sqrt(sum2 / n));
  draw_titles(svg, title, sub);
  std::string note;
  if (num_changed > 0) note += "Orange: " + std::to_string(num_changed) + " reading(s) whose weight the inversion changed. ";
  if (num_missing > 0) note += std::to_string(num_missing) + " normalised error(s) too wide for their field not shown.";
  if (num_unplaced > 0)
    note += (note.empty() ? "" : " ") + std::to_string(num_unplaced) +
            " reading(s) with an apparent resistivity too wide for its field not shown against the 1 : 1 line.";
  if (!note.empty()) draw_note(svg, note);
  return svg.finish();
}

// Two panels of equal height share one iteration axis, so the misfit and the smoothing of an
// iteration stand above each other. The log must list its iterations in ascending order, because
// the first and last entries set the limits of that axis.
std::string draw_misfit(const DatasetLog& d, const std::string& title, const std::string& subtitle,
                        const PictureOptions& o) {
  double width = o.width, height = o.height > 0 ? o.height : std::max(420.0, std::round(0.62 * o.width));
  SvgDocument svg(width, height);
  double top = margin_top + 10, bottom = height - margin_bottom, gap = 50;
  double ph = (bottom - top - gap) / 2;
  // The 210 px kept free on the right hold the legend, which starts 15 px beyond the frame.
  Frame upper{80, top, width - 80 - 210, ph};
  Frame lower{80, top + ph + gap, upper.w, ph};
  int n = (int)d.iterations.size();
  int last = n > 0 ? d.iterations.back().number : 1;
  int first = n > 0 ? d.iterations.front().number : 1;
  AxisMap xm{first - 0.5, last + 0.5, upper.left, upper.left + upper.w, false, true};
  // 1. misfit range, always including the target misfit of 1
  double lo = 1, hi = 1;
  for (const IterationLog& it : d.iterations)
    for (double v : {it.initial_misfit, it.final_misfit})
      if (std::isfinite(v) && v > 0) { lo = std::min(lo, v); hi = std::max(hi, v); }
  // Misfits spanning more than a factor of ten get a log axis: 1 to 25 does, 1 to 8 stays linear.
  // This must be settled before padded_range turns the limits into exponents.
  bool log = hi / lo > 10;
  padded_range(lo, hi, log);
  if (!log && lo < 0) lo = 0;
  AxisMap mm{lo, hi, upper.top + upper.h, upper.top, log};
  svg.line(upper.left, mm.to_pixel(1), upper.left + upper.w, mm.to_pixel(1), "#7f7f7f", 1, "stroke-dasharray=\"6,4\"");
  svg.text(upper.left + upper.w - 4, mm.to_pixel(1) - 4, "RMS 1", "end", 11);
  // The member pointer selects which misfit to draw. A value that cannot be placed is left out and
  // its neighbours are joined directly, so the line shows no break there.
  auto polyline = [&](const AxisMap& ym, double IterationLog::*field, const std::string& stroke) {
    svg.body << "<polyline fill=\"none\" stroke=\"" << stroke << "\" stroke-width=\"1.5\" points=\"";
    bool any = false;
    for (const IterationLog& it : d.iterations) {
      double v = it.*field;
      if (!std::isfinite(v) || (ym.log && !(v > 0))) continue;
      svg.body << (any ? " " : "") << fmt(xm.to_pixel(it.number)) << "," << fmt(ym.to_pixel(v));
      any = true;
    }
    svg.body << "\"/>\n";
  };
  // Both lines are drawn before the circles so that the open circles cover the line passing behind
  // them.
  polyline(mm, &IterationLog::initial_misfit, "#9ecae1");
  polyline(mm, &IterationLog::final_misfit, "#1f77b4");
  for (const IterationLog& it : d.iterations) {
    if (std::isfinite(it.initial_misfit) && (!log || it.initial_misfit > 0))
      svg.circle(xm.to_pixel(it.number), mm.to_pixel(it.initial_misfit), 4, "#ffffff", "#1f77b4");
    if (std::isfinite(it.final_misfit) && (!log || it.final_misfit > 0))
      svg.circle(xm.to_pixel(it.number), mm.to_pixel(it.final_misfit), 4, "#1f77b4", "#1f77b4");
  }
  draw_frame(svg, upper);
  draw_axis(svg, xm, 'b', upper.top + upper.h, "", 0);
  draw_axis(svg, mm, 'l', upper.left, "RMS misfit", 55);
  double lx = upper.left + upper.w + 15;
  svg.circle(lx + 5, upper.top + 12, 4, "#ffffff", "#1f77b4");
  svg.text(lx + 15, upper.top + 16, "start of iteration", "start", 11);
  svg.circle(lx + 5, upper.top + 30, 4, "#1f77b4", "#1f77b4");
  svg.text(lx + 15, upper.top + 34, "after the step", "start", 11);
  // 2. smoothing parameter (log scale); asterisk values drawn at the top
  double alo = 1e300, ahi = -1e300;
  bool any_above = false;
  for (const IterationLog& it : d.iterations) {
    if (std::isfinite(it.alpha) && it.alpha > 0) { alo = std::min(alo, it.alpha); ahi = std::max(ahi, it.alpha); }
    any_above |= it.alpha_above;
  }
  // An iteration flagged as above has its triangle at 1e6, so that value must lie within the axis
  // limits.
  if (any_above) { alo = std::min(alo, 1e6); ahi = std::max(ahi, 1e6); }
  // With no usable alpha the axis falls back to 0.1 to 10, since the limits go through a logarithm
  // next.
  if (!(alo <= ahi)) { alo = 0.1; ahi = 10; }
  padded_range(alo, ahi, true);
  AxisMap am{alo, ahi, lower.top + lower.h, lower.top, true};
  for (const IterationLog& it : d.iterations) {
    double cx = xm.to_pixel(it.number);
    // Tested first, so for a flagged iteration the stored alpha is not looked at.
    if (it.alpha_above) {
      double cy = am.to_pixel(1e6);
      svg.body << "<polygon points=\"" << fmt(cx - 5) << "," << fmt(cy + 4) << " " << fmt(cx + 5) << "," << fmt(cy + 4)
               << " " << fmt(cx) << "," << fmt(cy - 6) << "\" fill=\"#d62728\"/>\n";
    } else if (std::isfinite(it.alpha) && it.alpha > 0) {
      // A hollow square marks an estimated alpha and a filled one a chosen alpha, as in the legend
      // below.
      std::string fill = it.alpha_estimated ? "#ffffff" : "#d62728";
      svg.rect(xm.to_pixel(it.number) - 4, am.to_pixel(it.alpha) - 4, 8, 8, fill, "stroke=\"#d62728\" stroke-width=\"1\"");
    }
  }
  draw_frame(svg, lower);
  draw_axis(svg, xm, 'b', lower.top + lower.h, "Iteration", 40);
  draw_axis(svg, am, 'l', lower.left, "Smoothing (alpha)", 55);
  svg.rect(lx + 1, lower.top + 8, 8, 8, "#d62728", "stroke=\"#d62728\" stroke-width=\"1\"");
  svg.text(lx + 15, lower.top + 16, "chosen alpha", "start", 11);
  bool any_estimated = false;
  for (const IterationLog& it : d.iterations) any_estimated |= it.alpha_estimated;
  double ly = lower.top + 26;
  if (any_estimated) {
    svg.rect(lx + 1, ly, 8, 8, "#ffffff", "stroke=\"#d62728\" stroke-width=\"1\"");
    svg.text(lx + 15, ly + 8, "worked out from a", "start", 11);
    svg.text(lx + 15, ly + 21, "later trial", "start", 11);
    // Moves on only when the hollow square has been explained, so the triangle entry takes that
    // place when there is none.
    ly += 38;
  }
  if (any_above) svg.text(lx + 15, ly + 8, "triangle: 1e6 or more", "start", 11);
  std::string sub = subtitle;
  if (!d.ending.empty()) sub += " - " + d.ending;
  draw_titles(svg, title, sub);
  return svg.finish();
}

// Pseudosection panels, one above the other: x across (the electrode
// extent), median depth of investigation down, each reading a dot in the
// colour of its value, each panel with its own colour bar. Apparent
// resistivities share one log scale so that observed and calculated
// compare by eye; the misfit uses the diverging map, symmetric about 0.
std::string draw_pseudosection(const std::vector<PseudoPoint>& points, bool observed, const std::string& title,
                               const std::string& subtitle, const std::string& note, const PictureOptions& o,
                               bool chargeability) {
  double x0 = 1e300, x1 = -1e300, dmax = 0;
  double rlo = 1e300, rhi = -1e300, emax = 1;
  int num_placed = 0;
  for (const PseudoPoint& q : points) {
    // A reading without a position or depth affects neither the extents nor the colour ranges; the
    // drawing loop repeats this test.
    if (!std::isfinite(q.x) || !std::isfinite(q.depth)) continue;
    ++num_placed;
    x0 = std::min(x0, q.x);
    x1 = std::max(x1, q.x);
    dmax = std::max(dmax, q.depth);
    // Chargeability is ranged in its own units and may be negative. Resistivity is ranged in log10
    // and skips values that are not positive, so rlo and rhi are exponents in that case.
    for (double v : {q.observed, q.calculated})
      if (chargeability && std::isfinite(v)) { rlo = std::min(rlo, v); rhi = std::max(rhi, v); }
      else if (std::isfinite(v) && v > 0) { rlo = std::min(rlo, std::log10(v)); rhi = std::max(rhi, std::log10(v)); }
    // emax starts at 1, so the misfit scale spans at least -1 to 1 and small misfits are not
    // stretched to the strongest colours.
    if (std::isfinite(q.misfit)) emax = std::max(emax, std::abs(q.misfit));
  }
  if (num_placed == 0) throw FileError("holds no reading that can be placed in a pseudosection");
  // When all readings share one position the extent is widened to 2 m, as the divisions by x1 - x0
  // need a width.
  if (!(x1 > x0)) { x0 -= 1; x1 += 1; }
  double pad = 0.03 * (x1 - x0);
  x0 -= pad;
  x1 += pad;
  dmax *= 1.08;
  ColourScale rho_scale;
  rho_scale.log = !chargeability;
  if (o.has_range && !chargeability) { rlo = std::log10(o.range_lo); rhi = std::log10(o.range_hi); }
  if (!(rlo <= rhi)) { rlo = 0; rhi = 1; }
  if (rlo == rhi) {
    double d = chargeability ? (rlo == 0 ? 1 : 0.1 * std::abs(rlo)) : std::log10(2.0);
    rlo -= d;
    rhi += d;
  }
  rho_scale.lo = rlo;
  rho_scale.hi = rhi;
  ColourScale misfit_scale;
  misfit_scale.log = false;
  misfit_scale.diverging = true;
  misfit_scale.lo = -emax;
  misfit_scale.hi = emax;
  // The scale pointer refers to the two local scales above, which outlive the panels. The id ends
  // up in the group and colour bar names, so it must differ between the panels of a picture.
  struct Panel {
    const char* id;
    std::string label, bar;
    const ColourScale* scale;
    double PseudoPoint::*field;
  };
  std::vector<Panel> panels;
  if (observed && chargeability) {
    panels.push_back({"-observed", "Observed apparent chargeability", "mV/V", &rho_scale, &PseudoPoint::observed});
    panels.push_back({"-calculated", "Calculated apparent chargeability", "mV/V", &rho_scale, &PseudoPoint::calculated});
    panels.push_back({"-misfit", "Normalised misfit (calculated - observed) / error", "misfit", &misfit_scale,
                      &PseudoPoint::misfit});
  } else if (chargeability) {
    panels.push_back({"-calculated", "Calculated apparent chargeability", "mV/V", &rho_scale, &PseudoPoint::calculated});
  } else if (observed) {
    panels.push_back({"-observed", "Observed apparent resistivity", "ohm-m", &rho_scale, &PseudoPoint::observed});
    panels.push_back({"-calculated", "Calculated apparent resistivity", "ohm-m", &rho_scale, &PseudoPoint::calculated});
    panels.push_back({"-misfit", "Normalised misfit (calculated - observed) x weight", "misfit", &misfit_scale,
                      &PseudoPoint::misfit});
  } else {
    panels.push_back({"-calculated", "Calculated apparent resistivity", "ohm-m", &rho_scale, &PseudoPoint::calculated});
  }
  double width = o.width;
  double pw = width - margin_left - margin_right;
  // Starts from the true proportions times the exaggeration, then keeps the panel between 120 px
  // and 0.32 of the width. At width 1000, pw is 790; 100 m across and 20 m down give 158 px.
  double ph = std::max(120.0, std::min(0.32 * width, pw * dmax / (x1 - x0) * std::max(1.0, o.exaggeration)));
  double gap = 58;
  // There is one gap fewer than there are panels, hence the subtraction. Three panels of 158 px
  // give 72 + 3 * 216 - 58 + 62 = 724.
  double height = o.height > 0 ? o.height : margin_top + 14 + panels.size() * (ph + gap) - gap + margin_bottom;
  // A requested height is shared out instead: 600 px with three panels leaves 350 px, or 117 each.
  // The floor of 60 px takes precedence over fitting the page.
  if (o.height > 0) ph = std::max(60.0, (o.height - margin_top - 14 - margin_bottom - gap * (panels.size() - 1)) / panels.size());
  SvgDocument svg(width, height);
  // dot size: about the spacing of neighbouring readings across, 2 to 6 px
  std::vector<double> xs;
  for (const PseudoPoint& q : points)
    if (std::isfinite(q.x)) xs.push_back(q.x);
  std::sort(xs.begin(), xs.end());
  double step = 1e300;
  // Readings at practically the same position are ignored, or the smallest step would be close to
  // zero. If all coincide, step stays huge and the radius ends at its limit of 6.
  for (size_t k = 1; k < xs.size(); ++k)
    if (xs[k] - xs[k - 1] > 1e-9 * (x1 - x0)) step = std::min(step, xs[k] - xs[k - 1]);
  // Half the smallest step, so neighbouring dots just touch: 1 m at 7.9 px per m gives a radius of
  // 3.95.
  double radius = std::max(2.0, std::min(6.0, 0.5 * step * pw / (x1 - x0)));
  for (size_t k = 0; k < panels.size(); ++k) {
    const Panel& pn = panels[k];
    Frame f{margin_left, margin_top + 14 + k * (ph + gap), pw, ph};
    AxisMap xm{x0, x1, f.left, f.left + f.w, false};
    // Depth 0 is mapped to the top edge, so the axis runs downwards.
    AxisMap dm{0, dmax, f.top, f.top + f.h, false};
    svg.body << "<g id=\"pseudo" << pn.id << "\">\n";
    for (const PseudoPoint& q : points) {
      if (!std::isfinite(q.x) || !std::isfinite(q.depth)) continue;
      double v = q.*(pn.field);
      // A reading that has a place but no usable value is still drawn, as a grey dot.
      std::string colour = pn.scale->colour(v);
      svg.circle(xm.to_pixel(q.x), dm.to_pixel(q.depth), radius, colour, colour);
    }
    svg.body << "</g>\n";
    draw_frame(svg, f);
    double size = std::min(13.0, 13.0 * (width - f.left - 10) / std::max(1.0, text_width(pn.label, 13, false)));
    svg.text(f.left + 6, f.top - 6, pn.label, "start", size, std::string("class=\"panel-title\""));
    // The panels share the same extent across, so only the lowest one names the axis.
    draw_axis(svg, xm, 'b', f.top + f.h, k + 1 == panels.size() ? "Distance x (m)" : "", 36);
    draw_axis(svg, dm, 'l', f.left, "Pseudo-depth (m)", 55);
    draw_colour_bar(svg, *pn.scale, pn.bar, f.left + f.w + 22, f.top, f.h, pn.id);
  }
  draw_titles(svg, title, subtitle);
  // The text from the caller comes first and the count is appended without a separator, so the
  // caller's note has to end with a space.
  std::string n = note;
  if (num_placed < (int)points.size())
    n += std::to_string(points.size() - num_placed) + " reading(s) without a place (an electrode not in electrodes.vtk) not shown. ";
  if (!n.empty()) draw_note(svg, n);
  return svg.finish();
}
