// Helpers of the importer tests: small field files written on the fly, and
// runs of the built tovik-import, tovik and tovik-plot.
#pragma once
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

inline std::string import_binary() { return TOVIK_IMPORT_BINARY; }
inline std::string plot_binary() { return TOVIK_PLOT_BINARY; }
inline std::string tovik_binary() {
  const char* bin = std::getenv("TOVIK_BINARY");
  return bin && *bin ? bin : TOVIK_BINARY;
}

struct ImportRun {
  int status = -1;
  std::string out;  // standard output and error
};

// tovik-import FIELD RUN OPTIONS, run in `dir`.
inline ImportRun run_import(const RunFolder& dir, const std::string& field, const std::string& run,
                            const std::string& options = "") {
  ImportRun r;
  r.out = run_command("cd '" + dir.path + "' && '" + import_binary() + "' '" + field + "' '" + run + "' " + options +
                          " 2>&1",
                      &r.status);
  return r;
}

// A line of n electrodes `spacing` apart with elevation z = z0 + slope x.
inline std::string electrode_block(int n, double spacing, double slope = 0, double z0 = 0) {
  std::string s = std::to_string(n) + "# Number of electrodes\n# x z\n";
  char buf[64];
  for (int k = 0; k < n; ++k) {
    std::snprintf(buf, sizeof buf, "%g\t%g\n", k * spacing, z0 + slope * k * spacing);
    s += buf;
  }
  return s;
}

// The lines of a text table as words, leaving out empty lines and those
// that start with '#'.
inline std::vector<std::vector<std::string>> table_rows(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  std::vector<std::vector<std::string>> rows;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream w(line);
    std::vector<std::string> row;
    std::string v;
    while (w >> v) row.push_back(v);
    rows.push_back(row);
  }
  return rows;
}

struct Abmn {
  int a, b, m, n;
};

// Wenner-alpha readings (a, b outside, m, n inside) of every spacing that fits.
inline std::vector<Abmn> wenner(int num_electrodes) {
  std::vector<Abmn> out;
  for (int s = 1; 3 * s < num_electrodes; ++s)
    for (int a = 1; a + 3 * s <= num_electrodes; ++a) out.push_back({a, a + 3 * s, a + s, a + 2 * s});
  return out;
}

// Dipole-dipole readings (a b, then n spacings on, m n) for n = 1..max_n.
inline std::vector<Abmn> dipole_dipole(int num_electrodes, int max_n) {
  std::vector<Abmn> out;
  for (int n = 1; n <= max_n; ++n)
    for (int a = 1; a + n + 2 <= num_electrodes; ++a) out.push_back({a, a + 1, a + n + 1, a + n + 2});
  return out;
}

// Wenner-alpha geometric factor 2 pi a on flat ground.
inline double wenner_k(double a) { return 2 * M_PI * a; }

// Potential (V, for 1 A) at distance r on the surface of a layer of rho1,
// h thick, over rho2: the image series of the point source.
inline double two_layer_potential(double r, double rho1, double rho2, double h) {
  const double k = (rho2 - rho1) / (rho2 + rho1);
  double sum = 1.0 / r, kn = 1.0;
  for (int n = 1; n < 400; ++n) {
    kn *= k;
    sum += 2 * kn / std::sqrt(r * r + 4.0 * n * n * h * h);
  }
  return rho1 / (2 * M_PI) * sum;
}
