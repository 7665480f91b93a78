// A small synthetic time-lapse series for the batch tests: a 12-electrode
// line over a 100 ohm-m ground in which a shallow block changes from one
// dataset to the next. Background readings R0 and repeat readings R come
// from the program's own forward mode; the inversion runs in difference
// mode, one dataset per time step, and takes a fraction of a second per
// dataset with one thread.
#pragma once
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace batch_series {

// Grid: node columns 0..11 m at 0.5 m under the line and four padding
// columns each side; node rows down to 18 m. 30 x 11 elements, numbered
// down the columns: element (ix, iy) = (ix - 1) * 11 + iy.
inline std::string grid_records() {
  std::string s = "31 12              node columns, node rows\n";
  s += "-15 -7 -3 -1\n";
  char buf[32];
  for (int i = 0; i <= 22; ++i) {
    std::snprintf(buf, sizeof buf, "%g%s", 0.5 * i, i % 10 == 9 ? "\n" : " ");
    s += buf;
  }
  s += "\n12 14 18 26\n";
  for (int i = 0; i < 31; ++i) s += i + 1 == 31 ? "0\n" : "0 ";
  s += "0 0.25 0.5 0.75 1 1.5 2 3 4.5 7 11 18\n";
  return s;
}

inline std::string electrode_records() {
  std::string s = "12                 electrodes: label, node column, node row\n";
  for (int e = 1; e <= 12; ++e)
    s += std::to_string(e) + " " + std::to_string(5 + 2 * (e - 1)) + " 1\n";
  return s;
}

struct Quad {
  int p_plus, p_minus, c_plus, c_minus;
};

// Wenner a = 1..3 and dipole-dipole n = 1..3: 42 readings.
inline std::vector<Quad> readings() {
  std::vector<Quad> q;
  for (int a = 1; a <= 3; ++a)
    for (int i = 1; i + 3 * a <= 12; ++i) q.push_back({i + a, i + 2 * a, i, i + 3 * a});
  for (int n = 1; n <= 3; ++n)
    for (int i = 1; i + 2 + n <= 12; ++i) q.push_back({i + 1 + n, i + 2 + n, i + 1, i});
  return q;
}

// Forward control file: host 100 ohm-m, block of `block_rho` under x 3.5..6.5 m,
// 0.5..1.5 m deep (element columns 12..17, rows 3..6).
inline std::string forward_control(double block_rho) {
  std::string s = "Batch series forward model\n0 4 3.0 0 0        job: forward, grid, point sources\n";
  s += grid_records();
  s += "7                  regions\n1 330 100\n";
  char buf[64];
  for (int ix = 12; ix <= 17; ++ix) {
    std::snprintf(buf, sizeof buf, "%d %d %.6g\n", (ix - 1) * 11 + 3, (ix - 1) * 11 + 6, block_rho);
    s += buf;
  }
  s += "0                  output region: whole mesh\n";
  return s + electrode_records();
}

// Inverse control file: difference inversion against the uniform start model.
inline std::string inverse_control() {
  std::string s = "Batch series: a shallow block changes with time\n";
  s += "1 4 3.0 0 0        job: inverse, grid, point sources\n";
  s += grid_records();
  s += "1                  one region: the start model\n1 330 100\n";
  s += "2 1                parameters: 2 element columns by 1 row\n";
  s += "1                  regularised, linear filter\n";
  s += "0 2                true data, difference regularisation\n";
  s += "1.0 6 0 1.0        tolerance, max_iterations, error_mod, alpha_aniso\n";
  s += "0.0001 0.005 -1e6 1e6  a_wgt, b_wgt, rho_min, rho_max\n";
  s += "0                  output region: whole mesh\n";
  return s + electrode_records();
}

// Transfer resistances (the 20-column field) of Tovik_forward.dat, as written.
inline std::vector<std::string> resistances(const std::string& forward_data) {
  std::vector<std::string> out;
  std::vector<std::string> ls = lines_of(forward_data);
  for (size_t k = 1; k < ls.size(); ++k)
    if (ls[k].size() >= 53) out.push_back(ls[k].substr(33, 20));
  return out;
}

// Readings of the block model `rho` computed by the program in `folder`.
inline std::vector<std::string> forward_readings(const RunFolder& folder, double rho) {
  folder.write("Tovik.in", forward_control(rho));
  std::string p = std::to_string(readings().size()) + "\n";
  int k = 0;
  for (const Quad& q : readings())
    p += std::to_string(++k) + " " + std::to_string(q.p_plus) + " " + std::to_string(q.p_minus) +
         " " + std::to_string(q.c_plus) + " " + std::to_string(q.c_minus) + "\n";
  folder.write("protocol.dat", p);
  run_tovik_in(folder);
  return resistances(folder.read("Tovik_forward.dat"));
}

// One dataset of the difference-mode file: count, then number P+ P- C+ C- R R0.
inline std::string dataset_block(const std::vector<std::string>& r,
                                 const std::vector<std::string>& r0) {
  std::vector<Quad> q = readings();
  std::string s = std::to_string(q.size()) + "\n";
  for (size_t k = 0; k < q.size() && k < r.size() && k < r0.size(); ++k)
    s += std::to_string(k + 1) + " " + std::to_string(q[k].p_plus) + " " +
         std::to_string(q[k].p_minus) + " " + std::to_string(q[k].c_plus) + " " +
         std::to_string(q[k].c_minus) + " " + r[k] + " " + r0[k] + "\n";
  return s;
}

// Dataset of the series in which nothing changed: R = R0, which the
// inversion refuses (the start model fits already) and the run goes on.
constexpr int unchanged_dataset = 5;

// The series: the block's effect on the readings grows and fades,
// R_t = R0 + s_t (R_block - R0) with s_t = sin(pi t / (n + 1)), R_block
// the readings of a 40 ohm-m block; dataset 5 repeats the background.
// Every dataset differs from every other, so a dataset's results filed
// under another's name cannot pass for it.
inline std::string time_lapse_protocol(int n) {
  RunFolder work;
  std::vector<std::string> background = forward_readings(work, 100.0);
  std::vector<std::string> block = forward_readings(work, 40.0);
  std::string p;
  char buf[32];
  for (int t = 1; t <= n; ++t) {
    double s_t = t == unchanged_dataset ? 0.0 : std::sin(M_PI * t / (n + 1));
    std::vector<std::string> r;
    for (size_t k = 0; k < background.size() && k < block.size(); ++k) {
      double r0 = std::atof(background[k].c_str()), rb = std::atof(block[k].c_str());
      std::snprintf(buf, sizeof buf, "%.10e", r0 + s_t * (rb - r0));
      r.push_back(t == unchanged_dataset ? background[k] : std::string(buf));
    }
    p += dataset_block(r, background);
  }
  return p;
}

}  // namespace batch_series
