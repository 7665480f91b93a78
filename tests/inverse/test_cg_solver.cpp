// The conjugate-gradient solver of the regularised normal equations
// against a dense Cholesky solve of the same system, for every reg_mode.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/run_settings.h"
#include "data/dataset.h"
#include "inverse/inverse.h"
#include "inverse_fixtures.h"
#include "mesh/mesh.h"

namespace {

// Dense (J^T W^2 J + alpha R + a I) dm = J^T W^2 r - alpha R (m - m_ref) - a (m - m0).
std::vector<double> dense_update(double alpha) {
  int n = mesh.num_params, m = dataset.num_meas;
  std::vector<double> a = dense_normal();
  std::vector<double> r = dense_roughness(settings.roughness_width);
  double a_joint = settings.joint ? settings.alpha_s : 0.0;
  bool about_start = settings.joint || settings.difference;
  std::vector<double> b(n, 0.0);
  for (int j = 0; j < n; ++j) {
    for (int k = 0; k < n; ++k) a[size_t(j) * n + k] += alpha * r[size_t(j) * n + k];
    a[size_t(j) * n + j] += a_joint;
    double s = 0.0;
    for (int i = 1; i <= m; ++i)
      s += jac_at(i, j + 1) * dataset.weight[i] * dataset.weight[i] * dataset.residual[i];
    for (int k = 0; k < n; ++k) {
      double mk = models.iteration_model[k + 1] - (about_start ? models.start_model[k + 1] : 0.0);
      s -= alpha * r[size_t(j) * n + k] * mk;
    }
    s -= a_joint * (models.iteration_model[j + 1] - models.start_model[j + 1]);
    b[j] = s;
  }
  return cholesky_solve(a, b);
}

struct ModeCase {
  const char* label;
  int reg_mode;
  double alpha_s;
  bool quadratic;
};

TEST(CgSolver, MatchesADenseSolveForEveryRegMode) {
  const ModeCase cases[] = {
      {"normal, linear filter", 0, 0.0, false},
      {"joint, alpha_s 2", 1, 2.0, false},
      {"difference", 2, 0.0, false},
      {"normal, quadratic filter (13 slots)", 0, 0.0, true},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.label);
    make_grid(8, 5, 1.0, 1.0);  // 40 parameters: at most 20 iterations
    settings.reg_mode = c.reg_mode;
    settings.joint = c.reg_mode == 1;
    settings.difference = c.reg_mode == 2;
    settings.alpha_s = c.alpha_s;
    settings.quadratic = c.quadratic;
    settings.roughness_width = c.quadratic ? 13 : 5;
    build_roughness();
    fill_problem(60, 7);
    const double alpha = 3.0;
    SolveResult res = solve_inverse(alpha);
    EXPECT_FALSE(res.cg_not_converged) << "residual " << res.cg_residual;
    std::vector<double> expected = dense_update(alpha);
    double err = 0.0, norm = 0.0;
    for (int j = 1; j <= mesh.num_params; ++j) {
      err = std::fmax(err, std::fabs(models.model_update[j] - expected[j - 1]));
      norm = std::fmax(norm, std::fabs(expected[j - 1]));
    }
    // A relative residual of 1e-4 on a well-conditioned scaled system
    // bounds the relative error of the update to about 1e-3.
    EXPECT_LT(err, 1e-3 * norm);
  }
}

TEST(CgSolver, JointWithZeroAlphaSEqualsDifference) {
  std::vector<double> first;
  for (int mode : {1, 2}) {
    make_grid(4, 4, 1.0, 1.0);
    settings.joint = mode == 1;
    settings.difference = mode == 2;
    build_roughness();
    fill_problem(30, 11);
    solve_inverse(0.7);
    std::vector<double> dm(models.model_update + 1, models.model_update + 17);
    if (first.empty()) first = dm;
    else
      for (int j = 0; j < 16; ++j) EXPECT_DOUBLE_EQ(dm[j], first[j]) << "parameter " << j + 1;
  }
}

TEST(CgSolver, SmallSystemsAreSolvedWithoutReachingTheLimit) {
  // CG solves an n x n system in n steps: one and two parameters (once
  // left with a zero update or a single steepest-descent step) get the
  // dense solution, also when one column dominates by a factor 100.
  struct SmallCase {
    const char* label;
    int npx, npy;
    double column_scale;  // on the Jacobian column of parameter 1
    double alpha;
  };
  const SmallCase cases[] = {
      {"one parameter", 1, 1, 1.0, 1.0},
      {"two parameters", 2, 1, 1.0, 0.3},
      {"two parameters, one column 100 times larger", 1, 2, 100.0, 1e-3},
      {"four parameters, one column 100 times larger", 2, 2, 100.0, 1e-3},
  };
  for (const SmallCase& c : cases) {
    SCOPED_TRACE(c.label);
    make_grid(c.npx, c.npy, 1.0, 1.0);
    build_roughness();
    fill_problem(6, 5);
    for (int i = 1; i <= 6; ++i) jac_at(i, 1) *= c.column_scale;
    SolveResult res = solve_inverse(c.alpha);
    EXPECT_FALSE(res.cg_not_converged) << "residual " << res.cg_residual;
    std::vector<double> expected = dense_update(c.alpha);
    for (int j = 1; j <= mesh.num_params; ++j)
      EXPECT_NEAR(models.model_update[j], expected[j - 1], 1e-6 * std::fabs(expected[j - 1]) + 1e-12)
          << "parameter " << j;
  }
}

TEST(CgSolver, IterationLimitReportsTheResidualReached) {
  // J = A diag(s) B with random A, B and s over seven decades, so J^T J
  // spans fourteen, which no diagonal scaling evens out; the residuals
  // r = A diag(1/s) c give the right-hand side a share in every mode.
  // With a negligible alpha, rounding keeps CG from reaching 1e-4 in
  // n = 40 steps.
  const int n = 40, m = 60;
  make_grid(8, 5, 1.0, 1.0);
  build_roughness();
  fill_problem(m, 5);
  Deviates d(17);
  std::vector<double> a(m * n), b(n * n), sv(n);
  for (double& v : a) v = d.next();
  for (double& v : b) v = d.next();
  for (int k = 0; k < n; ++k) sv[k] = std::pow(10.0, -7.0 * k / (n - 1));
  for (int i = 1; i <= m; ++i) {
    dataset.weight[i] = 1.0;
    dataset.residual[i] = 0.0;
    for (int k = 0; k < n; ++k) dataset.residual[i] += a[(i - 1) * n + k] / sv[k] * d.next();
    for (int p = 1; p <= n; ++p) {
      double s = 0.0;
      for (int k = 0; k < n; ++k) s += a[(i - 1) * n + k] * sv[k] * b[k * n + p - 1];
      jac_at(i, p) = s;
    }
  }
  SolveResult res = solve_inverse(1e-20);
  EXPECT_TRUE(res.cg_not_converged);
  EXPECT_GT(res.cg_residual, 1e-4);
  EXPECT_TRUE(std::isfinite(res.cg_residual));
}

TEST(CgSolver, HeldParameterAndZeroRightHandSideGiveZeroUpdates) {
  // Parameter 3 has no sensitivity and no roughness row at all.
  make_grid(3, 2, 1.0, 1.0);
  settings.regularised = false;
  build_roughness();
  fill_problem(20, 9);
  for (int i = 1; i <= 20; ++i) jac_at(i, 3) = 0.0;
  roughness.rough_val[3][1] = 0.0f;
  solve_inverse(0.5);
  EXPECT_EQ(models.model_update[3], 0.0);
  for (int j = 1; j <= 6; ++j) EXPECT_TRUE(std::isfinite(models.model_update[j]));

  // Zero residuals and a model at the reference: nothing to do.
  for (int i = 1; i <= 20; ++i) dataset.residual[i] = 0.0;
  settings.difference = true;
  for (int j = 1; j <= 6; ++j) models.iteration_model[j] = models.start_model[j];
  SolveResult res = solve_inverse(0.5);
  EXPECT_FALSE(res.cg_not_converged);
  for (int j = 1; j <= 6; ++j) EXPECT_EQ(models.model_update[j], 0.0);
}

TEST(CgSolver, MarquardtNormalModeAtZeroModelSolvesDataTermOnly) {
  // R = I and m = 0: g = 0, and the update solves (J^T W^2 J + alpha I) dm = J^T W^2 r.
  make_grid(6, 5, 1.0, 1.0);
  settings.regularised = false;
  build_roughness();
  fill_problem(40, 13);
  for (int j = 1; j <= 30; ++j) models.iteration_model[j] = 0.0;
  solve_inverse(5.0);
  std::vector<double> expected = dense_update(5.0);
  for (int j = 1; j <= 30; ++j)
    EXPECT_NEAR(models.model_update[j], expected[j - 1], 1e-3) << "parameter " << j;
}

}  // namespace
