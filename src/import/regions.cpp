// Regions of known resistivity and ground surfaces given as files.
//
// A region file holds one block per region: a line "fixed RHO" (the cells
// keep RHO ohm-m through the inversion) or "start RHO" (the cells start
// from RHO), then the polygon's vertices "x z" (m along the line, m
// elevation), one per line, the last repeating the first. '#' starts a
// comment; blank lines are skipped.
//
// A polygon must be closed, have three corners at least, and no two of its
// edges may cross or touch except neighbours at their shared vertex; two
// regions may share no area (touching edges are allowed, since a layer's
// base is often the next one's top).
//
// A cell belongs to a region when its centroid lies inside the polygon
// (the even-odd rule, as tovik tests its output region).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "common/input_screen.h"
#include "import.h"

namespace {

std::string trimmed_comment(const std::string& line) {
  std::string s = line.substr(0, line.find('#'));
  for (char& c : s)
    if (c == ',' || c == '\t' || c == '\r') c = ' ';
  return s;
}

bool blank(const std::string& s) { return s.find_first_not_of(' ') == std::string::npos; }

// Both values of an "x z" line; false when the line is not two numbers.
bool two_numbers(const std::string& s, double& a, double& b) {
  std::istringstream in(s);
  std::string rest;
  if (!(in >> a >> b)) return false;
  if (in >> rest) return false;
  return std::isfinite(a) && std::isfinite(b);
}

std::string at(const std::string& path, int line) { return path + ", line " + std::to_string(line); }

// The whole file as text: a regular file of a text input's size without
// NUL bytes, as every input of the importer.
std::istringstream screened_text(const std::string& path) {
  std::string bytes, refused;
  if (!screen::read_file(path, screen::max_text_bytes, true, bytes, refused)) throw ImportError(refused);
  return std::istringstream(bytes);
}

// Orientation of c against the line a -> b: > 0 left, < 0 right, 0 on it
// (within a relative tolerance of the lengths involved).
int side(double ax, double az, double bx, double bz, double cx, double cz) {
  double v = (bx - ax) * (cz - az) - (bz - az) * (cx - ax);
  double scale = (std::fabs(bx - ax) + std::fabs(bz - az)) * (std::fabs(cx - ax) + std::fabs(cz - az));
  if (std::fabs(v) <= 1e-12 * scale) return 0;
  return v > 0 ? 1 : -1;
}

bool on_segment(double ax, double az, double bx, double bz, double cx, double cz) {
  return std::min(ax, bx) <= cx && cx <= std::max(ax, bx) && std::min(az, bz) <= cz && cz <= std::max(az, bz);
}

// Segments p1 p2 and q1 q2 meet (cross or touch).
bool segments_meet(double p1x, double p1z, double p2x, double p2z, double q1x, double q1z, double q2x, double q2z) {
  int d1 = side(q1x, q1z, q2x, q2z, p1x, p1z), d2 = side(q1x, q1z, q2x, q2z, p2x, p2z);
  int d3 = side(p1x, p1z, p2x, p2z, q1x, q1z), d4 = side(p1x, p1z, p2x, p2z, q2x, q2z);
  if (d1 * d2 < 0 && d3 * d4 < 0) return true;
  if (d1 == 0 && on_segment(q1x, q1z, q2x, q2z, p1x, p1z)) return true;
  if (d2 == 0 && on_segment(q1x, q1z, q2x, q2z, p2x, p2z)) return true;
  if (d3 == 0 && on_segment(p1x, p1z, p2x, p2z, q1x, q1z)) return true;
  if (d4 == 0 && on_segment(p1x, p1z, p2x, p2z, q2x, q2z)) return true;
  return false;
}

// Segments cross at a point inside both (a touch at an end is no crossing).
bool segments_cross(double p1x, double p1z, double p2x, double p2z, double q1x, double q1z, double q2x, double q2z) {
  int d1 = side(q1x, q1z, q2x, q2z, p1x, p1z), d2 = side(q1x, q1z, q2x, q2z, p2x, p2z);
  int d3 = side(p1x, p1z, p2x, p2z, q1x, q1z), d4 = side(p1x, p1z, p2x, p2z, q2x, q2z);
  return d1 * d2 < 0 && d3 * d4 < 0;
}

std::string fmt_point(double x, double z) {
  char buf[80];
  std::snprintf(buf, sizeof buf, "(%.6g, %.6g)", x, z);
  return buf;
}

void check_polygon(const std::string& path, const RegionPolygon& r, int number) {
  const std::string which = at(path, r.line) + ": region " + std::to_string(number);
  size_t n = r.x.size();
  if (n < 4)
    throw ImportError(which + " has " + std::to_string(n) +
                      " vertices: a region needs three corners at least and the first vertex again at the end");
  if (r.x.front() != r.x.back() || r.z.front() != r.z.back())
    throw ImportError(which + " is open: its last vertex " + fmt_point(r.x.back(), r.z.back()) +
                      " must repeat the first " + fmt_point(r.x.front(), r.z.front()));
  // edges k = (k, k+1), k = 0..n-2; neighbours share a vertex
  size_t edges = n - 1;
  for (size_t a = 0; a < edges; ++a)
    for (size_t b = a + 1; b < edges; ++b) {
      bool neighbours = b == a + 1 || (a == 0 && b == edges - 1);
      bool meet = neighbours ? false
                             : segments_meet(r.x[a], r.z[a], r.x[a + 1], r.z[a + 1], r.x[b], r.z[b], r.x[b + 1], r.z[b + 1]);
      // neighbours that fold back onto each other overlap along a stretch
      if (neighbours) {
        size_t shared = b == a + 1 ? a + 1 : 0;
        size_t pa = shared == a + 1 ? a : a + 1, pb = shared == a + 1 ? b + 1 : b;
        meet = side(r.x[pa], r.z[pa], r.x[shared], r.z[shared], r.x[pb], r.z[pb]) == 0 &&
               (r.x[pa] - r.x[shared]) * (r.x[pb] - r.x[shared]) + (r.z[pa] - r.z[shared]) * (r.z[pb] - r.z[shared]) > 0;
      }
      if (meet)
        throw ImportError(which + " crosses itself: its edges " + fmt_point(r.x[a], r.z[a]) + " - " +
                          fmt_point(r.x[a + 1], r.z[a + 1]) + " and " + fmt_point(r.x[b], r.z[b]) + " - " +
                          fmt_point(r.x[b + 1], r.z[b + 1]) + " meet");
    }
  if (!(r.rho > 0)) throw ImportError(which + ": the resistivity must be above 0 ohm-m");
}

// Two regions overlap when edges cross, or a vertex of one lies strictly
// inside the other, or they have the same area (every vertex shared).
bool overlap(const RegionPolygon& p, const RegionPolygon& q) {
  for (size_t a = 0; a + 1 < p.x.size(); ++a)
    for (size_t b = 0; b + 1 < q.x.size(); ++b)
      if (segments_cross(p.x[a], p.z[a], p.x[a + 1], p.z[a + 1], q.x[b], q.z[b], q.x[b + 1], q.z[b + 1])) return true;
  // a point a little inside each edge of one, against the other: this
  // finds containment and equal polygons, which share every vertex
  auto probe = [](const RegionPolygon& s, const RegionPolygon& t) {
    for (size_t a = 0; a + 1 < s.x.size(); ++a) {
      double mx = 0.5 * (s.x[a] + s.x[a + 1]), mz = 0.5 * (s.z[a] + s.z[a + 1]);
      double dx = s.x[a + 1] - s.x[a], dz = s.z[a + 1] - s.z[a], len = std::hypot(dx, dz);
      if (!(len > 0)) continue;
      double eps = 1e-6 * len;
      for (int sign : {1, -1}) {
        double px = mx - sign * dz / len * eps, pz = mz + sign * dx / len * eps;
        if (s.inside(px, pz) && t.inside(px, pz)) return true;
      }
    }
    return false;
  };
  return probe(p, q) || probe(q, p);
}

}  // namespace

bool RegionPolygon::inside(double px, double pz) const {
  bool in = false;
  for (size_t k = 0; k + 1 < x.size(); ++k) {
    double x1 = x[k], z1 = z[k], x2 = x[k + 1], z2 = z[k + 1];
    if ((z1 > pz) != (z2 > pz)) {
      double xi = x1 + (pz - z1) * (x2 - x1) / (z2 - z1);
      if (px < xi) in = !in;
    }
  }
  return in;
}

std::vector<RegionPolygon> read_region_file(const std::string& path) {
  std::istringstream in = screened_text(path);
  std::vector<RegionPolygon> out;
  std::string line;
  int line_no = 0;
  while (std::getline(in, line)) {
    ++line_no;
    std::string s = trimmed_comment(line);
    if (blank(s)) continue;
    std::istringstream words(s);
    std::string kind, rest;
    double rho = 0;
    words >> kind;
    for (char& c : kind) c = (char)std::tolower((unsigned char)c);
    if (kind == "fixed" || kind == "start") {
      if (!(words >> rho) || (words >> rest))
        throw ImportError(at(path, line_no) + ": expected \"" + kind + " RHO\" with the resistivity in ohm-m, found \"" +
                          line + "\"");
      RegionPolygon r;
      r.fixed = kind == "fixed";
      r.rho = rho;
      r.line = line_no;
      out.push_back(r);
      continue;
    }
    double a = 0, b = 0;
    if (!two_numbers(s, a, b))
      throw ImportError(at(path, line_no) + ": expected a vertex \"x z\" (m) or a region line \"fixed RHO\" or \"start RHO\", found \"" +
                        line + "\"");
    if (out.empty())
      throw ImportError(at(path, line_no) + ": a vertex before the first region line: start each region with \"fixed RHO\" or \"start RHO\"");
    out.back().x.push_back(a);
    out.back().z.push_back(b);
  }
  if (out.empty()) throw ImportError(path + ": no region in the file: expected \"fixed RHO\" or \"start RHO\", then the vertices");
  for (size_t k = 0; k < out.size(); ++k) check_polygon(path, out[k], (int)k + 1);
  for (size_t p = 0; p < out.size(); ++p)
    for (size_t q = p + 1; q < out.size(); ++q)
      if (overlap(out[p], out[q]))
        throw ImportError(path + ": regions " + std::to_string(p + 1) + " (line " + std::to_string(out[p].line) + ") and " +
                          std::to_string(q + 1) + " (line " + std::to_string(out[q].line) +
                          ") overlap: a cell can have one resistivity only");
  return out;
}

void apply_regions(Grid& g, const std::vector<RegionPolygon>& regions) {
  if (regions.empty()) return;
  int nx = g.nx(), ny = g.ny();
  auto node_y = [&](int i, int j) { return g.per_column() ? g.column_y[i][j] : g.ygrid[j] - g.topo[i]; };
  std::vector<int> cells(regions.size(), 0);
  for (int i = 0; i + 1 < nx; ++i)
    for (int j = 0; j + 1 < ny; ++j) {
      // water rows keep the water; the fixed layer takes the fixed
      // regions, the rows below the start regions (a triangle mesh, or a
      // forward run, takes either kind anywhere in the ground)
      if (j < g.water_rows) continue;
      const bool in_layer = j < g.water_rows + g.layer_rows;
      const bool anywhere = g.triangles || g.layer_rows == 0;
      // centroid: the plain mean of the four corners, as tovik takes it
      double cx = 0.5 * (g.xgrid[i] + g.xgrid[i + 1]);
      double cz = -0.25 * (node_y(i, j) + node_y(i + 1, j) + node_y(i + 1, j + 1) + node_y(i, j + 1));
      for (size_t k = 0; k < regions.size(); ++k) {
        const RegionPolygon& r = regions[k];
        if ((!anywhere && r.fixed != in_layer) || !r.inside(cx, cz)) continue;
        g.elem_rho[(size_t)i * (ny - 1) + j] = r.rho;
        if (g.triangles && r.fixed) g.cell_fixed[(size_t)i * (ny - 1) + j] = 1;
        ++cells[k];
        if (r.fixed) ++g.num_region_fixed_cells;
        else ++g.num_start_cells;
        break;
      }
    }
  for (size_t k = 0; k < regions.size(); ++k)
    if (cells[k] == 0)
      throw ImportError("region " + std::to_string(k + 1) + " (line " + std::to_string(regions[k].line) +
                        " of the region file) holds the centre of no cell of the grid: draw it larger, or where the "
                        "grid is");
}
