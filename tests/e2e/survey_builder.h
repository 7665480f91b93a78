// Builders of small survey folders for the end-to-end tests: a grid mesh
// with padding under a 32-electrode line, and the usual electrode arrays.
#pragma once
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

struct Reading {
  int p_plus, p_minus, c_plus, c_minus;  // electrode labels
};

// Node columns: cells of 0.5 m under the line 0..31 m, eight padding
// columns each side growing by 1.6; node rows: fine near the surface,
// growing with depth to 45 m.
inline std::vector<double> survey_xgrid() {
  std::vector<double> left, xs;
  double w = 0.5, x = 0.0;
  for (int k = 0; k < 8; ++k) {
    w *= 1.6;
    x -= w;
    left.push_back(x);
  }
  for (int k = 7; k >= 0; --k) xs.push_back(left[k]);
  for (int i = 0; i <= 62; ++i) xs.push_back(0.5 * i);
  for (int k = 0; k < 8; ++k) xs.push_back(31.0 - left[k]);
  return xs;
}

inline std::vector<double> survey_ygrid() {
  return {0, 0.25, 0.5, 0.75, 1, 1.25, 1.5, 1.75, 2, 2.5, 3, 3.5, 4, 5, 6, 7, 8.5, 10, 12, 15, 19, 25, 33, 45};
}

inline std::string join_values(const std::vector<double>& v) {
  std::string s;
  char buf[32];
  for (size_t i = 0; i < v.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%.6g", v[i]);
    s += buf;
    s += (i % 10 == 9 || i + 1 == v.size()) ? "\n" : " ";
  }
  return s;
}

// Column (1-based) of the node column at x, or 0.
inline int column_at(const std::vector<double>& xs, double x) {
  for (size_t i = 0; i < xs.size(); ++i)
    if (std::fabs(xs[i] - x) < 1e-9) return (int)i + 1;
  return 0;
}

inline std::vector<Reading> wenner_readings(int num_electrodes, int max_a) {
  std::vector<Reading> out;
  for (int a = 1; a <= max_a; ++a)
    for (int i = 1; i + 3 * a <= num_electrodes; ++i) out.push_back({i + a, i + 2 * a, i, i + 3 * a});
  return out;
}

inline std::vector<Reading> dipole_dipole_readings(int num_electrodes, int max_n) {
  std::vector<Reading> out;
  for (int n = 1; n <= max_n; ++n)
    for (int i = 1; i + 2 + n <= num_electrodes; ++i) out.push_back({i + 1 + n, i + 2 + n, i + 1, i});
  return out;
}

// The forward-mode measurement file of `readings`.
inline std::string forward_protocol(const std::vector<Reading>& readings) {
  std::string s = std::to_string(readings.size()) + "\n";
  for (size_t k = 0; k < readings.size(); ++k) {
    const Reading& r = readings[k];
    s += std::to_string(k + 1) + " " + std::to_string(r.p_plus) + " " + std::to_string(r.p_minus) +
         " " + std::to_string(r.c_plus) + " " + std::to_string(r.c_minus) + "\n";
  }
  return s;
}

// Apparent resistivities (last column) of Tovik_forward.dat, in reading order.
inline std::vector<double> forward_apparent_resistivities(const std::string& text) {
  std::vector<double> out;
  size_t pos = text.find('\n');
  while (pos != std::string::npos && pos + 1 < text.size()) {
    size_t end = text.find('\n', pos + 1);
    std::string line = text.substr(pos + 1, end == std::string::npos ? std::string::npos : end - pos - 1);
    if (line.size() >= 15) out.push_back(std::atof(line.substr(line.size() - 15).c_str()));
    pos = end;
  }
  return out;
}
