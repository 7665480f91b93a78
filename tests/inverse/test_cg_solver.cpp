// The conjugate-gradient solver of the regularised normal equations
// against a dense Cholesky solve of the same system, for every reg_mode.
#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <cstring>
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
    build_roughness(settings, mesh, roughness, inverse_scratch);
    fill_problem(60, 7);
    const double alpha = 3.0;
    SolveResult res = solve_inverse(program_inverse_state(), alpha);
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

// Trial alphas solved together give each update and result bit for bit as
// solved alone (on one thread, every product read from the Jacobian's
// columns: no row copy), in every reg_mode, with 1 and 4 threads over the passes,
// when the vectors converge after different counts (alphas over six
// decades) and, on the ill-conditioned system, when the smallest alphas
// stop at the iteration limit while the others converge.
TEST(CgSolver, TrialsSolvedTogetherEqualEachSolvedAlone) {
  const double alphas[] = {30.0, 3.0, 0.3, 1e-12, 1e-20};
  const int count = 5;
  for (int reg_mode : {0, 1, 2, 3}) {  // 3: normal mode on the ill-conditioned system
    make_grid(8, 5, 1.0, 1.0);
    settings.reg_mode = reg_mode % 3;
    settings.joint = reg_mode == 1;
    settings.difference = reg_mode == 2;
    settings.alpha_s = reg_mode == 1 ? 0.5 : 0.0;
    build_roughness(settings, mesh, roughness, inverse_scratch);
    if (reg_mode == 3) fill_ill_conditioned();
    else fill_problem(60, 23);
    bool limit_reached = false;
    std::vector<std::vector<double>> alone;
    std::vector<SolveResult> alone_result;
    inverse_tuning.cg_row_copy_allowed = false;
    for (int v = 0; v < count; ++v) {
      alone_result.push_back(solve_inverse(program_inverse_state(), alphas[v]));
      limit_reached = limit_reached || alone_result.back().cg_not_converged;
      alone.emplace_back(models.model_update, models.model_update + mesh.num_params + 1);
    }
    inverse_tuning.cg_row_copy_allowed = true;
    for (int threads : {1, 4}) {
      const int saved_threads = omp_get_max_threads();
      const long saved_per = inverse_tuning.cg_entries_per_thread;
      omp_set_num_threads(threads);
      inverse_tuning.cg_entries_per_thread = 1;
      inverse_tuning.passes_follow_free_cores = false;  // exactly these threads, however busy the machine
      std::vector<std::vector<double>> together(count, std::vector<double>(mesh.num_params + 1, 0.0));
      double* updates[count];
      for (int v = 0; v < count; ++v) updates[v] = together[v].data();
      SolveResult results[count];
      solve_inverse_trials(program_inverse_state(), alphas, count, updates, results);
      omp_set_num_threads(saved_threads);
      inverse_tuning.cg_entries_per_thread = saved_per;
      inverse_tuning.passes_follow_free_cores = true;
      for (int v = 0; v < count; ++v) {
        SCOPED_TRACE(testing::Message() << "reg_mode " << reg_mode << " threads " << threads
                                        << " alpha " << alphas[v]);
        EXPECT_EQ(std::memcmp(alone[v].data() + 1, together[v].data() + 1,
                              sizeof(double) * mesh.num_params), 0);
        EXPECT_EQ(results[v].cg_not_converged, alone_result[v].cg_not_converged);
        EXPECT_EQ(std::memcmp(&results[v].cg_residual, &alone_result[v].cg_residual, sizeof(double)), 0);
      }
    }
    if (reg_mode == 3) {
      EXPECT_TRUE(limit_reached) << "the ill-conditioned case must reach the limit";
      EXPECT_FALSE(alone_result[0].cg_not_converged);
    }
  }
}

TEST(CgSolver, JointWithZeroAlphaSEqualsDifference) {
  std::vector<double> first;
  for (int mode : {1, 2}) {
    make_grid(4, 4, 1.0, 1.0);
    settings.joint = mode == 1;
    settings.difference = mode == 2;
    build_roughness(settings, mesh, roughness, inverse_scratch);
    fill_problem(30, 11);
    solve_inverse(program_inverse_state(), 0.7);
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
    build_roughness(settings, mesh, roughness, inverse_scratch);
    fill_problem(6, 5);
    for (int i = 1; i <= 6; ++i) jac_at(i, 1) *= c.column_scale;
    SolveResult res = solve_inverse(program_inverse_state(), c.alpha);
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
  make_grid(8, 5, 1.0, 1.0);
  build_roughness(settings, mesh, roughness, inverse_scratch);
  fill_ill_conditioned();
  SolveResult res = solve_inverse(program_inverse_state(), 1e-20);
  EXPECT_TRUE(res.cg_not_converged);
  EXPECT_GT(res.cg_residual, 1e-4);
  EXPECT_TRUE(std::isfinite(res.cg_residual));
}

TEST(CgSolver, HeldParameterAndZeroRightHandSideGiveZeroUpdates) {
  // Parameter 3 has no sensitivity and no roughness row at all.
  make_grid(3, 2, 1.0, 1.0);
  settings.regularised = false;
  build_roughness(settings, mesh, roughness, inverse_scratch);
  fill_problem(20, 9);
  for (int i = 1; i <= 20; ++i) jac_at(i, 3) = 0.0;
  roughness.rough_val[3][1] = 0.0f;
  solve_inverse(program_inverse_state(), 0.5);
  EXPECT_EQ(models.model_update[3], 0.0);
  for (int j = 1; j <= 6; ++j) EXPECT_TRUE(std::isfinite(models.model_update[j]));

  // Zero residuals and a model at the reference: nothing to do.
  for (int i = 1; i <= 20; ++i) dataset.residual[i] = 0.0;
  settings.difference = true;
  for (int j = 1; j <= 6; ++j) models.iteration_model[j] = models.start_model[j];
  SolveResult res = solve_inverse(program_inverse_state(), 0.5);
  EXPECT_FALSE(res.cg_not_converged);
  for (int j = 1; j <= 6; ++j) EXPECT_EQ(models.model_update[j], 0.0);
}

TEST(CgSolver, MarquardtNormalModeAtZeroModelSolvesDataTermOnly) {
  // R = I and m = 0: g = 0, and the update solves (J^T W^2 J + alpha I) dm = J^T W^2 r.
  make_grid(6, 5, 1.0, 1.0);
  settings.regularised = false;
  build_roughness(settings, mesh, roughness, inverse_scratch);
  fill_problem(40, 13);
  for (int j = 1; j <= 30; ++j) models.iteration_model[j] = 0.0;
  solve_inverse(program_inverse_state(), 5.0);
  std::vector<double> expected = dense_update(5.0);
  for (int j = 1; j <= 30; ++j)
    EXPECT_NEAR(models.model_update[j], expected[j - 1], 1e-3) << "parameter " << j;
}

}  // namespace

// The four-column kernels of J s and J^T t against the plain column-by-
// column loops, bit for bit: readings that do not fill a vector, columns that end in a group of
// fewer than four, and terms whose rounding depends on their order (large
// and small, of both signs, with -0 and denormal entries: a sum taken in
// another order differs in its last bits).
TEST(CgSolver, FourColumnProductsAreThePlainColumnSweepsBitForBit) {
  make_grid(8, 5, 1.0, 1.0);  // the program's state, with its Jacobian
  const int m = 13, n = 7;
  const double odd[] = {-0.0, 4.9e-324, -1e8, 1e-8, 3.0, -7.25e5, 1.0 / 3.0};
  unsigned seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return double((seed >> 8) & 0xffff) / 65536.0 - 0.5;
  };
  std::vector<double> tv(m + 1);
  for (int i = 1; i <= m; ++i) tv[i] = i % 5 == 0 ? odd[i % 7] : next() * std::pow(10.0, i % 9 - 4);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= m; ++i)
      jac_at(i, j) = (i + j) % 4 == 0 ? odd[(i * j) % 7] : next() * std::pow(10.0, (i * j) % 11 - 5);
  // J s: four columns in one sweep, a group with a zero factor (skipped),
  // and a short group, over a sub-range of readings.
  std::vector<double> fast_t(tv), plain_t(tv);
  for (int g = 0; g < 60; ++g) {
    const int j0 = g % 3 == 2 ? 5 : 1, nj = g % 3 == 2 ? 3 : 4;
    double factors[4];
    for (double& f : factors) f = next() * std::pow(10.0, g % 7 - 3);
    if (g % 5 == 4) factors[g % 4] = 0.0;
    add_column_products(jac, fast_t.data(), 2, m, j0, nj, factors);
    add_column_products_plain(jac, plain_t.data(), 2, m, j0, nj, factors);
  }
  EXPECT_EQ(std::memcmp(fast_t.data(), plain_t.data(), sizeof(double) * (m + 1)), 0);
  EXPECT_EQ(fast_t[1], tv[1]);  // outside the range

  for (int j0 : {1, 5}) {
    const int nj = j0 == 1 ? 4 : 3;
    double fast[4];
    transpose_products(jac, tv.data(), m, j0, nj, fast);
    for (int q = 0; q < nj; ++q) {
      double plain = transpose_product_plain(jac, tv.data(), m, j0 + q);
      EXPECT_EQ(std::memcmp(&fast[q], &plain, sizeof plain), 0) << "column " << j0 + q;
    }
  }
}

// The block kernels against the plain column-by-column loops, bit for bit,
// for every block size: J s from the row copy (reading ranges that do not
// fill a group of rows, an odd column count) and J^T t over groups of two
// and four columns (odd and even reading counts), with terms whose rounding
// depends on their order.
TEST(CgSolver, RowCopyAndBlockKernelsAreThePlainSweepsBitForBit) {
  const double odd[] = {-0.0, 4.9e-324, -1e8, 1e-8, 3.0, -7.25e5, 1.0 / 3.0};
  unsigned seed = 987;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return double((seed >> 8) & 0xffff) / 65536.0 - 0.5;
  };
  for (int m : {13, 14}) {
    make_grid(3, 3, 1.0, 1.0);
    const int n = 9;
    mesh.num_params = n;
    dataset.num_meas = m;
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= m; ++i)
        jac_at(i, j) = (i + j) % 4 == 0 ? odd[(i * j) % 7] : next() * std::pow(10.0, (i * j) % 11 - 5);
    copy_jacobian_rows(mesh, dataset, jac, jacobian_rows, inverse_tuning);
    ASSERT_TRUE(jacobian_rows.ready);
    for (int nv = 1; nv <= max_trial_block; ++nv) {
      SCOPED_TRACE(testing::Message() << m << " readings, " << nv << " vectors");
      std::vector<std::vector<double>> s(nv, std::vector<double>(n + 1)), tv(nv, std::vector<double>(m + 1));
      std::vector<std::vector<double>> fast(nv, std::vector<double>(m + 1, 7.0)), plain(fast);
      const double* sp[max_trial_block];
      const double* tp[max_trial_block];
      double* fp[max_trial_block];
      for (int v = 0; v < nv; ++v) {
        // (No factor of J s is 0: the row form is for vectors without one.)
        for (int j = 1; j <= n; ++j) {
          const double x = next();
          s[v][j] = (j + v) % 5 == 0 ? odd[1 + (j + v) % 6] : (x != 0.0 ? x : 0.25) * std::pow(10.0, (j * v) % 7 - 3);
        }
        for (int i = 1; i <= m; ++i) tv[v][i] = i % 5 == v % 5 ? odd[(i + v) % 7] : next() * std::pow(10.0, i % 9 - 4);
        sp[v] = s[v].data();
        tp[v] = tv[v].data();
        fp[v] = fast[v].data();
      }
      // J s over readings 2..m (a range that fills no group of four rows
      // when m = 13 and leaves one over when m = 14).
      row_products(jacobian_rows, 2, m, nv, sp, fp);
      for (int v = 0; v < nv; ++v) {
        for (int i = 2; i <= m; ++i) plain[v][i] = 0.0;
        for (int j = 1; j <= n; ++j) add_column_products_plain(jac, plain[v].data(), 2, m, j, 1, &s[v][j]);
        EXPECT_EQ(std::memcmp(fast[v].data(), plain[v].data(), sizeof(double) * (m + 1)), 0) << "vector " << v;
      }
      // J^T t over columns 3..6 as one group of four, and 5..6 as a pair.
      for (int nc : {2, 4}) {
        const int j0 = nc == 4 ? 3 : 5;
        double sums[max_trial_block][4];
        transpose_block(jac, tp, m, j0, nc, nv, sums);
        for (int v = 0; v < nv; ++v)
          for (int q = 0; q < nc; ++q) {
            const double one = transpose_product_plain(jac, tv[v].data(), m, j0 + q);
            EXPECT_EQ(std::memcmp(&sums[v][q], &one, sizeof one), 0) << nc << " columns, vector " << v << ", column " << j0 + q;
          }
      }
    }
    drop_jacobian_rows(jacobian_rows);
  }
}
