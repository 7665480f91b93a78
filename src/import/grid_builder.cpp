// The grid of an imported survey (mesh type 4: node rows at depths below a
// per-column topography).
//
// Columns: one node column on every electrode position, each interval
// between neighbouring positions divided into equal cells (refine + 1 per
// median electrode spacing, scaled by the interval's length), then padding
// columns on both sides whose widths grow by 1.5 outwards until they reach
// `padding` line lengths beyond the outer electrodes.
//
// Electrodes at (about) the same x share a column: the highest of them is
// on the surface, the others are buried (a borehole) and get node rows at
// their depths. The surface between surface electrodes is interpolated
// linearly and continued beyond the outer ones with the trend of the
// outer tenth of the line.
//
// Rows: the first cell is 1.5 column cells thick; cells grow by 10 % per
// row down to a third of the line length (deeper than any reading looks)
// and then by 40 % per row to `padding` line lengths below the surface.
//
// Parameters: explicit patches that cover every element, padding included:
// one patch per electrode interval across (three padding columns to a
// patch), and rows grouped into layers at least half an electrode spacing
// and a fifth of their depth thick.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "common/run_settings.h"
#include "formats.h"
#include "import.h"
#include "mesh/mesh.h"
#include "pseudo_depth.h"

namespace {

const double pad_growth = 1.5, shallow_growth = 1.10, deep_growth = 1.40;

// Thickness of the first row in column cells. The bilinear cells err low
// on a point source, the more so the thinner the rows against the
// columns: at 4 cells per spacing the largest error on uniform ground is
// 3.5 % with rows half a cell thick, 0.95 % with 1.5 cells, and beyond
// about 1.7 the error turns high at the shortest spreads. 1.5 keeps every
// reading on the low side at every refinement.
const double first_row = 1.5;
// With electrodes in boreholes the sources lie inside the grid, where
// square cells do best: on a crosshole panel (two boreholes 8 m apart, 24
// electrodes 1 m apart in each, dipole-dipole and pole-pole pairs across
// and Wenner along the holes) the largest error on uniform ground at 6
// cells per spacing is 1.03 % with rows one cell thick, 1.35 % with 1.25
// and 2.3 % with 1.5 cells.
const double borehole_row = 1.0;

std::string fmt_m(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.4g", v);
  return buf;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

// Slope of the least-squares line through the surface positions k0..k1.
double end_slope(const std::vector<double>& sx, const std::vector<double>& sz, size_t k0, size_t k1) {
  double mx = 0, mz = 0;
  for (size_t k = k0; k <= k1; ++k) {
    mx += sx[k];
    mz += sz[k];
  }
  mx /= k1 - k0 + 1;
  mz /= k1 - k0 + 1;
  double sxx = 0, sxz = 0;
  for (size_t k = k0; k <= k1; ++k) {
    sxx += (sx[k] - mx) * (sx[k] - mx);
    sxz += (sx[k] - mx) * (sz[k] - mz);
  }
  return sxx > 0 ? sxz / sxx : 0.0;
}

// Surface elevation at x from the surface electrodes (sx increasing):
// linear between them, and beyond the outer ones continued with the trend
// of the outer tenth of the line (at least two positions), so that a line
// on a plane slope lies on a plane.
double surface_at(const std::vector<double>& sx, const std::vector<double>& sz, double x) {
  size_t n = sx.size(), m = std::max<size_t>(2, n / 10);
  if (x <= sx.front()) return sz.front() + end_slope(sx, sz, 0, std::min(m, n) - 1) * (x - sx.front());
  if (x >= sx.back()) return sz.back() + end_slope(sx, sz, n - std::min(m, n), n - 1) * (x - sx.back());
  size_t k = std::upper_bound(sx.begin(), sx.end(), x) - sx.begin();
  double t = (x - sx[k - 1]) / (sx[k] - sx[k - 1]);
  return sz[k - 1] + t * (sz[k] - sz[k - 1]);
}

}  // namespace

// Measured on uniform ground (100 ohm-m), the bedrock and hillslope
// layouts laid flat (their Wenner, Schlumberger and dipole-dipole
// readings, 5 m and 1 m spacing, padding 3 line lengths): the largest error
// of an apparent resistivity, in %, for 1..8 cells per electrode spacing
// (refine 0..7), rounded up (a plane slope of 15 % gave 0.556 % at 6
// cells). Without singularity removal nearly every reading comes
// out low (the highest 0.14 % high), and the error falls more slowly than
// the square of the cell size beyond 5 cells; with it, 0.21 % at any of
// these counts.
static const double error_plain[8] = {41, 2.5, 1.4, 0.97, 0.72, 0.57, 0.46, 0.39};
static const double error_singular = 0.21;
// The crosshole panel above, rows one cell thick (refine 0..7), rounded up.
static const double error_borehole[8] = {33, 4.8, 2.6, 1.5, 1.2, 1.1, 1.0, 1.0};

// Inverted sections of the two field lines are the harder case. Computing
// the data of the final model again on its grid with every cell split
// 2 x 2 changed the largest apparent resistivity by 0.54 % (bedrock, 5
// cells per spacing) and 0.57 % (hillslope, 6 cells), against 2.5 % and
// 2.0 % with the first row a third as thick. Hence 6 cells per spacing,
// and fewer (not below 4) where the split grid would exceed tovik's
// capacities, so that a section can always be checked that way; with
// singularity removal at the electrodes (forward runs on plane ground),
// 4 cells.
int default_refine(bool singular) { return singular ? 3 : 5; }

double expected_error_percent(int refine, bool singular, bool boreholes) {
  if (boreholes) return error_borehole[std::max(0, std::min(refine, 7))];
  if (singular) return error_singular;
  if (refine < 0) refine = 0;
  if (refine > 7) return error_plain[7];  // not measured finer: no better claimed
  return error_plain[refine];
}

bool is_plane(const std::vector<double>& x, const std::vector<double>& z) {
  // the line through the leftmost and the rightmost electrode, and the
  // largest distance of any electrode from it, against the shortest spacing
  size_t lo = 0, hi = 0;
  for (size_t k = 1; k < x.size(); ++k) {
    if (x[k] < x[lo]) lo = k;
    if (x[k] > x[hi]) hi = k;
  }
  if (!(x[hi] > x[lo])) return false;
  std::vector<double> xs(x);
  std::sort(xs.begin(), xs.end());
  double shortest = x[hi] - x[lo];
  for (size_t k = 1; k < xs.size(); ++k)
    if (xs[k] > xs[k - 1]) shortest = std::min(shortest, xs[k] - xs[k - 1]);
  double slope = (z[hi] - z[lo]) / (x[hi] - x[lo]), norm = std::sqrt(1 + slope * slope);
  for (size_t k = 0; k < x.size(); ++k)
    if (std::fabs(z[k] - (z[lo] + slope * (x[k] - x[lo]))) / norm > 1e-4 * shortest) return false;
  return true;
}

bool is_flat(const std::vector<double>& z) {
  for (double v : z)
    if (v != z.front()) return false;
  return true;
}

void line_positions(const FieldFile& f, std::vector<double>& x, std::vector<double>& z, std::string& note) {
  x.clear();
  z.clear();
  double ylo = 1e300, yhi = -1e300, xlo = 1e300, xhi = -1e300;
  for (const FieldElectrode& e : f.electrodes) {
    ylo = std::min(ylo, e.y);
    yhi = std::max(yhi, e.y);
    xlo = std::min(xlo, e.x);
    xhi = std::max(xhi, e.x);
  }
  bool straight = yhi - ylo <= 1e-6 * std::max(1.0, xhi - xlo);
  if (straight) {
    for (const FieldElectrode& e : f.electrodes) {
      x.push_back(e.x);
      z.push_back(e.z);
    }
    note = "";
    return;
  }
  // x and y both vary: distance along the line from the first to the last
  // electrode, by projection (the line is taken as straight).
  const FieldElectrode& a = f.electrodes.front();
  const FieldElectrode& b = f.electrodes.back();
  double dx = b.x - a.x, dy = b.y - a.y, len = std::sqrt(dx * dx + dy * dy);
  if (!(len > 0)) throw ImportError(f.path + ": the first and last electrodes are at the same x y: the line direction is unknown");
  double off = 0;
  for (const FieldElectrode& e : f.electrodes) {
    x.push_back(((e.x - a.x) * dx + (e.y - a.y) * dy) / len);
    z.push_back(e.z);
    off = std::max(off, std::fabs(((e.x - a.x) * dy - (e.y - a.y) * dx) / len));
  }
  char buf[200];
  std::snprintf(buf, sizeof buf, "x and y both vary: x is the distance along the line from electrode 1 (largest offset from the line %.3g m)", off);
  note = buf;
}

static Grid build_grid_refined(const std::vector<double>& x, const std::vector<double>& z, const GridChoice& choice);

// A grid with every cell split 2 x 2 (node columns 2 nx - 1, rows
// 2 ny - 1) within tovik's capacities.
static bool split_grid_fits(const Grid& g) {
  long nx = 2 * (long)g.xgrid.size() - 1, ny = 2 * (long)g.ygrid.size() - 1;
  return nx <= mnumnp_x && ny <= mnumnp_y && nx * ny <= mnumnp && (nx - 1) * (ny - 1) <= mnumel;
}

// The default refinement is the measured one when the grid split 2 x 2
// fits tovik's capacities; else the largest down to 3 for which it does;
// else (a line too long for that check even at 4 cells) the largest up to
// the measured one for which the grid itself fits. With singularity
// removal, the largest that fits.
Grid build_grid(const std::vector<double>& x, const std::vector<double>& z, const GridChoice& choice) {
  if (choice.refine >= 0) {
    Grid g = build_grid_refined(x, z, choice);
    g.room_for_check = split_grid_fits(g);
    return g;
  }
  GridChoice c = choice;
  Grid largest;  // the finest grid that fits, without room for the check
  bool have_largest = false;
  for (c.refine = default_refine(choice.singular); c.refine >= 0; --c.refine) {
    try {
      Grid g = build_grid_refined(x, z, c);
      g.room_for_check = split_grid_fits(g);
      if (g.room_for_check || choice.singular) return g;
      if (!have_largest) {
        largest = g;
        have_largest = true;
      }
    } catch (const GridCapacityError&) {
      // too large at this refinement: try fewer cells; any other fault of
      // the survey is the same at every refinement and ends the import
      if (c.refine == 0) throw;
    }
    if (have_largest && c.refine <= 3) return largest;
  }
  return largest;
}

// Elevations where the vertical line at x crosses the polygon's edges,
// increasing (each edge counts with its end of larger x excluded, so a
// vertex on the line counts once).
static std::vector<double> vertical_cuts(const RegionPolygon& r, double x) {
  std::vector<double> c;
  for (size_t k = 0; k + 1 < r.x.size(); ++k) {
    double x1 = r.x[k], z1 = r.z[k], x2 = r.x[k + 1], z2 = r.z[k + 1];
    if ((x1 <= x && x < x2) || (x2 <= x && x < x1)) c.push_back(z1 + (x - x1) * (z2 - z1) / (x2 - x1));
  }
  std::sort(c.begin(), c.end());
  return c;
}

// Splits `cells` element columns into n patches as evenly as possible.
static void split_into_patches(int cells, int n, std::vector<int>& out) {
  n = std::max(1, std::min(n, cells));
  for (int k = 0; k < n; ++k) out.push_back(cells * (k + 1) / n - cells * k / n);
}

static double patch_size(const PatchSize& p, double spacing, double fallback) {
  if (!(p.value > 0)) return fallback;
  return p.of_spacing ? p.value * spacing : p.value;
}

static Grid build_grid_refined(const std::vector<double>& x, const std::vector<double>& z, const GridChoice& choice) {
  Grid g;
  const int ne = (int)x.size();
  if (ne > mnum_electrodes)
    throw ImportError("the file has " + std::to_string(ne) + " electrodes, more than the " +
                      std::to_string(mnum_electrodes) + " tovik takes");
  // 1. distinct electrode positions
  std::vector<double> xs(x);
  std::sort(xs.begin(), xs.end());
  double range = xs.back() - xs.front();
  if (!(range > 0)) throw ImportError("all electrodes are at one x: a line needs electrodes at two positions at least");
  std::vector<double> gaps;
  for (size_t k = 1; k < xs.size(); ++k)
    if (xs[k] - xs[k - 1] > 1e-9 * range) gaps.push_back(xs[k] - xs[k - 1]);
  double median_gap = median(gaps);
  double same = 0.01 * median_gap;  // closer than this: the same column
  std::vector<double> cx;           // column x of each position
  for (double v : xs)
    if (cx.empty() || v - cx.back() > same) cx.push_back(v);
  std::vector<int> position_of(ne);
  for (int e = 0; e < ne; ++e) {
    size_t k = std::upper_bound(cx.begin(), cx.end(), x[e] + same) - cx.begin() - 1;
    position_of[e] = (int)k;
  }
  // 2. the ground surface. From the electrodes: a position with one
  // electrode is a point of the surface line; a position with several (a
  // borehole) has its highest electrode on the surface when that one is
  // not below the line through the others. Without a surface line (fewer
  // than two such positions: a crosshole survey) the surface is level at 0
  // when no electrode lies above 0, else at the highest electrode.
  const size_t np = cx.size();
  std::vector<int> count(np, 0);
  std::vector<double> highest(np, -1e300);
  for (int e = 0; e < ne; ++e) {
    ++count[position_of[e]];
    highest[position_of[e]] = std::max(highest[position_of[e]], z[e]);
  }
  std::vector<double> sx, sz;  // surface points, x increasing
  bool any_hole = false;
  for (size_t k = 0; k < np; ++k)
    if (count[k] > 1) any_hole = true;
  const double zmax = *std::max_element(z.begin(), z.end());
  if (choice.surface == GridChoice::Surface::level) {
    sx = {cx.front(), cx.back()};
    sz = {choice.surface_level, choice.surface_level};
    g.surface_line = false;
  } else if (choice.surface == GridChoice::Surface::file) {
    sx = choice.surface_x;
    sz = choice.surface_z;
    g.surface_line = false;
  } else if (!any_hole) {
    sx = cx;
    sz = highest;
  } else {
    std::vector<double> lx, lz;
    for (size_t k = 0; k < np; ++k)
      if (count[k] == 1) {
        lx.push_back(cx[k]);
        lz.push_back(highest[k]);
      }
    if (lx.size() >= 2) {
      for (size_t k = 0; k < np; ++k) {
        if (count[k] == 1 || highest[k] >= surface_at(lx, lz, cx[k]) - same) {
          sx.push_back(cx[k]);
          sz.push_back(count[k] == 1 ? highest[k] : std::max(highest[k], surface_at(lx, lz, cx[k])));
        }
      }
    } else {
      g.surface_line = false;
      double level = zmax <= 1e-6 * std::max(1.0, range) ? 0.0 : zmax;
      sx = {cx.front(), cx.back()};
      sz = {level, level};
      char buf[200];
      std::snprintf(buf, sizeof buf, "level at %.4g m (no line of electrodes on the surface, and %s; --surface gives another)",
                    level, level == 0 ? "none above 0" : "the highest electrode there");
      g.surface_note = buf;
    }
  }
  if (choice.surface == GridChoice::Surface::level) {
    char buf[120];
    std::snprintf(buf, sizeof buf, "level at %.4g m (--surface)", choice.surface_level);
    g.surface_note = buf;
  } else if (choice.surface == GridChoice::Surface::file) {
    g.surface_note = "from " + choice.surface_file + " (" + std::to_string(sx.size()) + " points, --surface)";
  }
  // a surface file is level beyond its outer points, as --topography is
  Topography given{sx, sz};
  auto ground = [&](double v) {
    return choice.surface == GridChoice::Surface::file ? topography_at(given, v) : surface_at(sx, sz, v);
  };
  // depth of each electrode below the ground (0: on it)
  std::vector<double> buried_depth(ne, 0.0);
  g.num_buried = 0;
  // With water, an electrode may also float on the water surface (a
  // cable on the water, the bottom given by --surface): it sits on the
  // top node of its column; or hang in the water between the surface and
  // the bottom (a streamer): a water node row passes through it (6b).
  // One above the water level is refused with the level (6b).
  const double level = choice.has_water_level ? choice.water_level : zmax;
  std::vector<bool> floating(ne, false);
  std::vector<double> in_water(ne, 0.0);  // depth below the water surface, m (0: not in the water)
  for (int e = 0; e < ne; ++e) {
    double below = ground(cx[position_of[e]]) - z[e];
    if (below < -same && choice.water_rho > 0 && std::fabs(z[e] - level) <= same) {
      floating[e] = true;
      continue;
    }
    if (below < -same && choice.water_rho > 0) {
      if (z[e] < level) in_water[e] = level - z[e];
      continue;
    }
    if (below < -same)
      throw ImportError("electrode " + std::to_string(e + 1) + " lies " + fmt_m(-below) + " m above the ground surface (" +
                        g.surface_note + "): give a surface at or above every electrode");
    if (below > same) {
      buried_depth[e] = below;
      ++g.num_buried;
    }
  }
  // boreholes: spacing along them and the distance between them
  std::vector<double> hole_x, along;
  for (size_t k = 0; k < np; ++k) {
    std::vector<double> d;
    for (int e = 0; e < ne; ++e)
      if (position_of[e] == (int)k && buried_depth[e] > 0) d.push_back(buried_depth[e]);
    if (d.empty()) continue;
    d.push_back(0.0);
    std::sort(d.begin(), d.end());
    g.deepest = std::max(g.deepest, d.back());
    // a lone electrode under the surface (one a little under a bottom
    // from a sounding) is no borehole: its depth says nothing of a spacing
    if (count[k] < 2) continue;
    hole_x.push_back(cx[k]);
    for (size_t j = 1; j < d.size(); ++j)
      if (d[j] - d[j - 1] > same) along.push_back(d[j] - d[j - 1]);
  }
  const bool holes = g.num_buried > 0;
  g.num_boreholes = (int)hole_x.size();
  if (holes) {
    g.borehole_spacing = along.empty() ? median_gap : median(along);
    std::vector<double> between;
    for (size_t k = 1; k < hole_x.size(); ++k) between.push_back(hole_x[k] - hole_x[k - 1]);
    g.borehole_distance = between.empty() ? 0 : median(between);
  }
  // the size the survey spans: its length, and with boreholes their depth
  const double extent = holes ? std::max(range, g.deepest) : range;
  g.min_spacing = 1e300;
  for (size_t k = 1; k < cx.size(); ++k) g.min_spacing = std::min(g.min_spacing, cx[k] - cx[k - 1]);
  g.line_length = range;
  g.refine = choice.refine;
  // 3. node columns: electrodes and the cells between them. With
  // boreholes the cells are as fine along a borehole's electrodes as
  // between neighbouring positions, whichever spacing is shorter.
  const double spacing = holes ? std::min(median_gap, g.borehole_spacing) : median_gap;
  const double cell = spacing / (g.refine + 1);
  // the column count before any column is stored: electrodes far apart
  // against their median spacing (a no-data position) would otherwise
  // ask for millions of columns
  double num_columns = 1;
  for (size_t k = 1; k < cx.size(); ++k) num_columns += std::max(1.0, std::round((cx[k] - cx[k - 1]) / cell));
  if (num_columns > mnumnp_x)
    throw GridCapacityError("the grid needs " + std::to_string((long long)std::min(num_columns, 1e15)) +
                      " node columns between the outer electrodes, more than tovik's " + std::to_string(mnumnp_x) +
                      ": give a smaller --refine (now " + std::to_string(g.refine) + "), or look for a position far "
                      "off the others");
  std::vector<double> inner;
  std::vector<int> column_of_position;
  std::vector<int> cells_of_interval;
  for (size_t k = 0; k < cx.size(); ++k) {
    if (k > 0) {
      double gap = cx[k] - cx[k - 1];
      int cells = std::max(1, (int)std::lround(gap / cell));
      for (int c = 1; c < cells; ++c) inner.push_back(cx[k - 1] + gap * c / cells);
      cells_of_interval.push_back(cells);
    }
    column_of_position.push_back((int)inner.size());
    inner.push_back(cx[k]);
  }
  // 4. padding: widths cell * 1.5, 1.5^2, ... out to padding survey lengths
  std::vector<double> pad;
  double reach = choice.padding * extent, w = cell, sum = 0;
  while (sum < reach) {
    w *= pad_growth;
    sum += w;
    pad.push_back(sum);
  }
  for (size_t k = pad.size(); k-- > 0;) g.xgrid.push_back(cx.front() - pad[k]);
  int first_inner = (int)g.xgrid.size();
  for (double v : inner) g.xgrid.push_back(v);
  for (double v : pad) g.xgrid.push_back(cx.back() + v);
  g.pad_left = g.pad_right = pad.empty() ? 0 : pad.back();
  // 5. topography per column
  for (double v : g.xgrid) g.topo.push_back(ground(v));
  g.flat = true;
  for (double v : g.topo)
    if (v != g.topo[0]) g.flat = false;
  // 5b. fixed regions: a layer along the top of the ground, as thick in
  // each node column as the regions reach down there (a film of a
  // thousandth of a cell where they do not reach, see the water below).
  // Regions that are no such layer (one deeper down, one under another,
  // one that holds a buried electrode) make an inversion's grid a
  // triangle mesh instead, whose fixed elements may lie anywhere; in a
  // forward run every region is a model value.
  const double film = 1e-3 * cell;
  std::vector<double> fixed_layer(g.xgrid.size(), 0.0);
  bool any_fixed = false;
  for (const RegionPolygon& r : choice.regions) any_fixed = any_fixed || r.fixed;
  if (any_fixed) {
    bool layer = true;
    for (size_t i = 0; i < g.xgrid.size() && layer; ++i) {
      int which = -1;
      for (size_t k = 0; k < choice.regions.size() && layer; ++k) {
        const RegionPolygon& r = choice.regions[k];
        if (!r.fixed) continue;
        std::vector<double> c = vertical_cuts(r, g.xgrid[i]);
        if (c.empty()) continue;
        if (which >= 0 || c.size() != 2 || c[1] < g.topo[i] - 0.5 * cell) layer = false;
        which = (int)k;
        fixed_layer[i] = std::max(0.0, g.topo[i] - c[0]);
      }
    }
    // a buried electrode inside the layer or on its base would be a node
    // of its fixed rows: the triangle mesh holds it as any other
    for (int e = 0; e < ne && layer; ++e) {
      double t = fixed_layer[first_inner + column_of_position[position_of[e]]];
      if (t > 0 && buried_depth[e] > 0 && buried_depth[e] < t + same) layer = false;
    }
    if (!layer) {
      std::fill(fixed_layer.begin(), fixed_layer.end(), 0.0);
      g.triangles = !choice.forward;
    }
  }
  double max_layer = *std::max_element(fixed_layer.begin(), fixed_layer.end());
  // buried electrodes below a fixed layer: their depth below its base
  for (int e = 0; e < ne; ++e) {
    double t = fixed_layer[first_inner + column_of_position[position_of[e]]];
    if (t <= 0 || buried_depth[e] <= 0) continue;
    buried_depth[e] -= t;
  }
  for (int e = 0; e < ne; ++e)
    if (buried_depth[e] > 0 && max_layer > 0) {
      double t = fixed_layer[first_inner + column_of_position[position_of[e]]];
      if (t <= 0) buried_depth[e] -= film;
    }
  // 6. rows: shallow growth to a third of the line, then fast to the
  // bottom; with boreholes, rows of one thickness down to a spacing below
  // the deepest electrode first
  std::vector<double> depths = {0.0};
  double dz = (holes ? borehole_row : first_row) * cell, d = 0;
  g.bottom = std::max(choice.padding, 1.0) * extent + g.deepest;
  if (!holes) {
    while (d < g.bottom) {
      d += dz;
      depths.push_back(d);
      dz *= d < range / 3 ? shallow_growth : deep_growth;
    }
  } else {
    const double even_to = g.deepest + g.borehole_spacing;
    while (d < g.bottom) {
      d += dz;
      depths.push_back(d);
      if (d >= even_to) dz *= d < even_to + extent / 3 ? shallow_growth : deep_growth;
    }
  }
  // buried electrodes: a row at each depth below the surface of its column
  // (the rows are common to all columns). A row that holds an electrode
  // stays; an electrode within `same` of such a row takes that row, as
  // electrodes that close in x share a column.
  std::vector<double> pinned;
  for (int e = 0; e < ne; ++e) {
    double b = buried_depth[e];
    if (b <= 0) continue;
    if (b >= g.bottom) throw ImportError("electrode " + std::to_string(e + 1) + " is buried below the grid");
    auto held = std::find_if(pinned.begin(), pinned.end(), [&](double p) { return std::fabs(p - b) <= same; });
    if (held != pinned.end()) {
      buried_depth[e] = *held;
      continue;
    }
    pinned.push_back(b);
    size_t k = std::upper_bound(depths.begin(), depths.end(), b) - depths.begin();
    if (depths[k - 1] == b) continue;
    double local = depths[k] - depths[k - 1];
    auto free_row = [&](size_t r) { return std::find(pinned.begin(), pinned.end(), depths[r]) == pinned.end(); };
    // replace the nearer neighbour when it is within 30 % of the local cell
    if (b - depths[k - 1] < 0.3 * local && k - 1 > 0 && free_row(k - 1)) depths[k - 1] = b;
    else if (depths[k] - b < 0.3 * local && k < depths.size() - 1 && free_row(k)) depths[k] = b;
    else depths.insert(depths.begin() + k, b);
  }
  g.ygrid = depths;
  // 6b. water above the ground: node rows from the water surface down to
  // the ground in every column, as many in each column, of equal
  // thickness within a column. Where the ground reaches the water level
  // (a shore) the water rows keep a film of a thousandth of a cell, which
  // carries no current that the readings could see, so that no cell is
  // flat.
  int water_rows = 0, layer_rows = 0;
  if (choice.water_rho > 0) {
    g.water_rho = choice.water_rho;
    g.water_level = level;
    for (int e = 0; e < ne; ++e)
      if (z[e] > g.water_level + 1e-9 * std::max(1.0, std::fabs(g.water_level)))
        throw ImportError("the water level " + fmt_m(g.water_level) + " m lies below electrode " + std::to_string(e + 1) +
                          " (" + fmt_m(z[e]) + " m): give a --water-level at or above the highest electrode");
    for (size_t i = 0; i < g.xgrid.size(); ++i)
      if (g.xgrid[i] >= cx.front() && g.xgrid[i] <= cx.back())
        g.max_water_depth = std::max(g.max_water_depth, g.water_level - g.topo[i]);
    water_rows = std::max(1, std::min(40, (int)std::ceil(g.max_water_depth / (first_row * cell) - 1e-9)));
  }
  // Electrodes in the water: in each node column that holds some, water
  // node row k (0 = the surface, water_rows = the bottom) is put at each
  // one's depth, k the nearest free row to its share of the water column;
  // the other rows of that column are spread evenly between those, and
  // the columns between neighbouring electrode positions take their rows'
  // shares of the water column linearly in x from the two positions, so
  // that the rows run smoothly along a streamer. shares[i][k] is the depth
  // of row k in node column i as a share of that column's water.
  std::vector<std::vector<double>> shares;
  std::vector<int> water_row_of(ne, 0);
  bool any_in_water = false;
  for (int e = 0; e < ne; ++e) any_in_water = any_in_water || in_water[e] > 0;
  if (any_in_water) {
    std::vector<int> position_column(np);
    for (size_t k = 0; k < np; ++k) position_column[k] = first_inner + column_of_position[k];
    std::vector<std::vector<int>> held(np);  // electrodes in the water at each position, shallowest first
    for (int e = 0; e < ne; ++e)
      if (in_water[e] > 0) held[position_of[e]].push_back(e);
    for (auto& h : held) std::sort(h.begin(), h.end(), [&](int a, int b) { return in_water[a] < in_water[b]; });
    // the rows: at least one between any two electrodes of a column and
    // between them and the surface and the bottom
    for (;;) {
      bool fits = true;
      for (size_t k = 0; k < np && fits; ++k) {
        int previous = 0;
        const double h = level - g.topo[position_column[k]];
        for (size_t n = 0; n < held[k].size(); ++n) {
          int e = held[k][n];
          int row = (int)std::lround(water_rows * in_water[e] / h);
          row = std::max(row, previous + 1);
          if (row > water_rows - (int)(held[k].size() - n)) fits = false;
          water_row_of[e] = previous = row;
        }
      }
      if (fits) break;
      if (++water_rows > 60)
        throw ImportError("the electrodes in the water at one position are too many or too close to each other, to the "
                          "surface or to the bottom for the grid's water rows: give a larger --refine");
    }
    std::vector<std::vector<double>> position_share(np, std::vector<double>(water_rows + 1));
    for (size_t k = 0; k < np; ++k) {
      const double h = level - g.topo[position_column[k]];
      std::vector<std::pair<int, double>> anchors = {{0, 0.0}};
      for (int e : held[k]) anchors.push_back({water_row_of[e], in_water[e] / h});
      anchors.push_back({water_rows, 1.0});
      for (size_t a = 0; a + 1 < anchors.size(); ++a)
        for (int row = anchors[a].first; row <= anchors[a + 1].first; ++row)
          position_share[k][row] = anchors[a].second + (anchors[a + 1].second - anchors[a].second) *
                                                         (row - anchors[a].first) /
                                                         (anchors[a + 1].first - anchors[a].first);
    }
    shares.resize(g.xgrid.size());
    for (size_t i = 0; i < g.xgrid.size(); ++i) {
      size_t b = std::upper_bound(position_column.begin(), position_column.end(), (int)i) - position_column.begin();
      if (b == 0 || b == np || position_column[b - 1] == (int)i) {
        shares[i] = position_share[b == 0 ? 0 : b - 1];
        continue;
      }
      double t = (g.xgrid[i] - g.xgrid[position_column[b - 1]]) /
                 (g.xgrid[position_column[b]] - g.xgrid[position_column[b - 1]]);
      shares[i].resize(water_rows + 1);
      for (int row = 0; row <= water_rows; ++row)
        shares[i][row] = (1 - t) * position_share[b - 1][row] + t * position_share[b][row];
    }
  }
  if (max_layer > 0) layer_rows = std::max(1, std::min(40, (int)std::ceil(max_layer / (first_row * cell) - 1e-9)));
  if (water_rows + layer_rows > 0) {
    g.column_y.resize(g.xgrid.size());
    for (size_t i = 0; i < g.xgrid.size(); ++i) {
      std::vector<double>& col = g.column_y[i];
      double top = g.topo[i];
      if (water_rows > 0) {
        double h = std::max(g.water_level - g.topo[i], film);
        top = g.topo[i] + h;
        for (int k = 0; k < water_rows; ++k)
          col.push_back(shares.empty() ? -top + h * k / water_rows : -top + h * shares[i][k]);
      }
      double t = layer_rows > 0 ? std::max(fixed_layer[i], film) : 0.0;
      for (int k = 0; k < layer_rows; ++k) col.push_back(-g.topo[i] + t * k / layer_rows);
      for (double dep : g.ygrid) col.push_back(-g.topo[i] + t + dep);
      g.top.push_back(top);
    }
  } else {
    g.top = g.topo;
  }
  g.water_rows = water_rows;
  g.layer_rows = layer_rows;
  g.num_in_water = 0;
  for (int e = 0; e < ne; ++e) g.num_in_water += in_water[e] > 0;
  g.first_patch_row = water_rows + layer_rows + 1;
  // 7. capacities of tovik
  int nx = g.nx(), ny = g.ny();
  if (nx > mnumnp_x)
    throw GridCapacityError("the grid needs " + std::to_string(nx) + " node columns, more than tovik's " +
                      std::to_string(mnumnp_x) + ": give a smaller --refine (now " + std::to_string(g.refine) + ")");
  if (ny > mnumnp_y)
    throw GridCapacityError("the grid needs " + std::to_string(ny) + " node rows, more than tovik's " +
                            std::to_string(mnumnp_y));
  if ((long)nx * ny > mnumnp || (long)(nx - 1) * (ny - 1) > mnumel)
    throw GridCapacityError("the grid of " + std::to_string(nx) + " x " + std::to_string(ny) + " nodes is larger than tovik's " +
                      std::to_string(mnumnp) + " nodes: give a smaller --refine (now " + std::to_string(g.refine) + ")");
  // the triangle mesh: a node at every corner and every cell's centre,
  // four triangles to a cell; the profile of its system matrix with the
  // nodes numbered as triangle_mesh() does (each node column, then the
  // centres of the cells to its right), see there
  if (g.triangles) {
    long cells = (long)(nx - 1) * (ny - 1), nodes = (long)nx * ny + cells;
    long profile = 2L * ny - 1 + cells * (ny + 1) + 2L * (nx - 1) * ny * ny;
    if (nodes > mnumnp || 4 * cells > mnumel || profile > mnsizea)
      throw GridCapacityError("the grid of " + std::to_string(nx) + " x " + std::to_string(ny) +
                              " nodes as a triangle mesh (for the fixed regions) needs " + std::to_string(nodes) +
                              " nodes and " + std::to_string(4 * cells) + " triangles, more than tovik's " +
                              std::to_string(mnumnp) + " and " + std::to_string(mnumel) +
                              ": give a smaller --refine (now " + std::to_string(g.refine) + ")");
  }
  // 8. electrode records (1-based node column and row)
  for (int e = 0; e < ne; ++e) {
    g.elec_column.push_back(first_inner + column_of_position[position_of[e]] + 1);
    int row = 1;
    if (buried_depth[e] > 0)
      row = (int)(std::find(g.ygrid.begin(), g.ygrid.end(), buried_depth[e]) - g.ygrid.begin()) + 1;
    g.elec_row.push_back(floating[e]          ? 1
                         : in_water[e] > 0    ? water_row_of[e] + 1
                                              : row + water_rows + (buried_depth[e] > 0 ? layer_rows : 0));
  }
  // 9. parameter patches over every element column and row below the
  // water. Across: padding columns three to a patch (the data barely see
  // them), the outermost patch taking what is left; between neighbouring
  // positions one patch, or with boreholes (or --cell) patches about as
  // wide as the spacing along the boreholes.
  // Down: layers at least half a spacing thick (with boreholes one
  // spacing along them; --cell sets either), and below the electrodes at
  // least a fifth of their depth under the deepest one.
  g.patch_w = patch_size(choice.cell_w, spacing, holes ? g.borehole_spacing : 0);
  g.patch_h = patch_size(choice.cell_h, spacing, holes ? g.borehole_spacing : 0.5 * median_gap);
  std::vector<int> pad_patches;
  for (size_t k = 0; k < pad.size(); k += 3) pad_patches.push_back((int)std::min<size_t>(3, pad.size() - k));
  for (size_t k = pad_patches.size(); k-- > 0;) g.xpatch.push_back(pad_patches[k]);
  for (size_t k = 0; k < cells_of_interval.size(); ++k) {
    int n = g.patch_w > 0 ? (int)std::lround((cx[k + 1] - cx[k]) / g.patch_w) : 1;
    split_into_patches(cells_of_interval[k], n, g.xpatch);
  }
  for (int p : pad_patches) g.xpatch.push_back(p);
  const double layer = g.patch_h;
  int rows_in = 0;
  double top = 0;
  const int ground_rows = (int)g.ygrid.size();
  for (int j = 1; j < ground_rows; ++j) {
    ++rows_in;
    if (g.ygrid[j] - top >= std::max(layer, 0.2 * std::max(0.0, top - g.deepest)) || j == ground_rows - 1) {
      g.ypatch.push_back(rows_in);
      rows_in = 0;
      top = g.ygrid[j];
    }
  }
  // start values: water rows at the water's resistivity
  g.elem_rho.assign((size_t)(nx - 1) * (ny - 1), 0.0);
  for (int i = 1; i < nx; ++i)
    for (int j = 1; j <= water_rows; ++j) g.elem_rho[(size_t)(i - 1) * (ny - 1) + j - 1] = g.water_rho;
  g.num_fixed_cells = (nx - 1) * (water_rows + layer_rows);
  if (g.triangles) {
    g.cell_fixed.assign(g.elem_rho.size(), 0);
    for (int i = 1; i < nx; ++i)
      for (int j = 1; j <= water_rows; ++j) g.cell_fixed[(size_t)(i - 1) * (ny - 1) + j - 1] = 1;
  }
  return g;
}

// The polygon from x0 to x1 along the mesh top (the water surface where
// there is water), down to `depth` below the ground.
static void output_polygon(Grid& g, double x0, double x1, double depth) {
  g.depth = depth;
  // top edge along the surface at the node columns from the first to the
  // last electrode (thinned to stay within the 200 vertices of tovik),
  // lifted slightly so that the top cells lie inside
  std::vector<int> cols;
  for (size_t i = 0; i < g.xgrid.size(); ++i)
    if (g.xgrid[i] >= x0 - 1e-9 * (x1 - x0) && g.xgrid[i] <= x1 + 1e-9 * (x1 - x0)) cols.push_back((int)i);
  int step = (int)((cols.size() + 98) / 99);
  std::vector<int> keep;
  for (size_t k = 0; k < cols.size(); k += step) keep.push_back(cols[k]);
  if (keep.back() != cols.back()) keep.push_back(cols.back());
  double lift = 0.01 * depth;
  g.poly_x.clear();
  g.poly_y.clear();
  for (int i : keep) {
    g.poly_x.push_back(g.xgrid[i]);
    g.poly_y.push_back(-g.top[i] - lift);
  }
  for (size_t k = keep.size(); k-- > 0;) {
    g.poly_x.push_back(g.xgrid[keep[k]]);
    g.poly_y.push_back(-g.topo[keep[k]] + depth);
  }
  g.poly_x.push_back(g.poly_x.front());
  g.poly_y.push_back(g.poly_y.front());
}

void set_output_region(Grid& g, const std::vector<double>& x, double depth) {
  output_polygon(g, *std::min_element(x.begin(), x.end()), *std::max_element(x.begin(), x.end()), depth);
}

// With boreholes: every electrode inside, with a margin of a tenth of the
// survey's size (its length or its depth, the larger) below the deepest
// one and, without a line of surface electrodes, beside the outer ones.
void set_output_region(Grid& g, const std::vector<double>& x, const std::vector<double>& z, double depth) {
  (void)z;
  double x0 = *std::min_element(x.begin(), x.end()), x1 = *std::max_element(x.begin(), x.end());
  if (g.num_buried == 0) {
    output_polygon(g, x0, x1, depth);
    return;
  }
  double margin = 0.1 * std::max(g.line_length, g.deepest);
  if (!g.surface_line) {
    x0 -= margin;
    x1 += margin;
  }
  output_polygon(g, x0, x1, std::max(depth, g.deepest + margin));
}

RegionMargins region_margins(Mesh& mesh, const ElectrodeTable& electrodes, const Grid& g) {
  // the polygon as tovik reads it from Tovik.in (6 decimals), 1-based
  mesh.num_poly = (int)g.poly_x.size();
  for (int k = 1; k <= mesh.num_poly; ++k) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%.6f %.6f", g.poly_x[k - 1], g.poly_y[k - 1]);
    char* end = nullptr;
    mesh.poly_x[k] = std::strtod(buf, &end);
    mesh.poly_y[k] = std::strtod(end, nullptr);
  }
  mark_output_region(mesh);
  // node n = (i-1) ny + j: column i, row j (1-based); the region's nodes
  // span columns first..last, and column i reaches down to row bottom[i]
  const int nx = mesh.numnp_x, ny = mesh.numnp_y;
  int first = nx + 1, last = 0;
  std::vector<int> bottom(nx + 1, 0);
  for (int i = 1; i <= nx; ++i)
    for (int j = 1; j <= ny; ++j)
      if (mesh.node_in_region[(i - 1) * ny + j]) {
        first = std::min(first, i);
        last = std::max(last, i);
        bottom[i] = j;
      }
  RegionMargins m;
  if (last == 0) return m;
  m.beside = m.below = std::numeric_limits<double>::infinity();
  for (int k = 1; k <= electrodes.num_electrodes; ++k) {
    const int n = electrodes.elec_node[k], i = (n - 1) / ny + 1;
    m.beside = std::min({m.beside, mesh.x[n] - mesh.xgrid[first], mesh.xgrid[last] - mesh.x[n]});
    m.below = std::min(m.below, bottom[i] > 0 ? mesh.y[(i - 1) * ny + bottom[i]] - mesh.y[n] : -1.0);
  }
  return m;
}

TriangleMesh triangle_mesh(const Grid& g) {
  TriangleMesh t;
  const int nx = g.nx(), ny = g.ny(), rows = ny - 1;
  auto node_y = [&](int i, int j) { return g.per_column() ? g.column_y[i][j] : g.ygrid[j] - g.topo[i]; };
  auto corner = [&](int i, int j) { return i * (2 * ny - 1) + j + 1; };  // 0-based column and row
  auto centre = [&](int i, int j) { return i * (2 * ny - 1) + ny + j + 1; };
  const long num_nodes = (long)nx * ny + (long)(nx - 1) * rows;
  t.x.assign(num_nodes, 0.0);
  t.y.assign(num_nodes, 0.0);
  for (int i = 0; i < nx; ++i)
    for (int j = 0; j < ny; ++j) {
      t.x[corner(i, j) - 1] = g.xgrid[i];
      t.y[corner(i, j) - 1] = node_y(i, j);
      if (i + 1 == nx || j + 1 == ny) continue;
      t.x[centre(i, j) - 1] = 0.25 * (2 * g.xgrid[i] + 2 * g.xgrid[i + 1]);
      t.y[centre(i, j) - 1] = 0.25 * (node_y(i, j) + node_y(i + 1, j) + node_y(i + 1, j + 1) + node_y(i, j + 1));
    }
  // the patch of every element column and row, as tovik hands them out
  // from column 1 and row first_patch_row; 0 = none
  std::vector<int> column_patch(nx - 1, 0), row_patch(rows, 0);
  int c = 0;
  for (size_t k = 0; k < g.xpatch.size(); ++k)
    for (int n = 0; n < g.xpatch[k] && c < nx - 1; ++n) column_patch[c++] = (int)k + 1;
  int r = g.first_patch_row - 1;
  for (size_t k = 0; k < g.ypatch.size(); ++k)
    for (int n = 0; n < g.ypatch[k] && r < rows; ++n) row_patch[r++] = (int)k + 1;
  const int npy = (int)g.ypatch.size();
  std::vector<int> renumbered((size_t)g.xpatch.size() * npy + 1, 0);
  std::vector<int> cell_param((size_t)(nx - 1) * rows, 0);
  for (int i = 0; i + 1 < nx; ++i)
    for (int j = 0; j < rows; ++j) {
      size_t q = (size_t)i * rows + j;
      bool fixed = !g.cell_fixed.empty() && g.cell_fixed[q];
      if (!fixed && column_patch[i] > 0 && row_patch[j] > 0)
        cell_param[q] = (column_patch[i] - 1) * npy + row_patch[j];
      if (cell_param[q] > 0) renumbered[cell_param[q]] = 1;
    }
  for (size_t p = 1; p < renumbered.size(); ++p) renumbered[p] = renumbered[p] ? ++t.num_params : 0;
  for (int i = 0; i + 1 < nx; ++i)
    for (int j = 0; j < rows; ++j) {
      int n1 = corner(i, j), n2 = corner(i + 1, j), n3 = corner(i + 1, j + 1), n4 = corner(i, j + 1);
      int m = centre(i, j);
      int p = renumbered[cell_param[(size_t)i * rows + j]];
      for (const std::array<int, 3>& tri : {std::array<int, 3>{n1, n2, m}, std::array<int, 3>{n2, n3, m},
                                             std::array<int, 3>{n3, n4, m}, std::array<int, 3>{n4, n1, m}}) {
        t.nodes.push_back(tri);
        t.param.push_back(p);
      }
    }
  for (size_t k = 0; k < g.elec_column.size(); ++k)
    t.elec_node.push_back(corner(g.elec_column[k] - 1, g.elec_row[k] - 1));
  return t;
}

void load_grid_into_program(RunSettings& settings, Mesh& mesh, ElectrodeTable& electrodes,
                            MeshScratch& mesh_scratch, const Grid& g) {
  settings.flux_type = 3.0;
  settings.mesh_type = 4;
  int nx = g.nx(), ny = g.ny();
  mesh.numnp_x = nx;
  mesh.numnp_y = ny;
  mesh.numnp = nx * ny;
  for (int i = 1; i <= nx; ++i) {
    mesh.xgrid[i] = g.xgrid[i - 1];
    mesh.topo[i] = g.topo[i - 1];
    for (int j = 1; j <= ny; ++j) {
      int node = (i - 1) * ny + j;
      mesh.x[node] = g.xgrid[i - 1];
      // depth, positive downwards
      mesh.y[node] = g.per_column() ? g.column_y[i - 1][j - 1] : g.ygrid[j - 1] - g.topo[i - 1];
    }
  }
  for (int j = 1; j <= ny; ++j) mesh.ygrid[j] = g.per_column() ? g.column_y[0][j - 1] : g.ygrid[j - 1];
  // the cells as tovik builds them: element (i, j) with nodes (i, j),
  // (i+1, j), (i+1, j+1), (i, j+1), so that the ground surface (and with it
  // every image of the geometric factor) is found exactly as in a run
  mesh.numel = (nx - 1) * (ny - 1);
  mesh.nodes_per_element = 4;
  for (int i = 1; i < nx; ++i)
    for (int j = 1; j < ny; ++j) {
      int e = (i - 1) * (ny - 1) + j, n = (i - 1) * ny + j;
      mesh.elem_nodes[e][1] = n;
      mesh.elem_nodes[e][2] = n + ny;
      mesh.elem_nodes[e][3] = n + ny + 1;
      mesh.elem_nodes[e][4] = n + 1;
    }
  electrodes.num_electrodes = (int)g.elec_column.size();
  for (int k = 1; k <= electrodes.num_electrodes; ++k) {
    electrodes.elec_label[k] = k;
    electrodes.elec_node[k] = g.elec_row[k - 1] + ny * (g.elec_column[k - 1] - 1);
  }
  locate_ground_surface(mesh, electrodes, mesh_scratch);
}

double investigation_depth(const std::vector<Reading>& readings, const std::vector<double>& x) {
  double depth = 0;
  for (const Reading& r : readings) {
    // electrode 0 is the remote one: NaN leaves its terms out
    auto at = [&](int e) { return e >= 1 ? x[e - 1] : std::nan(""); };
    double d = median_depth(at(r.a), at(r.b), at(r.m), at(r.n));
    if (std::isfinite(d)) depth = std::max(depth, d);
  }
  return depth;
}
