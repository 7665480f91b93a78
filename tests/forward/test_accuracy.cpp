// Accuracy of the forward model against half-space physics: apparent
// resistivities of a uniform 100 ohm-m ground must read 100.
//
// Model: 32 surface electrodes at unit spacing (x = 0..31), two cells per
// spacing in the core (0.5 m to 8 m depth), 20 padding cells growing by
// 1.35 on both sides and below, so the zero-flux boundaries lie ~1.8 km
// away. Wenner a = 1..8 and dipole-dipole a = 1, n = 1..6.
//
// With singularity removal the finite elements reproduce the analytic
// primary field of a uniform model, so what is left is the wavenumber
// rule's own error. Without it the error is the mesh's, largest at the
// shortest spacings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "common/run_settings.h"
#include "data/dataset.h"
#include "forward/forward.h"
#include "grid_model.h"

namespace {
using namespace grid_model;

const double rho_true = 100.0;

void build_survey_ground() {
  build_grid(padded_axis(0, 31, 0.5, 20, 1.35, true, true), padded_axis(0, 8, 0.5, 20, 1.35, false, true),
             rho_true);
  for (int i = 0; i < 32; ++i) add_electrode(i, 0);
}

// Readings m_from..m_to; returns the worst relative apparent-resistivity error.
double worst_error(const std::vector<double>& r, int m_from, int m_to) {
  double worst = 0.0;
  for (int m = m_from; m <= m_to; ++m) {
    double rho_a = point_geometric_factor(m) * r[m];
    worst = std::max(worst, std::fabs(rho_a / rho_true - 1.0));
  }
  return worst;
}

struct Block { const char* label; int spacing; int from, to; };

// Adds the Wenner and dipole-dipole readings; one block per a or n.
std::vector<Block> add_surface_readings() {
  std::vector<Block> blocks;
  static const char* wenner[] = {"", "Wenner a=1", "Wenner a=2", "Wenner a=3", "Wenner a=4",
                                 "Wenner a=5", "Wenner a=6", "Wenner a=7", "Wenner a=8"};
  static const char* dd[] = {"", "dipole-dipole n=1", "dipole-dipole n=2", "dipole-dipole n=3",
                             "dipole-dipole n=4", "dipole-dipole n=5", "dipole-dipole n=6"};
  for (int a = 1; a <= 8; ++a) {
    int from = dataset.num_meas + 1;
    for (int x = 0; x + 3 * a <= 31; ++x) add_reading(x + 1, x + 3 * a + 1, x + a + 1, x + 2 * a + 1);
    blocks.push_back({wenner[a], a, from, dataset.num_meas});
  }
  for (int n = 1; n <= 6; ++n) {
    int from = dataset.num_meas + 1;
    for (int x = 0; x + n + 2 <= 31; ++x) add_reading(x + 2, x + 1, x + n + 2, x + n + 3);
    blocks.push_back({dd[n], n, from, dataset.num_meas});
  }
  return blocks;
}

std::vector<double> run_forward(int singular, double flux) {
  settings.Singular_type = singular;
  settings.flux_type = flux;
  settings.log_data = false;
  std::vector<double> r(dataset.num_meas + 1, 0.0);
  EXPECT_EQ(forward_model({settings, files, timers, mesh, electrodes, models, dataset, jac,
                           wavenumbers, fwd, fast, forward_scratch},
                          r.data(), false),
            0);
  return r;
}

TEST(Accuracy, SurfaceLineWithSingularityRemoval) {
  build_survey_ground();
  std::vector<Block> blocks = add_surface_readings();
  choose_wavenumbers();
  std::vector<double> r = run_forward(1, 3.0);
  for (const Block& b : blocks) {
    double e = worst_error(r, b.from, b.to);
    std::printf("  singularity removal, %-18s worst error %.3f %%\n", b.label, 100 * e);
    EXPECT_LT(e, 0.005) << b.label;
  }
}

TEST(Accuracy, SurfaceLineWithoutSingularityRemoval) {
  build_survey_ground();
  std::vector<Block> blocks = add_surface_readings();
  choose_wavenumbers();
  std::vector<double> r = run_forward(0, 3.0);
  // Measured mesh errors (two cells per spacing): Wenner 6.85, 2.07, 0.99,
  // 0.65, 0.54, 0.50, 0.47, 0.44 % for a = 1..8; dipole-dipole 8.29, 3.22,
  // 1.69, 0.96, 0.54, 0.38 % for n = 1..6. Held with a margin of a fifth.
  const double wenner_tol[9] = {0, 0.082, 0.025, 0.012, 0.008, 0.0065, 0.006, 0.0057, 0.0053};
  const double dd_tol[7] = {0, 0.100, 0.039, 0.020, 0.0115, 0.0065, 0.0046};
  for (const Block& b : blocks) {
    double e = worst_error(r, b.from, b.to);
    std::printf("  plain finite elements, %-18s worst error %.3f %%\n", b.label, 100 * e);
    bool is_wenner = b.label[0] == 'W';
    EXPECT_LT(e, is_wenner ? wenner_tol[b.spacing] : dd_tol[b.spacing]) << b.label;
  }
}

// Current electrodes in a borehole at x = 15.5 and x = 4, potentials at the
// surface and at depth: the mirror-image terms of the primary field and of
// the geometric factor must make the uniform ground read 100.
TEST(Accuracy, BuriedCurrentElectrodes) {
  build_survey_ground();
  int deep[9];
  for (int d = 1; d <= 8; ++d) deep[d] = add_electrode(15.5, d);
  int hole = add_electrode(4.0, 3.0);
  for (int d = 1; d <= 6; ++d) {
    add_reading(deep[d], deep[d + 2], 18 + 1, 21 + 1);   // surface potentials right of the hole
    add_reading(deep[d], 1, 10 + 1, 12 + 1);             // remote surface current return
    add_reading(deep[d], hole, deep[d + 1], 25 + 1);     // buried potential electrode
  }
  add_reading(hole, 32, deep[2], deep[5]);  // cross-hole
  choose_wavenumbers();
  for (int singular : {1, 0}) {
    std::vector<double> r = run_forward(singular, 3.0);
    double e = worst_error(r, 1, dataset.num_meas);
    std::printf("  buried current electrodes, singularity removal %d: worst error %.3f %%\n", singular,
                100 * e);
    // Measured 0.17 % with removal, 4.4 % without.
    EXPECT_LT(e, singular ? 0.005 : 0.053);
  }
}

// Two-dimensional flow: one k = 0 solve per source, compared with the
// closed-form potential of a line source over a half-space.
TEST(Accuracy, LineSourcesOverHalfSpace) {
  build_survey_ground();
  add_surface_readings();
  int d1 = add_electrode(15.5, 2.0), d2 = add_electrode(15.5, 6.0);
  add_reading(d1, d2, 18, 22);
  add_reading(d1, 3, d2, 28);
  for (int singular : {1, 0}) {
    std::vector<double> r = run_forward(singular, 2.0);
    double worst = 0.0;
    for (int m = 1; m <= dataset.num_meas; ++m) {
      double expect = line_source_resistance(m, rho_true);
      worst = std::max(worst, std::fabs(r[m] / expect - 1.0));
    }
    std::printf("  line sources, singularity removal %d: worst error %.2e (relative)\n", singular, worst);
    // Measured 3e-8 relative with removal (the line-source primary solves
    // the uniform problem exactly, up to a constant), 2.1 % without (the
    // mesh, at the shortest dipole-dipole spacings).
    EXPECT_LT(worst, singular ? 1e-5 : 0.025);
  }
}

}  // namespace
