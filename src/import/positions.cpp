// Electrodes from the positions that readings give, the flat-ground
// geometric factor of the instruments, and topography files.
//
// Positions become electrodes in three steps: every present electrode of
// every reading gives a point (x, z); the points are sorted by x, then by
// elevation from the top down; a point within `same_position_tolerance`
// in x and in z of a group's first point joins that group. Each group is
// one electrode, numbered 1..n in that order (along the line, and at one x
// from the surface down), at the mean of its points.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "formats.h"

void number_electrodes_by_position(const std::vector<PlacedReading>& placed, FieldFile& f) {
  struct Point {
    double x, z;
    size_t reading;
    int slot;  // 0..3 = A B M N
  };
  std::vector<Point> points;
  for (size_t i = 0; i < placed.size(); ++i)
    for (int s = 0; s < 4; ++s)
      if (placed[i].present[s]) points.push_back({placed[i].x[s], placed[i].z[s], i, s});
  if (points.empty()) throw ImportError(f.path + ": no reading gives the position of an electrode");
  std::sort(points.begin(), points.end(), [](const Point& p, const Point& q) {
    if (p.x != q.x) return p.x < q.x;
    if (p.z != q.z) return p.z > q.z;
    return p.reading < q.reading || (p.reading == q.reading && p.slot < q.slot);
  });
  // groups of points: a new group where x moves on by more than the
  // tolerance; within a run of equal x, a new one where z drops by more
  std::vector<int> group_of(points.size());
  struct Group {
    double x0, z0, sx = 0, sz = 0;
    int n = 0;
  };
  std::vector<Group> groups;
  for (size_t k = 0; k < points.size(); ++k) {
    const Point& p = points[k];
    int found = -1;
    // the open groups whose first point is within the tolerance in x
    for (int g = (int)groups.size() - 1; g >= 0 && p.x - groups[g].x0 <= same_position_tolerance; --g)
      if (std::fabs(p.z - groups[g].z0) <= same_position_tolerance) {
        found = g;
        break;
      }
    if (found < 0) {
      groups.push_back({p.x, p.z});
      found = (int)groups.size() - 1;
    }
    Group& g = groups[found];
    g.sx += p.x;
    g.sz += p.z;
    ++g.n;
    group_of[k] = found;
  }
  // numbering along the line: by mean x, then from the top down
  std::vector<int> order(groups.size());
  for (size_t g = 0; g < groups.size(); ++g) order[g] = (int)g;
  auto mean_x = [&](int g) { return groups[g].sx / groups[g].n; };
  auto mean_z = [&](int g) { return groups[g].sz / groups[g].n; };
  std::stable_sort(order.begin(), order.end(), [&](int p, int q) {
    if (std::fabs(mean_x(p) - mean_x(q)) > same_position_tolerance) return mean_x(p) < mean_x(q);
    return mean_z(p) > mean_z(q);
  });
  std::vector<int> label_of(groups.size());
  f.electrodes.clear();
  for (size_t k = 0; k < order.size(); ++k) {
    label_of[order[k]] = (int)k + 1;
    f.electrodes.push_back({mean_x(order[k]), 0.0, mean_z(order[k])});
  }
  for (size_t i = 0; i < f.readings.size(); ++i)
    for (int s = 0; s < 4; ++s) f.readings[i][s] = 0;  // absent: the remote electrode
  for (size_t k = 0; k < points.size(); ++k)
    f.readings[points[k].reading][points[k].slot] = label_of[group_of[k]];
  f.positions_from_readings = true;
  char buf[200];
  std::snprintf(buf, sizeof buf, "%d electrodes from the positions of the readings (positions within %g m are one electrode), "
                "numbered along the line", (int)f.electrodes.size(), same_position_tolerance);
  f.notes.push_back(buf);
}

double flat_geometric_factor(const PlacedReading& r) {
  // slots 0..3 = A B M N; terms 1/AM - 1/AN - 1/BM + 1/BN
  const int current[2] = {0, 1}, potential[2] = {2, 3};
  double g = 0;
  for (int c = 0; c < 2; ++c)
    for (int p = 0; p < 2; ++p) {
      int a = current[c], m = potential[p];
      if (!r.present[a] || !r.present[m]) continue;
      double d = std::fabs(r.x[a] - r.x[m]);
      if (!(d > 0)) return 0;
      g += (c == p ? 1.0 : -1.0) / d;
    }
  if (g == 0 || !std::isfinite(g)) return 0;
  return 2 * M_PI / g;
}

Topography read_topography_file(const std::string& path) {
  std::vector<std::string> lines = read_text_lines(path);
  std::vector<std::pair<double, double>> points;
  for (size_t k = 0; k < lines.size(); ++k) {
    std::string data = lines[k].substr(0, lines[k].find('#'));
    std::vector<std::string> w = split_values(data, true);
    if (w.empty()) continue;
    if (has_decimal_comma(data))
      throw ImportError(value_count_message(path, (int)k + 1, data, 2, w.size(), "a topography point"));
    double x = 0, z = 0;
    if (w.size() != 2 || !parse_number(w[0], x) || !parse_number(w[1], z))
      throw ImportError(path + ", line " + std::to_string(k + 1) + ": expected a topography point x elevation (m), found \"" +
                        data + "\"");
    points.push_back({x, z});
  }
  if (points.size() < 2) throw ImportError(path + ": expected two topography points (x elevation) at least, found " +
                                           std::to_string(points.size()));
  std::stable_sort(points.begin(), points.end(),
                   [](const std::pair<double, double>& p, const std::pair<double, double>& q) { return p.first < q.first; });
  Topography t;
  for (const auto& p : points) {
    if (!t.x.empty() && p.first == t.x.back())
      throw ImportError(path + ": two topography points at x = " + std::to_string(p.first) + " m: expected one elevation per x");
    t.x.push_back(p.first);
    t.z.push_back(p.second);
  }
  return t;
}

double topography_at(const Topography& t, double x) {
  if (x <= t.x.front()) return t.z.front();
  if (x >= t.x.back()) return t.z.back();
  size_t k = std::upper_bound(t.x.begin(), t.x.end(), x) - t.x.begin();
  double s = (x - t.x[k - 1]) / (t.x[k] - t.x[k - 1]);
  return t.z[k - 1] + s * (t.z[k] - t.z[k - 1]);
}

void screen_positions(const FieldFile& f, const std::vector<double>& x, const std::vector<double>& z) {
  const double max_coordinate = 1e7, max_elevation = 20000, max_line = 1e5, min_apart = 1e-3;
  char buf[300];
  for (size_t k = 0; k < f.electrodes.size(); ++k) {
    const FieldElectrode& e = f.electrodes[k];
    if (!(std::fabs(e.x) <= max_coordinate && std::fabs(e.y) <= max_coordinate)) {
      std::snprintf(buf, sizeof buf, ": electrode %d is at x %g, y %g m, beyond 1e7 m (a no-data value?)", (int)k + 1,
                    e.x, e.y);
      throw ImportError(f.path + buf);
    }
    if (!(std::fabs(z[k]) <= max_elevation)) {
      std::snprintf(buf, sizeof buf, ": electrode %d is at elevation %g m, outside -20000..20000 m (a no-data value?)",
                    (int)k + 1, z[k]);
      throw ImportError(f.path + buf);
    }
  }
  // off the line from the first to the last electrode by more than a
  // quarter of its length: no line at all, or a position that is no value
  if (f.electrodes.size() >= 3) {
    const FieldElectrode &a = f.electrodes.front(), &b = f.electrodes.back();
    double dx = b.x - a.x, dy = b.y - a.y, len = std::sqrt(dx * dx + dy * dy);
    for (size_t k = 0; k < f.electrodes.size() && len > 0; ++k) {
      const FieldElectrode& e = f.electrodes[k];
      double off = std::fabs((e.x - a.x) * dy - (e.y - a.y) * dx) / len;
      if (off > 0.25 * len) {
        std::snprintf(buf, sizeof buf, ": the electrodes do not form a line: electrode %d lies %g m off the line from "
                      "electrode 1 to electrode %d (%g m long)", (int)k + 1, off, (int)f.electrodes.size(), len);
        throw ImportError(f.path + buf);
      }
    }
  }
  std::vector<size_t> order(x.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::sort(order.begin(), order.end(), [&](size_t p, size_t q) { return x[p] < x[q]; });
  if (!order.empty() && x[order.back()] - x[order.front()] > max_line) {
    std::snprintf(buf, sizeof buf, ": the electrodes span %g m along the line, more than 100 km (a no-data value?)",
                  x[order.back()] - x[order.front()]);
    throw ImportError(f.path + buf);
  }
  // An elevation that stands off both neighbouring surface electrodes by
  // more than five times their distance (a slope of 79 degrees), or an end
  // electrode off its one neighbour so: a missing value written as 0 or
  // -1, which would bend the ground continued beyond the line kilometres
  // down. Surface electrodes: the highest at each position.
  std::vector<size_t> top;
  for (size_t k : order) {
    if (!top.empty() && std::fabs(x[k] - x[top.back()]) <= same_position_tolerance) {
      if (z[k] > z[top.back()]) top.back() = k;
      continue;
    }
    top.push_back(k);
  }
  auto steep = [&](size_t i, size_t j) { return std::fabs(z[top[i]] - z[top[j]]) > 5 * std::fabs(x[top[i]] - x[top[j]]); };
  std::vector<char> spike(top.size(), 0);
  for (size_t i = 1; i + 1 < top.size(); ++i) spike[i] = steep(i, i - 1) && steep(i, i + 1);
  if (top.size() >= 3) {
    spike[0] = steep(0, 1) && !spike[1];
    spike[top.size() - 1] = steep(top.size() - 1, top.size() - 2) && !spike[top.size() - 2];
  }
  for (size_t i = 0; i < top.size(); ++i)
    if (spike[i]) {
      size_t j = i == 0 ? 1 : i - 1;
      std::snprintf(buf, sizeof buf, ": electrode %d at elevation %g m stands %g m off electrode %d, %g m away along the "
                    "line (a no-data value?)", (int)top[i] + 1, z[top[i]], std::fabs(z[top[i]] - z[top[j]]), (int)top[j] + 1,
                    std::fabs(x[top[i]] - x[top[j]]));
      throw ImportError(f.path + buf);
    }
  for (size_t k = 1; k < order.size(); ++k) {
    size_t p = order[k - 1], q = order[k];
    double dx = x[q] - x[p], dz = z[q] - z[p];
    if (std::sqrt(dx * dx + dz * dz) < min_apart) {
      std::snprintf(buf, sizeof buf, ": electrodes %d and %d are %g m apart: expected distinct electrodes 1 mm apart at least",
                    (int)std::min(p, q) + 1, (int)std::max(p, q) + 1, std::sqrt(dx * dx + dz * dz));
      throw ImportError(f.path + buf);
    }
  }
}

void apply_topography(const Topography& t, const std::vector<double>& x, std::vector<double>& z) {
  std::vector<double> top(z.size());
  for (size_t k = 0; k < z.size(); ++k) {
    top[k] = z[k];
    for (size_t j = 0; j < z.size(); ++j)
      if (std::fabs(x[j] - x[k]) <= same_position_tolerance) top[k] = std::max(top[k], z[j]);
  }
  for (size_t k = 0; k < z.size(); ++k) z[k] = topography_at(t, x[k]) - (top[k] - z[k]);
}

void merge_reciprocal_file(FieldFile& normal, const FieldFile& rec) {
  // 1. electrodes: the normal's at the same position, else a new one
  std::vector<int> label_of(rec.electrodes.size() + 1, 0);
  int num_new = 0;
  for (size_t k = 0; k < rec.electrodes.size(); ++k) {
    const FieldElectrode& e = rec.electrodes[k];
    for (size_t j = 0; j < normal.electrodes.size() && !label_of[k + 1]; ++j) {
      const FieldElectrode& n = normal.electrodes[j];
      if (std::fabs(n.x - e.x) <= same_position_tolerance && std::fabs(n.y - e.y) <= same_position_tolerance &&
          std::fabs(n.z - e.z) <= same_position_tolerance)
        label_of[k + 1] = (int)j + 1;
    }
    if (!label_of[k + 1]) {
      normal.electrodes.push_back(e);
      label_of[k + 1] = (int)normal.electrodes.size();
      ++num_new;
    }
  }
  if (num_new == (int)rec.electrodes.size())
    throw ImportError(rec.path + ": no electrode of the reciprocal survey is at a position of " + normal.path +
                      ": expected the same line measured again");
  // 2. readings, column by column by name (a column the reciprocal file
  // lacks is NaN there: an invalid value where it matters)
  const char* abmn[4] = {"a", "b", "m", "n"};
  std::vector<int> from(normal.columns.size(), -1);
  for (size_t c = 0; c < normal.columns.size(); ++c) from[c] = rec.column(normal.columns[c]);
  for (const char* name : abmn)
    if (rec.column(name) < 0) throw ImportError(rec.path + ": the readings name no electrode column " + std::string(name));
  for (size_t i = 0; i < rec.readings.size(); ++i) {
    std::vector<double> row(normal.columns.size(), std::nan(""));
    for (size_t c = 0; c < row.size(); ++c)
      if (from[c] >= 0) row[c] = rec.readings[i][from[c]];
    for (const char* name : abmn) {
      int c = normal.column(name);
      double v = row[c];
      // positions formats and the usual numbering: labels 1..n, 0 remote
      if (v >= 1 && v <= (double)rec.electrodes.size() && v == std::floor(v)) row[c] = label_of[(size_t)v];
    }
    if (normal.column("valid") >= 0 && rec.column("valid") < 0) row[normal.column("valid")] = 1;
    normal.readings.push_back(row);
    normal.reading_lines.push_back(rec.reading_lines[i]);
  }
  normal.num_rejected_in_field += rec.num_rejected_in_field;
  if (num_new)
    normal.notes.push_back(std::to_string(num_new) + " electrode(s) of " + rec.path +
                           " at positions the first file does not use, numbered after its own");
}
