// Reading import_readings.dat and placing its readings. The file: one
// comment line starting with '#', then one line per reading of the field
// file with 17 blank-separated fields
//   n A B M N xA zA xB zB xM zM xN zN R rhoa kept cause
// (electrode 0 is the remote electrode, written at 0 0).
#include "raw_readings.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <sstream>

#include "common/input_screen.h"

#include "pseudo_depth.h"

namespace {

const double not_a_number = std::numeric_limits<double>::quiet_NaN();
const int num_fields = 17;
const long max_electrode = 1000000;  // far above any survey

std::string shown(const std::string& s) {
  std::string t = s;
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
  size_t a = t.find_first_not_of(" \t");
  t = a == std::string::npos ? "" : t.substr(a);
  if (t.size() > 40) t = t.substr(0, 40) + "...";
  return t.empty() ? "an empty line" : "\"" + t + "\"";
}

[[noreturn]] void fail(int line, const std::string& expected, const std::string& found) {
  throw FileError("line " + std::to_string(line) + ": expected " + expected + ", found " + shown(found));
}

bool whole_number(const std::string& w, long lo, long hi, long& n) {
  if (w.empty()) return false;
  char* end = nullptr;
  n = std::strtol(w.c_str(), &end, 10);
  return *end == '\0' && n >= lo && n <= hi;
}

// A value field: a number, or a value that has no finite form (asterisks,
// nan, inf), which gives NaN; false for anything else.
bool value_field(const std::string& w, double& v) {
  if (parse_number(w, v, true)) return true;
  char* end = nullptr;
  v = std::strtod(w.c_str(), &end);
  if (!w.empty() && *end == '\0') {
    v = not_a_number;
    return true;
  }
  return false;
}

// Mean of v[k] over the electrodes present among the first `count`.
double mean_present(const double* v, const int* electrode, int count = 4) {
  double sum = 0;
  int n = 0;
  for (int k = 0; k < count; ++k)
    if (electrode[k] != 0) {
      sum += v[k];
      ++n;
    }
  return n > 0 ? sum / n : not_a_number;
}

}  // namespace

std::vector<RawReading> read_import_readings(const std::string& path) {
  std::string text, why;
  if (!screen::read_file(path, screen::max_data_bytes, true, text, why)) throw FileError(why);
  std::istringstream in(text);
  std::vector<RawReading> out;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (number == 1) {
      if (line.empty() || line[0] != '#')
        fail(1, "the header line starting with '#' that names the columns (n A B M N xA zA ... kept cause)", line);
      continue;
    }
    std::vector<std::string> w = split_fields(line, 0);
    if (w.empty() || w[0][0] == '#') continue;
    if ((int)w.size() != num_fields)
      fail(number, std::to_string(num_fields) + " fields (n A B M N xA zA xB zB xM zM xN zN R rhoa kept cause)", line);
    RawReading r;
    r.line = number;
    long v = 0;
    if (!whole_number(w[0], 1, 2000000000L, v)) fail(number, "a reading number of 1 or more", w[0]);
    r.number = (int)v;
    for (int k = 0; k < 4; ++k) {
      if (!whole_number(w[1 + k], 0, max_electrode, v))
        fail(number, "an electrode number from 0 (remote) to " + std::to_string(max_electrode), w[1 + k]);
      r.electrode[k] = (int)v;
    }
    for (int k = 0; k < 4; ++k) {
      if (!value_field(w[5 + 2 * k], r.x[k]) || !value_field(w[6 + 2 * k], r.z[k]))
        fail(number, "an electrode position x z in m", w[5 + 2 * k] + " " + w[6 + 2 * k]);
      if (r.electrode[k] == 0) {
        r.x[k] = r.z[k] = not_a_number;
      } else if (!std::isfinite(r.x[k]) || !std::isfinite(r.z[k])) {
        r.finite_positions = false;
      }
    }
    if (!value_field(w[13], r.resistance)) fail(number, "a transfer resistance in ohm", w[13]);
    if (!value_field(w[14], r.rhoa)) fail(number, "an apparent resistivity in ohm-m", w[14]);
    if (w[15] != "0" && w[15] != "1") fail(number, "kept 1 or 0", w[15]);
    r.kept = w[15] == "1";
    r.cause = w[16];
    out.push_back(r);
  }
  if (number == 0) throw FileError("is empty");
  return out;
}

const char* family_label(ArrayFamily f) {
  switch (f) {
    case ArrayFamily::wenner: return "Wenner";
    case ArrayFamily::schlumberger: return "Schlumberger";
    case ArrayFamily::dipole_dipole: return "Dipole-dipole";
    case ArrayFamily::pole_dipole: return "Pole-dipole";
    case ArrayFamily::pole_pole: return "Pole-pole";
    case ArrayFamily::other: return "Gradient and other arrays";
    case ArrayFamily::borehole: return "Borehole";
    case ArrayFamily::none: return "No place";
  }
  return "";
}

ArrayFamily surface_family(double s_a, double s_b, double s_m, double s_n) {
  double s[4] = {s_a, s_b, s_m, s_n};
  bool present[4];
  int num_current = 0, num_potential = 0;
  for (int k = 0; k < 4; ++k) {
    present[k] = !std::isnan(s[k]);
    if (present[k] && !std::isfinite(s[k])) return ArrayFamily::none;
    (k < 2 ? num_current : num_potential) += present[k];
  }
  if (num_current == 0 || num_potential == 0) return ArrayFamily::none;
  double shortest = std::numeric_limits<double>::infinity();
  for (int i = 0; i < 4; ++i)
    for (int j = i + 1; j < 4; ++j)
      if (present[i] && present[j]) shortest = std::min(shortest, std::fabs(s[i] - s[j]));
  if (!(shortest > 0)) return ArrayFamily::none;  // two electrodes at one place
  if (num_current == 1 && num_potential == 1) return ArrayFamily::pole_pole;
  if (num_current + num_potential == 3) return ArrayFamily::pole_dipole;
  double tol = 0.05 * shortest;
  double lo1 = std::min(s_a, s_b), hi1 = std::max(s_a, s_b), lo2 = std::min(s_m, s_n), hi2 = std::max(s_m, s_n);
  if (hi1 < lo2 || hi2 < lo1) return ArrayFamily::dipole_dipole;
  double lo_out, hi_out, lo_in, hi_in;
  if (lo1 < lo2 && hi2 < hi1) {
    lo_out = lo1, hi_out = hi1, lo_in = lo2, hi_in = hi2;
  } else if (lo2 < lo1 && hi1 < hi2) {
    lo_out = lo2, hi_out = hi2, lo_in = lo1, hi_in = hi1;
  } else {
    return ArrayFamily::other;  // interleaved pairs
  }
  if (std::fabs((lo_out + hi_out) - (lo_in + hi_in)) > 2 * tol) return ArrayFamily::other;  // off-centre
  double a = hi_in - lo_in;
  if (std::fabs(lo_in - lo_out - a) <= tol && std::fabs(hi_out - hi_in - a) <= tol) return ArrayFamily::wenner;
  return ArrayFamily::schlumberger;
}

std::vector<PlacedReading> place_readings(const std::vector<RawReading>& readings) {
  // 1. the electrodes, each at the place the first reading that uses it
  // gives. Only the readings kept decide the lines and boreholes: a dropped
  // reading may name an electrode the survey does not have (written at 0 0),
  // which must not make a column with a real electrode at x = 0.
  struct Place {
    double x, z;
    bool borehole = false;
    double s = 0;    // distance along the surface line, m
    int column = 0;  // vertical column (by x), from 1; 0 for an electrode only dropped readings use
  };
  std::map<int, Place> electrodes, loose;
  bool any_kept = false;
  for (const RawReading& r : readings) any_kept = any_kept || (r.kept && r.finite_positions);
  for (const RawReading& r : readings) {
    if (!r.finite_positions) continue;
    bool decides = r.kept || !any_kept;
    for (int k = 0; k < 4; ++k)
      if (r.electrode[k] != 0 && !electrodes.count(r.electrode[k]) && decides)
        electrodes[r.electrode[k]] = {r.x[k], r.z[k]};
  }
  for (const RawReading& r : readings) {
    if (!r.finite_positions) continue;
    for (int k = 0; k < 4; ++k)
      if (r.electrode[k] != 0 && !electrodes.count(r.electrode[k]) && !loose.count(r.electrode[k]))
        loose[r.electrode[k]] = {r.x[k], r.z[k]};
  }
  // 2. vertical columns of electrodes, by x
  std::vector<Place*> by_x;
  for (auto& e : electrodes) by_x.push_back(&e.second);
  std::stable_sort(by_x.begin(), by_x.end(), [](const Place* a, const Place* b) { return a->x < b->x; });
  double extent = by_x.empty() ? 0 : by_x.back()->x - by_x.front()->x;
  double column_tol = std::max(1e-3 * extent, 1e-9);
  std::vector<std::vector<Place*>> columns;
  for (size_t i = 0; i < by_x.size(); ++i) {
    if (i == 0 || by_x[i]->x - by_x[i - 1]->x >= column_tol) columns.emplace_back();
    columns.back().push_back(by_x[i]);
    by_x[i]->column = (int)columns.size();
  }
  // 3. boreholes, and the surface line of the electrodes alone at their x
  std::vector<const Place*> alone;
  std::vector<std::vector<Place*>*> boreholes;
  for (auto& col : columns) {
    double lo = col.front()->z, hi = lo;
    for (const Place* p : col) {
      lo = std::min(lo, p->z);
      hi = std::max(hi, p->z);
    }
    if (col.size() >= 2 && hi > lo) {
      for (Place* p : col) p->borehole = true;
      boreholes.push_back(&col);
    } else {
      for (const Place* p : col) alone.push_back(p);
    }
  }
  auto surface_at = [&](double x) {
    if (x <= alone.front()->x) return alone.front()->z;
    if (x >= alone.back()->x) return alone.back()->z;
    size_t k = 1;
    while (alone[k]->x < x) ++k;
    const Place* a = alone[k - 1];
    const Place* b = alone[k];
    double t = b->x > a->x ? (x - a->x) / (b->x - a->x) : 0;
    return a->z + t * (b->z - a->z);
  };
  if (!alone.empty()) {
    for (auto* col : boreholes) {
      std::vector<Place*> down = *col;
      std::stable_sort(down.begin(), down.end(), [](const Place* a, const Place* b) { return a->z > b->z; });
      size_t next = 1;
      while (next < down.size() && !(down[next]->z < down[0]->z)) ++next;
      double gap = down[0]->z - down[next]->z;
      if (down[0]->z >= surface_at(down[0]->x) - 0.5 * gap) down[0]->borehole = false;
    }
  }
  // 4. distance along the surface line, through its electrodes in order of x
  const Place* previous = nullptr;
  for (Place* p : by_x) {
    if (p->borehole) continue;
    p->s = previous ? previous->s + std::hypot(p->x - previous->x, p->z - previous->z) : p->x;
    previous = p;
  }
  // electrodes only dropped readings use: on the surface line, their
  // distance along it interpolated in x (level beyond its ends)
  std::vector<const Place*> line;
  for (const Place* p : by_x)
    if (!p->borehole) line.push_back(p);
  for (auto& e : loose) {
    Place& p = e.second;
    if (line.empty() || p.x <= line.front()->x) {
      p.s = line.empty() ? p.x : line.front()->s - (line.front()->x - p.x);
    } else if (p.x >= line.back()->x) {
      p.s = line.back()->s + (p.x - line.back()->x);
    } else {
      size_t k = 1;
      while (line[k]->x < p.x) ++k;
      double t = line[k]->x > line[k - 1]->x ? (p.x - line[k - 1]->x) / (line[k]->x - line[k - 1]->x) : 0;
      p.s = line[k - 1]->s + t * (line[k]->s - line[k - 1]->s);
    }
    electrodes.insert(e);
  }
  // 5. the readings
  std::vector<PlacedReading> out;
  out.reserve(readings.size());
  for (const RawReading& r : readings) {
    PlacedReading q;
    bool known = r.finite_positions, in_borehole = false;
    double s[4];
    for (int k = 0; k < 4; ++k) {
      s[k] = not_a_number;
      if (r.electrode[k] == 0 || !known) continue;
      const Place& p = electrodes.at(r.electrode[k]);
      s[k] = p.s;
      in_borehole = in_borehole || p.borehole;
    }
    if (known) {
      q.x = mean_present(r.x, r.electrode);
      q.z_current = mean_present(r.z, r.electrode, 2);
      q.z_potential = mean_present(r.z + 2, r.electrode + 2, 2);
      if (in_borehole) {
        bool current = r.electrode[0] != 0 || r.electrode[1] != 0, potential = r.electrode[2] != 0 || r.electrode[3] != 0;
        q.family = current && potential ? ArrayFamily::borehole : ArrayFamily::none;
        auto column = [&](int k) { return electrodes.at(r.electrode[k]).column; };
        q.pairs_across = (r.electrode[0] != 0 && r.electrode[1] != 0 && column(0) != column(1)) ||
                         (r.electrode[2] != 0 && r.electrode[3] != 0 && column(2) != column(3));
      } else {
        q.family = surface_family(s[0], s[1], s[2], s[3]);
        q.depth = median_depth(s[0], s[1], s[2], s[3]);
        if (!std::isfinite(q.depth)) q.family = ArrayFamily::none;
      }
    }
    out.push_back(q);
  }
  return out;
}
