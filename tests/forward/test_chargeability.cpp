// Apparent chargeability of a chargeable model: the definition by two
// forward solutions against what physics and the linearisation say.
//
// Model: a 12 m x 6 m core of 1 m cells (each its own parameter) in
// padding, 100 ohm-m with a 10 ohm-m block (x 5..8 m, depth 1..3 m), 13
// surface electrodes 1 m apart, Wenner and dipole-dipole readings.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/run_settings.h"
#include "data/chargeability.h"
#include "data/dataset.h"
#include "forward/forward.h"
#include "grid_model.h"
#include "mesh/mesh.h"

namespace {
using namespace grid_model;

bool in_block(double x, double y) { return x > 5 && x < 8 && y > 1 && y < 3; }

void build_block_ground() {
  build_grid(padded_axis(0, 12, 1, 5, 1.7, true, true), padded_axis(0, 6, 1, 5, 1.7, false, true), 100);
  int p = 0;
  for (int e = 1; e <= mesh.numel; ++e) {
    double x = 0.5 * (mesh.x[mesh.elem_nodes[e][1]] + mesh.x[mesh.elem_nodes[e][2]]);
    double y = 0.5 * (mesh.y[mesh.elem_nodes[e][1]] + mesh.y[mesh.elem_nodes[e][4]]);
    if (in_block(x, y)) mesh.log_cond[e] = -std::log(10.0);
    if (x > 0 && x < 12 && y < 6) {
      mesh.elem_param[e] = ++p;
      models.current_model[p] = mesh.log_cond[e];
    }
  }
  // The padding is one more parameter, so that every element has a
  // sensitivity and a uniform chargeability is one the parameters can hold.
  mesh.num_params = p + 1;
  models.current_model[p + 1] = -std::log(100.0);
  for (int e = 1; e <= mesh.numel; ++e)
    if (mesh.elem_param[e] == 0) mesh.elem_param[e] = p + 1;
  for (int i = 0; i <= 12; ++i) add_electrode(i, 0);
  for (int a = 1; a <= 4; ++a)
    for (int i = 1; i + 3 * a <= 13; ++i) add_reading(i, i + 3 * a, i + a, i + 2 * a);
  for (int n = 1; n <= 4; ++n)
    for (int i = 1; i + 2 + n <= 13; ++i) add_reading(i + 1, i, i + 1 + n, i + 2 + n);
  settings.flux_type = 3.0;
  settings.log_data = true;
  choose_wavenumbers();
}

// Element chargeabilities (mV/V): `host` in the core, `block` in the
// block, `padding` outside the core.
std::vector<double> chargeabilities(double host, double block, double padding) {
  std::vector<double> eta(mesh.numel + 1, 0.0);
  for (int e = 1; e <= mesh.numel; ++e) {
    double x = 0.5 * (mesh.x[mesh.elem_nodes[e][1]] + mesh.x[mesh.elem_nodes[e][2]]);
    double y = 0.5 * (mesh.y[mesh.elem_nodes[e][1]] + mesh.y[mesh.elem_nodes[e][4]]);
    eta[e] = mesh.elem_param[e] == mesh.num_params ? padding : in_block(x, y) ? block : host;
  }
  return eta;
}

std::vector<double> two_solve(const std::vector<double>& eta, const std::vector<double>& base) {
  std::vector<double> ma(dataset.num_meas + 1, 0.0), work(mesh.numel + 1);
  std::vector<int> exists(dataset.num_meas + 1, 0);
  EXPECT_EQ(forward_chargeability({settings, files, timers, mesh, electrodes, models, dataset, jac,
                                   wavenumbers, fwd, fast, forward_scratch},
                                  eta.data(), base.data(), work.data(), ma.data(), exists.data()),
            0);
  for (int i = 1; i <= dataset.num_meas; ++i) EXPECT_EQ(exists[i], 1);
  return ma;
}

// Uniform chargeability everywhere scales every potential by 1 / (1 - eta),
// so m_a = eta exactly, whatever the resistivity model.
TEST(ChargeabilityForward, UniformChargeabilityIsApparentEverywhere) {
  build_block_ground();
  std::vector<double> base(dataset.num_meas + 1);
  ASSERT_EQ(forward_model({settings, files, timers, mesh, electrodes, models, dataset, jac,
                           wavenumbers, fwd, fast, forward_scratch},
                          base.data(), false),
            0);
  std::vector<double> before(mesh.log_cond + 1, mesh.log_cond + mesh.numel + 1);
  for (double m : {1.0, 50.0, 200.0, 600.0}) {
    std::vector<double> ma = two_solve(chargeabilities(m, m, m), base);
    for (int i = 1; i <= dataset.num_meas; ++i) EXPECT_NEAR(ma[i], m, 1e-9 * 1000) << "reading " << i;
  }
  for (int e = 1; e <= mesh.numel; ++e) ASSERT_EQ(mesh.log_cond[e], before[e - 1]) << "log_cond restored";
}

// The linearisation the inversion uses, with the sensitivities of the
// resistivity model (A = -d ln R / d ln sigma, the log-data Jacobian):
// -ln(1 - m_a) = sum_j A_ij (-ln(1 - eta_j)), against the two-solve
// definition at a contrast of 10, chargeabilities up to 200 mV/V. (A host
// without any chargeability is left out: there the readings far from the
// block carry a few mV/V whose relative error is larger.)
TEST(ChargeabilityForward, LinearisedAgreesWithTwoSolvesUpToTwoHundred) {
  build_block_ground();
  std::vector<double> base(dataset.num_meas + 1);
  ASSERT_EQ(forward_model({settings, files, timers, mesh, electrodes, models, dataset, jac,
                           wavenumbers, fwd, fast, forward_scratch},
                          base.data(), true),
            0);
  struct Case { double host, block; } cases[] = {
      {10, 100}, {20, 200}, {50, 200}, {200, 200}, {200, 0}, {100, 20}, {1, 10}};
  for (const Case& c : cases) {
    std::vector<double> eta = chargeabilities(c.host, c.block, c.host);
    std::vector<double> exact = two_solve(eta, base);
    std::vector<double> param_eta(mesh.num_params + 1, 0.0);
    for (int e = 1; e <= mesh.numel; ++e) param_eta[mesh.elem_param[e]] = eta[e];
    double worst = 0.0;
    for (int i = 1; i <= dataset.num_meas; ++i) {
      double u = 0.0;
      for (int p = 1; p <= mesh.num_params; ++p) u += jac_at(i, p) * -std::log1p(-param_eta[p] / 1000);
      double linearised = -1000 * std::expm1(-u);
      worst = std::max(worst, std::fabs(linearised - exact[i]) / std::fabs(exact[i]));
    }
    EXPECT_LT(worst, 0.05) << "host " << c.host << " mV/V, block " << c.block << " mV/V";
    if (c.host == c.block) {
      EXPECT_LT(worst, 1e-9) << "uniform chargeability is exact";
    }
  }
}

}  // namespace
