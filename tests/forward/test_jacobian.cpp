// The Jacobian against central finite differences of the forward model,
// true and log data, on a small grid and on its triangulated twin.
//
// Tolerance: the adjoint Jacobian is exact for the discrete problem up to
// the node-1 penalty (relative 1e-10). A central difference with step
// d = 1e-4 in ln(sigma) has truncation error ~ d^2/6 |R'''| ~ 1e-9 and
// rounding ~ 1e-16 |R| / d ~ 1e-12 relative to the row's largest entry;
// measured agreement is within 1e-8 of that entry. 1e-6 leaves a wide
// margin while still catching any wrong factor, sign, element or
// wavenumber weight.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "common/run_settings.h"
#include "data/dataset.h"
#include "forward/forward.h"
#include "grid_model.h"
#include "mesh/mesh.h"

namespace {
using namespace grid_model;

// 8 x 4 core cells, each a parameter, 4 padding cells that are not; a
// random model of 20..500 ohm-m; num_params one larger than used so the
// last column has no element.
void build_inversion_ground(bool triangles) {
  build_grid(padded_axis(0, 8, 1, 4, 1.7, true, true), padded_axis(0, 4, 1, 4, 1.7, false, true), 100);
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> lr(std::log(20.0), std::log(500.0));
  int p = 0;
  for (int i = 1; i < mesh.numnp_x; ++i)
    for (int j = 1; j < mesh.numnp_y; ++j) {
      int e = (i - 1) * (mesh.numnp_y - 1) + j;
      double x = 0.5 * (mesh.x[mesh.elem_nodes[e][1]] + mesh.x[mesh.elem_nodes[e][2]]);
      double y = 0.5 * (mesh.y[mesh.elem_nodes[e][1]] + mesh.y[mesh.elem_nodes[e][4]]);
      if (x > 0 && x < 8 && y < 4) {
        mesh.elem_param[e] = ++p;
        models.current_model[p] = -lr(rng);
        mesh.log_cond[e] = models.current_model[p];
      } else {
        mesh.log_cond[e] = -std::log(100.0);
      }
    }
  mesh.num_params = p + 1;
  models.current_model[p + 1] = -std::log(100.0);
  if (triangles) split_into_triangles();
  for (int i = 0; i <= 8; ++i) add_electrode(i, 0);
  add_electrode(4, 2);
  add_reading(1, 4, 2, 3);
  add_reading(2, 1, 3, 4);
  add_reading(3, 9, 5, 7);
  add_reading(10, 1, 6, 8);
  add_reading(1, 9, 10, 5);
  choose_wavenumbers();
}

void set_parameter(int p, double value) {
  models.current_model[p] = value;
  for (int e = 1; e <= mesh.numel; ++e)
    if (mesh.elem_param[e] == p) mesh.log_cond[e] = value;
}

std::vector<double> responses() {
  std::vector<double> r(dataset.num_meas + 1, 0.0);
  EXPECT_EQ(forward_model({settings, files, timers, mesh, electrodes, models, dataset, jac,
                           wavenumbers, fwd, fast, forward_scratch},
                          r.data(), false),
            0);
  return r;
}

void check_against_differences(bool triangles, bool log_data, double flux, int singular = 0) {
  build_inversion_ground(triangles);
  settings.flux_type = flux;
  settings.Singular_type = singular;
  settings.log_data = log_data;
  std::vector<double> r(dataset.num_meas + 1, 0.0);
  ASSERT_EQ(forward_model({settings, files, timers, mesh, electrodes, models, dataset, jac,
                           wavenumbers, fwd, fast, forward_scratch},
                          r.data(), true),
            0);
  const int num_meas = dataset.num_meas, num_params = mesh.num_params;
  std::vector<double> j(num_meas * (num_params + 1));
  std::vector<double> row_max(num_meas + 1, 0.0);
  for (int m = 1; m <= num_meas; ++m)
    for (int p = 1; p <= num_params; ++p) {
      j[(m - 1) * (num_params + 1) + p] = jac_at(m, p);
      row_max[m] = std::max(row_max[m], std::fabs(jac_at(m, p)));
    }
  const double d = 1e-4;
  for (int p = 1; p < num_params; ++p) {
    const double v = models.current_model[p];
    set_parameter(p, v + d);
    std::vector<double> up = responses();
    set_parameter(p, v - d);
    std::vector<double> down = responses();
    set_parameter(p, v);
    for (int m = 1; m <= num_meas; ++m) {
      double fd = log_data ? -(std::log(std::fabs(up[m])) - std::log(std::fabs(down[m]))) / (2 * d)
                           : (up[m] - down[m]) / (2 * d);
      // With singularity removal the node-1 tie also moves with the model
      // (its penalised diagonal multiplies the primary field there); that
      // shifts the reference by a few parts in a million of the row.
      const double tolerance = singular ? 1e-5 : 1e-6;
      EXPECT_NEAR(j[(m - 1) * (num_params + 1) + p], fd, tolerance * row_max[m])
          << "reading " << m << " parameter " << p;
    }
  }
  for (int m = 1; m <= num_meas; ++m) {
    EXPECT_GT(row_max[m], 0.0);
    EXPECT_EQ(j[(m - 1) * (num_params + 1) + num_params], 0.0) << "parameter without elements";
  }
}

TEST(Jacobian, GridTrueData) { check_against_differences(false, false, 3.0); }
TEST(Jacobian, GridLogData) { check_against_differences(false, true, 3.0); }
TEST(Jacobian, TrianglesTrueData) { check_against_differences(true, false, 3.0); }
TEST(Jacobian, TrianglesLogData) { check_against_differences(true, true, 3.0); }
TEST(Jacobian, LineSourcesLogData) { check_against_differences(false, true, 2.0); }
// With singularity removal the right-hand sides do not depend on the model,
// so the Jacobian is again the exact derivative of the computed data.
TEST(Jacobian, SingularityRemovalTrueData) { check_against_differences(false, false, 3.0, 1); }
TEST(Jacobian, SingularityRemovalLogDataTriangles) { check_against_differences(true, true, 3.0, 1); }
TEST(Jacobian, SingularityRemovalLineSources) { check_against_differences(false, false, 2.0, 1); }

// Transfer resistances scale as 1/sigma: the log-data Jacobian is
// unchanged and the true-data one scales by the inverse factor.
TEST(Jacobian, ScalingAllConductivities) {
  for (bool log_data : {false, true}) {
    build_inversion_ground(false);
    settings.flux_type = 3.0;
    settings.Singular_type = 0;
    settings.log_data = log_data;
    std::vector<double> r(dataset.num_meas + 1);
    ASSERT_EQ(forward_model({settings, files, timers, mesh, electrodes, models, dataset, jac,
                             wavenumbers, fwd, fast, forward_scratch},
                            r.data(), true),
              0);
    std::vector<double> before;
    for (int p = 1; p <= mesh.num_params; ++p)
      for (int m = 1; m <= dataset.num_meas; ++m) before.push_back(jac_at(m, p));
    const double factor = 4.0;
    for (int e = 1; e <= mesh.numel; ++e) mesh.log_cond[e] += std::log(factor);
    for (int p = 1; p <= mesh.num_params; ++p) models.current_model[p] += std::log(factor);
    ASSERT_EQ(forward_model({settings, files, timers, mesh, electrodes, models, dataset, jac,
                             wavenumbers, fwd, fast, forward_scratch},
                            r.data(), true),
              0);
    size_t k = 0;
    for (int p = 1; p <= mesh.num_params; ++p)
      for (int m = 1; m <= dataset.num_meas; ++m, ++k) {
        double expect = log_data ? before[k] : before[k] / factor;
        EXPECT_NEAR(jac_at(m, p), expect, 1e-9 * std::fabs(before[k]) + 1e-300)
            << (log_data ? "log" : "true") << " m=" << m << " p=" << p;
      }
  }
}

// A reading that models to exactly 0 (both currents on one electrode) has
// no logarithm: its log-data row is 0, never infinite or NaN.
TEST(Jacobian, ZeroResistanceGivesZeroLogRow) {
  build_inversion_ground(false);
  add_reading(3, 3, 1, 2);
  settings.flux_type = 3.0;
  settings.Singular_type = 1;
  settings.log_data = true;
  std::vector<double> r(dataset.num_meas + 1);
  ASSERT_EQ(forward_model({settings, files, timers, mesh, electrodes, models, dataset, jac,
                           wavenumbers, fwd, fast, forward_scratch},
                          r.data(), true),
            0);
  const int m0 = dataset.num_meas;
  ASSERT_EQ(r[m0], 0.0);
  for (int p = 1; p <= mesh.num_params; ++p) {
    EXPECT_EQ(jac_at(m0, p), 0.0);
    for (int m = 1; m < m0; ++m) EXPECT_TRUE(std::isfinite(jac_at(m, p)));
  }
}

}  // namespace
