// Pieces that several pictures share: the colour scale of values, the
// colour bar beside a panel, panel frames, the title lines and the note
// along the bottom edge. Coordinates are SVG pixels (origin top left).
#pragma once
#include <string>

#include "svg_figure.h"

struct ColourScale {
  bool log = true;
  bool diverging = false;
  double lo = 0, hi = 1;  // in scale units: log10 of the value when log
  double position(double value) const;     // 0..1, NaN when the value has no colour
  std::string colour(double value) const;  // grey when the value has no colour
};

struct Frame {
  double left, top, w, h;
};

void draw_frame(SvgDocument& svg, const Frame& f);
// A vertical bar of the scale's colours, 20 px wide at (x, y) and h high,
// its ticks and labels to the right and the title turned along it. `id`
// tells the bars of one picture apart ("colour-bar" + id).
void draw_colour_bar(SvgDocument& svg, const ColourScale& c, const std::string& title, double x, double y, double h,
                     const std::string& id = "");
void draw_titles(SvgDocument& svg, const std::string& title, const std::string& subtitle);
void draw_note(SvgDocument& svg, const std::string& note);
