// Pictures of an import's readings, drawn before any inversion.
//   raw_pseudo.svg: panels one above the other, all on one x axis (the
//   extent of the readings placed): one per array family of the surface
//   readings kept, each reading a dot at the mean x of its electrodes and at
//   its median depth of investigation, coloured by apparent resistivity on
//   one log scale for every panel (a colour bar beside each); then the
//   dropped readings at their places, coloured by the importer's cause, with
//   a legend of the causes and their counts under the panel.
//   raw_crosshole.svg: readings with an electrode in a borehole; apparent
//   resistivity against reading number (kept and dropped), and the readings
//   kept at the mean position of their electrodes in the x-elevation plane
//   at true scale, with the electrodes.
// Values that cannot be drawn (no positive apparent resistivity, no place)
// are left out and counted in the note along the bottom edge.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <map>

#include "picture_parts.h"
#include "raw_readings.h"
#include "svg_figure.h"

namespace {

const double margin_left = 75, margin_right = 135, margin_top = 58, margin_bottom = 62, panel_gap = 58;
const char* kept_colour = "#1f77b4";
const char* dropped_colour = "#ff7f0e";

// The importer's causes in the order of the legend, each with its colour;
// a word not in the list is "other".
struct Cause {
  const char* word;
  const char* colour;
};
const Cause causes[] = {{"invalid", "#7f7f7f"},          {"zero_current", "#8c564b"},
                        {"repeated_electrode", "#bcbd22"}, {"remote", "#17becf"},
                        {"no_positive_rhoa", "#d62728"},  {"reciprocal_error", "#ff7f0e"},
                        {"stack_deviation", "#9467bd"},   {"geometric_factor", "#e377c2"},
                        {"low_current", "#2ca02c"},       {"listed", "#1f77b4"},
                        {"out_of_range", "#000000"},      {"other", "#aec7e8"}};
const int num_causes = sizeof causes / sizeof causes[0];

int cause_index(const std::string& word) {
  for (int k = 0; k < num_causes - 1; ++k)
    if (word == causes[k].word) return k;
  return num_causes - 1;
}

bool positive(double v) { return std::isfinite(v) && v > 0; }

std::string count_text(int n, const std::string& what) { return std::to_string(n) + " " + what; }

ColourScale rho_scale(double lo10, double hi10, const PictureOptions& o) {
  ColourScale c;
  c.log = true;
  if (o.has_range && o.range_lo > 0) {
    lo10 = std::log10(o.range_lo);
    hi10 = std::log10(o.range_hi);
  }
  if (!(lo10 <= hi10)) lo10 = 0, hi10 = 1;
  if (lo10 == hi10) lo10 -= std::log10(2.0), hi10 += std::log10(2.0);
  c.lo = lo10;
  c.hi = hi10;
  return c;
}

// Dot radius: about half the smallest step between the x of neighbouring
// readings, 2 to 6 px.
double dot_radius(std::vector<double> xs, double x0, double x1, double pw) {
  std::sort(xs.begin(), xs.end());
  double step = 1e300;
  for (size_t k = 1; k < xs.size(); ++k)
    if (xs[k] - xs[k - 1] > 1e-9 * (x1 - x0)) step = std::min(step, xs[k] - xs[k - 1]);
  return std::max(2.0, std::min(6.0, 0.5 * step * pw / (x1 - x0)));
}

// The notes of a picture as one line along its bottom edge.
void draw_notes(SvgDocument& svg, const std::vector<std::string>& notes) {
  std::string text;
  for (const std::string& n : notes) text += (text.empty() ? "" : "; ") + n;
  if (!text.empty()) draw_note(svg, text + ".");
}

void panel_title(SvgDocument& svg, const Frame& f, const std::string& label) {
  double size = std::min(13.0, 13.0 * (svg.width - f.left - 10) / std::max(1.0, text_width(label, 13, false)));
  svg.text(f.left + 6, f.top - 6, label, "start", size, "class=\"panel-title\"");
}

std::string pseudo_picture(const std::vector<RawReading>& rs, const std::vector<PlacedReading>& ps,
                           const std::string& title, const std::string& subtitle, const PictureOptions& o,
                           std::vector<std::string>& notes) {
  const ArrayFamily order[] = {ArrayFamily::wenner,     ArrayFamily::schlumberger, ArrayFamily::dipole_dipole,
                               ArrayFamily::pole_dipole, ArrayFamily::pole_pole,   ArrayFamily::other};
  // 1. what each panel holds, the extent and the colour range
  std::map<ArrayFamily, std::vector<size_t>> kept;
  std::vector<size_t> dropped;
  std::vector<int> num_by_cause(num_causes, 0);
  int num_no_value = 0;
  double x0 = 1e300, x1 = -1e300, lo10 = 1e300, hi10 = -1e300;
  std::vector<double> xs;
  int num_dropped_unplaced = 0;
  for (size_t i = 0; i < rs.size(); ++i) {
    const PlacedReading& p = ps[i];
    if (p.family == ArrayFamily::borehole) continue;
    if (p.family == ArrayFamily::none) {
      // in the legend's counts, without a place
      if (!rs[i].kept) ++num_by_cause[cause_index(rs[i].cause)], ++num_dropped_unplaced;
      continue;
    }
    if (rs[i].kept) {
      if (!positive(rs[i].rhoa)) {
        ++num_no_value;
        continue;
      }
      kept[p.family].push_back(i);
      lo10 = std::min(lo10, std::log10(rs[i].rhoa));
      hi10 = std::max(hi10, std::log10(rs[i].rhoa));
    } else {
      dropped.push_back(i);
      ++num_by_cause[cause_index(rs[i].cause)];
    }
    x0 = std::min(x0, p.x);
    x1 = std::max(x1, p.x);
    xs.push_back(p.x);
  }
  if (num_no_value > 0)
    notes.push_back(count_text(num_no_value, "kept reading(s) without a positive apparent resistivity not shown"));
  struct Panel {
    std::string id, label;
    std::vector<size_t> readings;
    bool dropped;
    double dmax = 0, h = 0;
  };
  std::vector<Panel> panels;
  for (ArrayFamily f : order) {
    auto it = kept.find(f);
    if (it == kept.end()) continue;
    std::string id = family_label(f);
    std::transform(id.begin(), id.end(), id.begin(), [](char c) { return c == ' ' ? '-' : (char)std::tolower(c); });
    panels.push_back({"-" + id, std::string(family_label(f)) + ": " + count_text(it->second.size(), "reading(s) kept"),
                      it->second, false});
  }
  if (!dropped.empty()) {
    std::string label = count_text(dropped.size() + num_dropped_unplaced, "reading(s) dropped by the importer, by cause");
    if (num_dropped_unplaced > 0) label += " (" + std::to_string(num_dropped_unplaced) + " without a place not shown)";
    panels.push_back({"-dropped", label, dropped, true});
  }
  if (panels.empty()) return "";
  if (!(x1 > x0)) x0 -= 1, x1 += 1;
  double pad = 0.03 * (x1 - x0);
  x0 -= pad;
  x1 += pad;
  ColourScale scale = rho_scale(lo10, hi10, o);
  // 2. layout: panel heights from their depth at the scale of the x axis
  double width = o.width, pw = width - margin_left - margin_right;
  for (Panel& pn : panels) {
    for (size_t i : pn.readings) pn.dmax = std::max(pn.dmax, ps[i].depth);
    pn.dmax *= 1.08;
    if (!(pn.dmax > 0)) pn.dmax = 1;
    pn.h = std::max(90.0, std::min(0.32 * width, pw * pn.dmax / (x1 - x0) * o.exaggeration));
  }
  // legend of the causes under the dropped panel, in rows
  struct Item {
    int cause;
    std::string text;
    double x, row;
  };
  std::vector<Item> legend;
  double lx = margin_left, row = 0;
  for (int k = 0; k < num_causes; ++k) {
    if (num_by_cause[k] == 0) continue;
    std::string text = std::string(causes[k].word) + " (" + std::to_string(num_by_cause[k]) + ")";
    double w = 16 + text_width(text, 11, false) + 18;
    if (lx + w > width - 10 && lx > margin_left) lx = margin_left, row += 1;
    legend.push_back({k, text, lx, row});
    lx += w;
  }
  double legend_h = legend.empty() ? 0 : 40 + 18 * row;
  double fixed = margin_top + 14 + panel_gap * (panels.size() - 1) + legend_h + margin_bottom;
  double sum_h = 0;
  for (const Panel& pn : panels) sum_h += pn.h;
  if (o.height > 0) {
    double f = std::max(0.0, o.height - fixed) / sum_h;
    for (Panel& pn : panels) pn.h = std::max(50.0, pn.h * f);
    sum_h = 0;
    for (const Panel& pn : panels) sum_h += pn.h;
  }
  // one colour bar beside the panels of the readings kept, at least 160 px
  double kept_span = 0;
  for (size_t k = 0; k < panels.size(); ++k)
    if (!panels[k].dropped) kept_span += (k ? panel_gap : 0) + panels[k].h;
  double bar_h = std::max(160.0, kept_span);
  // a height asked for (--size WxH) that cannot hold the panels grows to what they need
  double height = std::max({o.height, fixed + sum_h, margin_top + 14 + bar_h + margin_bottom});
  SvgDocument svg(width, height);
  double radius = dot_radius(xs, x0, x1, pw);
  // 3. panels
  double top = margin_top + 14;
  for (size_t k = 0; k < panels.size(); ++k) {
    const Panel& pn = panels[k];
    Frame f{margin_left, top, pw, pn.h};
    AxisMap xm{x0, x1, f.left, f.left + f.w, false};
    AxisMap dm{0, pn.dmax, f.top, f.top + f.h, false};
    svg.body << "<g id=\"raw" << pn.id << "\">\n";
    for (size_t i : pn.readings) {
      std::string colour = pn.dropped ? causes[cause_index(rs[i].cause)].colour : scale.colour(rs[i].rhoa);
      svg.circle(xm.to_pixel(ps[i].x), dm.to_pixel(ps[i].depth), radius, colour, pn.dropped ? "#000000" : colour);
    }
    svg.body << "</g>\n";
    draw_frame(svg, f);
    panel_title(svg, f, pn.label);
    bool last = k + 1 == panels.size();
    draw_axis(svg, xm, 'b', f.top + f.h, last || panels[k + 1].dropped ? "Distance x (m)" : "", 36);
    draw_axis(svg, dm, 'l', f.left, "Pseudo-depth (m)", 55);
    if (k == 0 && !pn.dropped)
      draw_colour_bar(svg, scale, "Apparent resistivity (ohm-m)", f.left + f.w + 22, f.top, bar_h, "-raw");
    top += pn.h + panel_gap;
  }
  if (!legend.empty()) {
    double ly = top - panel_gap + 52;
    svg.body << "<g id=\"cause-legend\">\n";
    for (const Item& it : legend) {
      svg.circle(it.x + 5, ly + 18 * it.row - 4, 4, causes[it.cause].colour, "#000000");
      svg.text(it.x + 14, ly + 18 * it.row, it.text, "start", 11, "class=\"cause\"");
    }
    svg.body << "</g>\n";
  }
  draw_titles(svg, title, subtitle);
  draw_notes(svg, notes);
  return svg.finish();
}

std::string crosshole_picture(const std::vector<RawReading>& rs, const std::vector<PlacedReading>& ps,
                              const std::string& title, const std::string& subtitle, const PictureOptions& o,
                              std::vector<std::string>& notes) {
  // 1. the readings, their numbers, values and elevations
  std::vector<size_t> all;
  int num_no_value = 0, num_kept = 0;
  double n0 = 1e300, n1 = -1e300, v0 = 1e300, v1 = -1e300, k0 = 1e300, k1 = -1e300, z0 = 1e300, z1 = -1e300;
  for (size_t i = 0; i < rs.size(); ++i) {
    if (ps[i].family != ArrayFamily::borehole) continue;
    if (!positive(rs[i].rhoa)) {
      ++num_no_value;
      continue;
    }
    all.push_back(i);
    n0 = std::min(n0, (double)rs[i].number);
    n1 = std::max(n1, (double)rs[i].number);
    v0 = std::min(v0, rs[i].rhoa);
    v1 = std::max(v1, rs[i].rhoa);
    if (!rs[i].kept) continue;
    ++num_kept;
    k0 = std::min(k0, std::log10(rs[i].rhoa));
    k1 = std::max(k1, std::log10(rs[i].rhoa));
    for (double z : {ps[i].z_current, ps[i].z_potential}) {
      z0 = std::min(z0, z);
      z1 = std::max(z1, z);
    }
  }
  if (num_no_value > 0)
    notes.push_back(count_text(num_no_value, "borehole reading(s) without a positive apparent resistivity not shown"));
  if (all.empty()) return "";
  // 2. layout: the readings by number on top; below, a square panel with
  // the elevation of the current pair's centre across (falling to the
  // right) and of the potential pair's centre down, so that the shallow
  // readings sit at the top left and readings with both pairs at one depth
  // on the diagonal
  double width = o.width, pw = width - margin_left - margin_right;
  double h1 = std::max(160.0, std::round(0.3 * width));
  bool within = false, across = false;
  for (size_t i : all)
    if (rs[i].kept) (ps[i].pairs_across ? across : within) = true;
  // two panels side by side while each keeps 200 px, else one below the other
  double side = std::min(pw, std::max(200.0, 0.6 * width));
  bool two = within && across, stacked = two && (pw - 75) / 2 < 200;
  if (two && !stacked) side = std::min(side, (pw - 75) / 2);
  int rows = stacked ? 2 : 1;
  if (o.height > 0)
    side = std::max(120.0, std::min(side, (o.height - margin_top - 14 - h1 - rows * panel_gap - margin_bottom - 20) / rows));
  double bar_h = std::max(160.0, side);
  double height = std::max(o.height, margin_top + 14 + h1 + panel_gap + (rows - 1) * (side + panel_gap) + bar_h +
                                         margin_bottom + 20);
  SvgDocument svg(width, height);
  // 3. apparent resistivity by reading number
  Frame f1{margin_left, margin_top + 14, pw, h1};
  double pad = n1 > n0 ? 0.02 * (n1 - n0) : 1;
  AxisMap nm{n0 - pad, n1 + pad, f1.left, f1.left + f1.w, false};
  nm.integer = true;
  double lv0 = std::log10(v0), lv1 = std::log10(v1), vpad = lv1 > lv0 ? 0.05 * (lv1 - lv0) : 0.3;
  AxisMap vm{lv0 - vpad, lv1 + vpad, f1.top + f1.h, f1.top, true};
  svg.body << "<g id=\"raw-by-number\">\n";
  for (size_t i : all)
    svg.circle(nm.to_pixel(rs[i].number), vm.to_pixel(rs[i].rhoa), 2.2, rs[i].kept ? kept_colour : dropped_colour, "none");
  svg.body << "</g>\n";
  draw_frame(svg, f1);
  panel_title(svg, f1,
              "Apparent resistivity by reading number: " + count_text(num_kept, "kept (blue), ") +
                  count_text((int)all.size() - num_kept, "dropped (orange)"));
  draw_axis(svg, nm, 'b', f1.top + f1.h, "Reading number in the field file", 36);
  draw_axis(svg, vm, 'l', f1.left, "Apparent resistivity (ohm-m)", 58);
  if (num_kept == 0) {
    draw_titles(svg, title, subtitle);
    draw_notes(svg, notes);
    return svg.finish();
  }
  // 4. the readings kept by the elevations of their pairs: one panel for
  // the readings whose pairs each lie in one borehole, one beside it for
  // those with a pair across two (their centres fall between the holes'
  // electrodes, and would hide the others)
  double zpad = z1 > z0 ? 0.05 * (z1 - z0) : 0.5;
  ColourScale scale = rho_scale(k0, k1, o);
  double side2 = side;
  int num_hidden = 0;
  double left = margin_left, top = f1.top + f1.h + panel_gap;
  for (int across_pass = 0; across_pass < 2; ++across_pass) {
    if (!(across_pass ? across : within)) continue;
    Frame f2{left, top, side2, side2};
    if (stacked) top += side2 + panel_gap;
    else left += side2 + 75;
    AxisMap cm{z0 - zpad, z1 + zpad, f2.left + f2.w, f2.left, false};
    AxisMap pm{z0 - zpad, z1 + zpad, f2.top + f2.h, f2.top, false};
    std::vector<double> zs;
    for (size_t i : all)
      if (rs[i].kept && ps[i].pairs_across == (across_pass == 1)) zs.push_back(ps[i].z_current);
    double radius = dot_radius(zs, cm.lo, cm.hi, side2);
    std::map<std::pair<double, double>, int> shared;  // readings per drawn place (half pixels)
    svg.line(cm.to_pixel(z1 + zpad), pm.to_pixel(z1 + zpad), cm.to_pixel(z0 - zpad), pm.to_pixel(z0 - zpad), "#bdbdbd",
             1, "stroke-dasharray=\"6,4\"");
    svg.body << "<g id=\"raw-crosshole" << (across_pass ? "-across" : "") << "\">\n";
    for (size_t i : all) {
      if (!rs[i].kept || ps[i].pairs_across != (across_pass == 1)) continue;
      std::string colour = scale.colour(rs[i].rhoa);
      double cx = cm.to_pixel(ps[i].z_current), cy = pm.to_pixel(ps[i].z_potential);
      ++shared[{std::round(cx * 2), std::round(cy * 2)}];
      svg.circle(cx, cy, radius, colour, colour);
    }
    svg.body << "</g>\n";
    for (const auto& s : shared) num_hidden += s.second - 1;
    draw_frame(svg, f2);
    panel_title(svg, f2, across_pass ? "Kept, a pair across two boreholes"
                                     : within && across ? "Kept, each pair in one borehole"
                                                        : "Readings kept, by the elevations of the centres of their pairs");
    draw_axis(svg, cm, 'b', f2.top + f2.h, "Elevation of the current pair's centre (m)", 36);
    draw_axis(svg, pm, 'l', f2.left, "Elevation of the potential pair's centre (m)", 55);
    if (across_pass == 1 || !across)
      draw_colour_bar(svg, scale, "Apparent resistivity (ohm-m)", f2.left + f2.w + 22, f2.top, bar_h);
  }
  draw_titles(svg, title, subtitle);
  if (num_hidden > 0)
    notes.push_back(count_text(num_hidden, "kept borehole reading(s) drawn at the place of another (the last drawn shows)"));
  draw_notes(svg, notes);
  return svg.finish();
}

}  // namespace

RawPictures draw_raw_readings(const std::vector<RawReading>& rs, const std::string& title, const std::string& source,
                              const PictureOptions& o) {
  RawPictures out;
  std::vector<PlacedReading> ps = place_readings(rs);
  int num_kept = 0, num_unplaced = 0, num_unplaced_kept = 0, num_surface = 0, num_borehole = 0;
  for (size_t i = 0; i < rs.size(); ++i) {
    num_kept += rs[i].kept;
    if (ps[i].family == ArrayFamily::none) {
      ++num_unplaced;
      num_unplaced_kept += rs[i].kept;
    } else if (ps[i].family == ArrayFamily::borehole) {
      ++num_borehole;
    } else {
      ++num_surface;
    }
  }
  std::string counts = std::to_string(rs.size()) + " readings, " + std::to_string(num_kept) + " kept";
  if (num_unplaced > 0)
    out.notes.push_back(count_text(num_unplaced, "reading(s) without a place in a picture (") +
                        std::to_string(num_unplaced_kept) +
                        " kept): a remote or repeated electrode, electrodes at one place, or a position that is not a number");
  size_t common = out.notes.size();
  // each picture with the common notes and its own
  auto add = [&](const std::string& name, const std::string& svg, const std::vector<std::string>& notes) {
    for (size_t k = common; k < notes.size(); ++k) out.notes.push_back(name + ": " + notes[k]);
    if (!svg.empty()) out.svgs.push_back({name, svg});
  };
  if (num_surface > 0) {
    std::vector<std::string> notes = out.notes;
    std::string svg = pseudo_picture(rs, ps, title, "Readings of the import, pseudosections by array (" + source +
                                                        "): " + counts, o, notes);
    add("raw_pseudo.svg", svg, notes);
  }
  if (num_borehole > 0) {
    std::vector<std::string> notes = out.notes;
    std::string svg = crosshole_picture(rs, ps, title, "Readings with electrodes in boreholes (" + source + "): " +
                                                           std::to_string(num_borehole) + " of " + counts, o, notes);
    add("raw_crosshole.svg", svg, notes);
  }
  return out;
}
