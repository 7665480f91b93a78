// A small survey for inversion tests that run many settings: 16 electrodes
// 1 m apart over a section of 42 x 18 cells (0.5 m under the line, six
// padding columns each side, rows growing to 17 m), 89 Wenner and
// dipole-dipole readings, and a 10 ohm-m block (x 5..8 m, 0.75..2.5 m deep)
// in 100 ohm-m. The same nodes serve as a grid (mesh_type 4) and, each cell
// split into two triangles, as a triangular mesh (mesh_type 3) with one or
// two triangles per parameter. Synthetic data come from the program's own
// forward mode on the same mesh, with Gaussian noise from a fixed seed.
#pragma once
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "support/noise.h"
#include "support/test_support.h"
#include "survey_builder.h"

namespace recovery {

inline std::vector<double> with_noise(const std::vector<double>& data, double level, uint32_t seed) {
  Noise noise(seed);
  std::vector<double> out;
  for (double v : data) out.push_back(v * (1.0 + level * noise.normal()));
  return out;
}

// Node columns (m): 0..15 in 0.5 m steps, six padding columns each side
// growing by 1.6; node rows: depths (m) down to 17.
inline std::vector<double> xs() {
  std::vector<double> left, out;
  double w = 0.5, x = 0.0;
  for (int k = 0; k < 6; ++k) {
    w *= 1.6;
    x -= w;
    left.push_back(std::round(x * 1000.0) / 1000.0);
  }
  for (int k = 5; k >= 0; --k) out.push_back(left[k]);
  for (int i = 0; i <= 30; ++i) out.push_back(0.5 * i);
  for (int k = 0; k < 6; ++k) out.push_back(15.0 - left[k]);
  return out;
}
inline std::vector<double> ys() {
  return {0, 0.25, 0.5, 0.75, 1, 1.25, 1.5, 1.75, 2, 2.5, 3, 3.5, 4, 5, 6, 8, 10, 13, 17};
}
inline int num_cols() { return int(xs().size()) - 1; }  // 42 cell columns
inline int num_rows() { return int(ys().size()) - 1; }  // 18 cell rows
inline int num_cells() { return num_cols() * num_rows(); }
// Grid element of cell column c, row r (1-based, numbered down the columns).
inline int cell(int c, int r) { return (c - 1) * num_rows() + r; }
// Node of node column i, row j (0-based), numbered down the node columns.
inline int node(int i, int j) { return i * int(ys().size()) + j + 1; }
// Node column (0-based) of the electrode at x = e - 1.
inline int electrode_column(int e) { return 6 + 2 * (e - 1); }

inline std::vector<Reading> readings() {
  std::vector<Reading> out = wenner_readings(16, 5);  // 35
  for (int n = 1; n <= 4; ++n)                        // dipole-dipole a = 1: 46
    for (int i = 1; i + 2 + n <= 16; ++i) out.push_back({i + 1 + n, i + 2 + n, i + 1, i});
  for (int i = 1; i + 8 <= 16; ++i) out.push_back({i + 6, i + 8, i + 2, i});  // a = 2, n = 2: 8
  return out;
}

enum MeshKind { grid, triangles, grouped_triangles };

// True when the cell's centre lies in the box x0..x1, depth y0..y1.
inline bool cell_in(int c, int r, double x0, double x1, double y0, double y1) {
  const std::vector<double> x = xs(), y = ys();
  double xc = 0.5 * (x[c - 1] + x[c]), yc = 0.5 * (y[r - 1] + y[r]);
  return xc > x0 && xc < x1 && yc > y0 && yc < y1;
}

// Triangles of cell (c, r): 2 (c, r) - 1 and 2 (c, r), oriented as the
// grid elements are (y positive downwards).
inline std::string mesh_file(MeshKind kind) {
  const int nx = int(xs().size()), ny = int(ys().size());
  std::ostringstream s;
  s << 2 * num_cells() << " " << nx * ny << "\n";
  int e = 0;
  for (int c = 1; c <= num_cols(); ++c)
    for (int r = 1; r <= num_rows(); ++r) {
      int a = node(c - 1, r - 1), b = node(c, r - 1), cc = node(c, r), d = node(c - 1, r);
      int first = ++e, second = ++e;
      int p1 = kind == grouped_triangles ? cell(c, r) : first;
      int p2 = kind == grouped_triangles ? cell(c, r) : second;
      s << first << " " << a << " " << b << " " << cc << " " << p1 << " 1\n";
      s << second << " " << a << " " << cc << " " << d << " " << p2 << " 1\n";
    }
  int k = 0;
  for (double x : xs())
    for (double y : ys()) s << ++k << " " << x << " " << y << "\n";
  return s.str();
}

// Region records: `host` everywhere, `block` over the cells in the block
// (0 = none).
inline std::string region_records(MeshKind kind, double host, double block) {
  std::vector<std::string> recs;
  int elements = kind == grid ? num_cells() : 2 * num_cells();
  recs.push_back("1 " + std::to_string(elements) + " " + std::to_string(host));
  if (block > 0.0)
    for (int c = 1; c <= num_cols(); ++c)
      for (int r = 1; r <= num_rows(); ++r) {
        if (!cell_in(c, r, 5.0, 8.0, 0.75, 2.5)) continue;
        int first = kind == grid ? cell(c, r) : 2 * cell(c, r) - 1;
        int last = kind == grid ? first : first + 1;
        recs.push_back(std::to_string(first) + " " + std::to_string(last) + " " +
                       std::to_string(block));
      }
  std::string s = std::to_string(recs.size()) + "\n";
  for (auto& r : recs) s += r + "\n";
  return s;
}

// A whole Tovik.in: job (0 forward, 1 inverse), mesh, regions, then
// `inverse` (patch and inverse-settings records; empty in forward mode),
// no output polyline, the electrodes. Point sources, no singularity
// removal, no appraisal.
inline std::string control(int job, MeshKind kind, const std::string& regions,
                           const std::string& inverse) {
  std::string s = "Recovery test\n" + std::to_string(job) + (kind == grid ? " 4" : " 3") +
                  " 3.0 0 0\n";
  if (kind == grid) {
    s += std::to_string(xs().size()) + " " + std::to_string(ys().size()) + "\n";
    s += join_values(xs()) + std::to_string(xs().size()) + "*0\n" + join_values(ys());
  } else {
    s += "1.0\n";
  }
  s += regions + inverse + "0\n16\n";
  for (int e = 1; e <= 16; ++e) {
    if (kind == grid)
      s += std::to_string(e) + " " + std::to_string(electrode_column(e) + 1) + " 1\n";
    else
      s += std::to_string(e) + " " + std::to_string(node(electrode_column(e), 0)) + "\n";
  }
  return s;
}

// Runs the forward-mode inputs already in `dir` and returns the transfer
// resistances of Tovik_forward.dat; empty when the run did not end well.
inline std::vector<double> run_forward_resistances(const RunFolder& dir) {
  RunResult r = run_tovik_in(dir);
  std::vector<double> out;
  if (last_line(r.console) != " All ok") return out;
  std::vector<std::string> lines = lines_of(dir.read("Tovik_forward.dat"));
  for (size_t k = 1; k < lines.size(); ++k) {
    std::istringstream in(lines[k]);
    int n, a, b, c, d;
    double resistance;
    if (in >> n >> a >> b >> c >> d >> resistance) out.push_back(resistance);
  }
  return out;
}

// Writes the inputs of a forward run of `regions` into `dir`, runs it and
// returns the transfer resistances; empty when the run wrote no data (the
// caller fails: an inversion test must never pass on missing data).
inline std::vector<double> forward_data(const RunFolder& dir, MeshKind kind,
                                        const std::string& regions,
                                        const std::vector<Reading>& rs = readings()) {
  dir.write("Tovik.in", control(0, kind, regions, ""));
  if (kind != grid) dir.write("mesh.dat", mesh_file(kind));
  dir.write("protocol.dat", forward_protocol(rs));
  std::vector<double> out = run_forward_resistances(dir);
  bool all_zero = true;
  for (double v : out) all_zero = all_zero && v == 0.0;
  if (out.size() != rs.size() || all_zero) out.clear();
  return out;
}

// One inverse-mode dataset; `extra` adds a column after R (R0 or error).
inline std::string dataset_block(const std::vector<double>& data,
                                 const std::vector<double>& extra = {},
                                 const std::vector<Reading>& rs = readings()) {
  std::ostringstream s;
  s.precision(10);
  s << data.size() << "\n";
  for (size_t k = 0; k < data.size(); ++k) {
    const Reading& r = rs[k];
    s << k + 1 << " " << r.p_plus << " " << r.p_minus << " " << r.c_plus << " " << r.c_minus << " "
      << data[k];
    if (!extra.empty()) s << " " << extra[k];
    s << "\n";
  }
  return s.str();
}

// One line of a per-element model table.
struct ModelCell {
  double x, depth, rho;  // centroid x (m), depth (m, positive down), ohm-m
};

// Model table lines; the depth column of a grid table is an elevation,
// that of a triangle table the stored depth.
inline std::vector<ModelCell> model_cells(const std::string& table, MeshKind kind) {
  std::vector<ModelCell> out;
  for (const std::string& line : lines_of(table)) {
    std::istringstream in(line);
    double x, y, rho;
    if (in >> x >> y >> rho) out.push_back({x, kind == grid ? -y : y, rho});
  }
  return out;
}

}  // namespace recovery
