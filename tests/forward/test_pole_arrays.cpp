// Pole readings (the remote electrode, position 0, at infinity) against
// half-space physics, reciprocity and finite differences of the Jacobian.
//
// Accuracy model as in test_accuracy.cpp: 32 surface electrodes 1 m apart,
// two cells per spacing, 20 padding cells growing by 1.35 (the zero-flux
// edges ~1.8 km away), uniform 100 ohm-m. Over a half-space a unit current
// at A gives V(P) = rho / (2 pi AP), so pole-dipole reads
// R = rho / (2 pi) (1/AM - 1/AN) and pole-pole R = rho / (2 pi AM).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "common/run_settings.h"
#include "data/dataset.h"
#include "forward/forward.h"
#include "grid_model.h"
#include "mesh/mesh.h"

namespace {
using namespace grid_model;

const double rho_true = 100.0;
const double pi = 3.14159265358979323846;

void build_survey_ground() {
  build_grid(padded_axis(0, 31, 0.5, 20, 1.35, true, true), padded_axis(0, 8, 0.5, 20, 1.35, false, true),
             rho_true);
  for (int i = 0; i < 32; ++i) add_electrode(i, 0);
}

// Half-space transfer resistance of reading m (electrodes at x = position - 1
// on the surface; position 0 at infinity).
double half_space_resistance(int m) {
  auto v = [](int c, int p) {  // potential at p of a unit current at c
    if (c == 0 || p == 0) return 0.0;
    return rho_true / (2 * pi * std::fabs(double(c - p)));
  };
  return v(dataset.c_plus[m], dataset.p_plus[m]) - v(dataset.c_minus[m], dataset.p_plus[m]) -
         v(dataset.c_plus[m], dataset.p_minus[m]) + v(dataset.c_minus[m], dataset.p_minus[m]);
}

std::vector<double> run(int singular) {
  settings.Singular_type = singular;
  settings.flux_type = 3.0;
  settings.log_data = false;
  std::vector<double> r(dataset.num_meas + 1, 0.0);
  EXPECT_EQ(forward_model({settings, files, timers, mesh, electrodes, models, dataset, jac, wavenumbers, fwd, fast, forward_scratch}, r.data(), false), 0);
  return r;
}

struct Block {
  const char* label;
  int from, to;
};

// Pole-dipole n = 1..8 with the pole left and right of its dipole, the
// dipole-pole twin (N remote), pole-pole AM = 1..12.
std::vector<Block> add_pole_readings() {
  std::vector<Block> blocks;
  int from = dataset.num_meas + 1;
  for (int n = 1; n <= 8; ++n) add_reading(1, 0, 1 + n, 2 + n);
  for (int n = 1; n <= 8; ++n) add_reading(32, 0, 32 - n, 31 - n);
  blocks.push_back({"pole-dipole", from, dataset.num_meas});
  from = dataset.num_meas + 1;
  for (int n = 1; n <= 8; ++n) add_reading(1, 2, 2 + n, 0);
  blocks.push_back({"dipole-pole", from, dataset.num_meas});
  from = dataset.num_meas + 1;
  for (int a = 1; a <= 12; ++a) add_reading(10, 0, 10 + a, 0);
  blocks.push_back({"pole-pole", from, dataset.num_meas});
  return blocks;
}

// With singularity removal the uniform ground is the primary field itself,
// referenced to infinity: every pole array reads the half-space within
// what the wavenumber rule leaves (measured: 0.2 % at most).
TEST(PoleArrays, UniformGroundWithSingularityRemovalReadsTheHalfSpace) {
  build_survey_ground();
  std::vector<Block> blocks = add_pole_readings();
  choose_wavenumbers();
  std::vector<double> r = run(1);
  for (const Block& b : blocks) {
    double worst = 0.0;
    for (int m = b.from; m <= b.to; ++m) worst = std::max(worst, std::fabs(r[m] / half_space_resistance(m) - 1.0));
    std::printf("  singularity removal, %-12s worst error %.3f %%\n", b.label, 100 * worst);
    EXPECT_LT(worst, 0.005) << b.label;
  }
}

// Without removal a reading with one remote electrode is still differenced
// between two electrodes (the near-constant field the zero-flux edges give
// every source cancels), so it errs by the mesh, as a Wenner array does.
// Measured worst errors, pole-dipole and dipole-pole alike, n = 1..8:
// 7.50, 2.82, 1.53, 0.99, 0.76, 0.68, 0.65, 0.63 %. Held with a margin of
// a fifth.
TEST(PoleArrays, PoleDipoleWithoutRemovalErrsOnlyByTheMesh) {
  build_survey_ground();
  std::vector<Block> blocks = add_pole_readings();
  choose_wavenumbers();
  std::vector<double> r = run(0);
  const double tolerance[9] = {0, 0.090, 0.034, 0.0184, 0.0119, 0.0091, 0.0082, 0.0078, 0.0076};
  double worst[9] = {};
  for (int m = blocks[0].from; m <= blocks[1].to; ++m) {
    const int n = m <= blocks[0].from + 15 ? (m - blocks[0].from) % 8 + 1 : m - blocks[1].from + 1;
    const double e = std::fabs(r[m] / half_space_resistance(m) - 1.0);
    worst[n] = std::max(worst[n], e);
    EXPECT_LT(e, tolerance[n]) << "reading " << m << " n " << n;
  }
  for (int n = 1; n <= 8; ++n) std::printf("  plain finite elements, pole-dipole n=%d worst error %.3f %%\n", n, 100 * worst[n]);
}

// Reciprocity on ground of 10 to 1000 ohm-m: a pole reading and the one
// with its current and potential pairs swapped give the same number,
// without removal to rounding, with removal within 0.2 %.
TEST(PoleArrays, ReciprocityOnNonUniformGround) {
  build_grid(padded_axis(0, 12, 1, 6, 1.6, true, true), padded_axis(0, 6, 1, 6, 1.6, false, true), 100);
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> lr(std::log(10.0), std::log(1000.0));
  for (int e = 1; e <= mesh.numel; ++e) mesh.log_cond[e] = -lr(rng);
  for (int i = 0; i <= 12; ++i) add_electrode(i, 0);
  add_electrode(6, 3);
  struct Quad { int cp, cm, pp, pm; };
  const Quad quads[] = {{1, 0, 3, 4}, {13, 0, 7, 5}, {14, 0, 2, 9}, {2, 5, 8, 0}};
  for (const Quad& q : quads) {
    add_reading(q.cp, q.cm, q.pp, q.pm);
    add_reading(q.pp, q.pm, q.cp, q.cm);
  }
  choose_wavenumbers();
  for (int singular : {0, 1}) {
    std::vector<double> r = run(singular);
    for (int m = 1; m < dataset.num_meas; m += 2) {
      EXPECT_NE(r[m], 0.0);
      EXPECT_NEAR(r[m + 1], r[m], (singular ? 2e-3 : 1e-9) * std::fabs(r[m]))
          << "singular " << singular << " reading " << m;
    }
  }
  // Pole-pole exists only with removal; on this ground (every electrode on
  // a contact) removal is used nowhere, so reciprocity is checked on a
  // uniform patch around the electrodes instead.
  for (int e = 1; e <= mesh.numel; ++e) mesh.log_cond[e] = -std::log(50.0);
  dataset.num_meas = 0;
  add_reading(3, 0, 9, 0);
  add_reading(9, 0, 3, 0);
  choose_wavenumbers();
  std::vector<double> r = run(1);
  EXPECT_NEAR(r[2], r[1], 2e-3 * std::fabs(r[1]));
}

// The Jacobian of pole readings, pole-pole included, against central
// differences of the forward model: uniform 50 ohm-m ground around the
// electrodes (so that every source uses removal), parameters of random
// 20..500 ohm-m from 3 m down. An inversion's choice of removal sources
// and pairs does not move with the model, so the adjoint Jacobian is the
// exact derivative (up to the node-1 tie, a few parts in a million).
TEST(PoleArrays, JacobianMatchesFiniteDifferences) {
  build_grid(padded_axis(0, 8, 1, 5, 1.7, true, true), padded_axis(0, 6, 1, 5, 1.7, false, true), 50);
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> lr(std::log(20.0), std::log(500.0));
  int p = 0;
  for (int e = 1; e <= mesh.numel; ++e) {
    const double x = mesh.x[mesh.elem_nodes[e][1]], y = mesh.y[mesh.elem_nodes[e][1]];
    if (x >= 0 && x < 8 && y >= 3 && y < 6) {
      mesh.elem_param[e] = ++p;
      models.current_model[p] = -lr(rng);
      mesh.log_cond[e] = models.current_model[p];
    }
  }
  mesh.num_params = p;
  for (int i = 0; i <= 8; ++i) add_electrode(i, 0);
  add_reading(1, 0, 3, 4);  // pole-dipole
  add_reading(9, 0, 5, 4);
  add_reading(2, 3, 6, 0);  // dipole-pole
  add_reading(2, 0, 6, 0);  // pole-pole
  add_reading(8, 0, 3, 0);
  choose_wavenumbers();
  settings.job_type = 1;
  settings.Singular_type = 1;
  settings.flux_type = 3.0;
  for (bool log_data : {false, true}) {
    settings.log_data = log_data;
    ASSERT_EQ(choose_removal_sources(settings, mesh, electrodes, fwd, forward_scratch, false), electrodes.num_electrodes);
    std::vector<double> r(dataset.num_meas + 1, 0.0);
    ASSERT_EQ(forward_model({settings, files, timers, mesh, electrodes, models, dataset, jac, wavenumbers, fwd, fast, forward_scratch}, r.data(), true), 0);
    std::vector<double> j, row_max(dataset.num_meas + 1, 0.0);
    for (int q = 1; q <= p; ++q)
      for (int m = 1; m <= dataset.num_meas; ++m) {
        j.push_back(jac_at(m, q));
        row_max[m] = std::max(row_max[m], std::fabs(jac_at(m, q)));
      }
    const double d = 1e-4;
    auto set_parameter = [](int q, double value) {
      models.current_model[q] = value;
      for (int e = 1; e <= mesh.numel; ++e)
        if (mesh.elem_param[e] == q) mesh.log_cond[e] = value;
    };
    for (int q = 1; q <= p; ++q) {
      const double v = models.current_model[q];
      std::vector<double> up(dataset.num_meas + 1), down(dataset.num_meas + 1);
      set_parameter(q, v + d);
      ASSERT_EQ(forward_model({settings, files, timers, mesh, electrodes, models, dataset, jac, wavenumbers, fwd, fast, forward_scratch}, up.data(), false), 0);
      set_parameter(q, v - d);
      ASSERT_EQ(forward_model({settings, files, timers, mesh, electrodes, models, dataset, jac, wavenumbers, fwd, fast, forward_scratch}, down.data(), false), 0);
      set_parameter(q, v);
      for (int m = 1; m <= dataset.num_meas; ++m) {
        const double fd = log_data ? -(std::log(std::fabs(up[m])) - std::log(std::fabs(down[m]))) / (2 * d)
                                   : (up[m] - down[m]) / (2 * d);
        EXPECT_NEAR(j[(q - 1) * dataset.num_meas + m - 1], fd, 1e-5 * row_max[m])
            << (log_data ? "log" : "true") << " data, reading " << m << " parameter " << q;
      }
    }
    for (int m = 1; m <= dataset.num_meas; ++m) EXPECT_GT(row_max[m], 0.0) << "reading " << m;
  }
  settings.job_type = 0;
}

}  // namespace
