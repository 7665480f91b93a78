// Sensitivity map and resolution diagonal against dense computations.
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
#include "output/results.h"

namespace {

TEST(Appraisal, SensitivityIsTheWeightedColumnSumOfSquares) {
  make_grid(2, 2, 1.0, 1.0);
  fill_problem(7, 21);
  for (int i = 1; i <= 7; ++i) jac_at(i, 4) = 0.0;
  double out[5] = {};
  compute_sensitivity_map(files, timers, mesh, dataset, jac, inverse_tuning, out);
  for (int j = 1; j <= 3; ++j) {
    double s = 0.0;
    for (int i = 1; i <= 7; ++i) s += std::pow(jac_at(i, j) * dataset.weight[i], 2);
    EXPECT_NEAR(out[j], s, 1e-12 * s) << "parameter " << j;
  }
  EXPECT_EQ(out[4], 0.0);
  // The current weights enter: doubling them quadruples the sensitivity.
  double before = out[1];
  for (int i = 1; i <= 7; ++i) dataset.weight[i] *= 2.0;
  compute_sensitivity_map(files, timers, mesh, dataset, jac, inverse_tuning, out);
  EXPECT_NEAR(out[1], 4.0 * before, 1e-12 * before);
}

// diag((J^T W^2 J + alpha R5)^-1 J^T W^2 J), dense.
std::vector<double> dense_resolution(double alpha) {
  int n = mesh.num_params;
  std::vector<double> jtj = dense_normal();
  std::vector<double> a = jtj, r = dense_roughness(5);
  for (size_t k = 0; k < a.size(); ++k) a[k] += alpha * r[k];
  std::vector<double> diag(n);
  for (int i = 0; i < n; ++i) {
    std::vector<double> col(n);
    for (int j = 0; j < n; ++j) col[j] = jtj[size_t(j) * n + i];
    diag[i] = cholesky_solve(a, col)[i];
  }
  return diag;
}

TEST(Appraisal, ResolutionMatchesADenseComputation) {
  make_grid(6, 5, 1.0, 1.0);
  build_roughness(settings, mesh, roughness, inverse_scratch);
  fill_problem(50, 17);
  const double alpha = 2.0;
  double out[31] = {};
  EXPECT_EQ(compute_resolution_diagonal(program_inverse_state(), alpha, out), 0);
  std::vector<double> expected = dense_resolution(alpha);
  for (int j = 1; j <= 30; ++j) EXPECT_NEAR(out[j], expected[j - 1], 2e-3) << "parameter " << j;
}

TEST(Appraisal, QuadraticFilterResolutionUsesTheFirstFiveSlotsOnly) {
  make_grid(6, 5, 1.0, 1.0);
  settings.quadratic = true;
  settings.roughness_width = 13;
  build_roughness(settings, mesh, roughness, inverse_scratch);
  fill_problem(50, 17);
  double full[31] = {}, cut[31] = {};
  compute_resolution_diagonal(program_inverse_state(), 0.2, full);
  // The same operator with slots 6..13 emptied gives the same values ...
  for (int p = 1; p <= 30; ++p)
    for (int k = 6; k <= 13; ++k) {
      roughness.rough_col[p][k] = 0;
      roughness.rough_val[p][k] = 0.0f;
    }
  compute_resolution_diagonal(program_inverse_state(), 0.2, cut);
  for (int j = 1; j <= 30; ++j) EXPECT_DOUBLE_EQ(full[j], cut[j]) << "parameter " << j;
  // ... while the inverse solver does read them.
  build_roughness(settings, mesh, roughness, inverse_scratch);
  settings.difference = true;
  solve_inverse(program_inverse_state(), 0.2);
  double with13 = models.model_update[8];
  settings.roughness_width = 5;
  solve_inverse(program_inverse_state(), 0.2);
  EXPECT_NE(with13, models.model_update[8]);
}

// The resolution columns solved in blocks through the solver's kernel
// against the plain one-column-at-a-time loop, bit for bit: a column
// count that leaves a short last block, the quadratic filter (five of
// thirteen slots), a column without sensitivity, columns that take many
// iterations (a negligible alpha on an ill-conditioned Jacobian), with 1
// and 4 threads over the passes of one block (also as many of them as the
// machine's free cores allow), and with 4 teams of one thread each, chosen
// by the shared cache or by the block count (three of the teams in storage
// of their own, which starts as NaN so that a value the kernel reads
// before it writes it shows).
TEST(Appraisal, BlockedResolutionEqualsThePlainLoopBitForBit) {
  const long param_stride = 41, meas_stride = mnum_ind_meas + 1;
  std::vector<double> team_values(3 * max_trial_block * (7 * param_stride + meas_stride),
                                  std::nan(""));
  const CgTeamStorage saved_storage = cg_team_storage;
  cg_team_storage = CgTeamStorage{team_values.data(), 3, param_stride, meas_stride};
  struct Case {
    const char* label;
    bool quadratic;
    double alpha;
    bool ill_conditioned;  // J^T J over fourteen decades, 8 x 5 grid
  } cases[] = {{"linear filter", false, 2.0, false},
               {"quadratic filter", true, 0.2, false},
               {"ill-conditioned, negligible alpha", false, 1e-20, true}};
  for (const Case& c : cases) {
    // 35 parameters: blocks of 8 and a last one of 3; or 40 for the
    // ill-conditioned system.
    make_grid(c.ill_conditioned ? 8 : 7, 5, 1.0, 1.0);
    settings.quadratic = c.quadratic;
    settings.roughness_width = c.quadratic ? 13 : 5;
    build_roughness(settings, mesh, roughness, inverse_scratch);
    if (c.ill_conditioned) {
      fill_ill_conditioned();
    } else {
      fill_problem(50, 29);
      for (int i = 1; i <= 50; ++i) jac_at(i, 11) = 0.0;
    }
    double plain[41] = {};
    const int plain_failures = compute_resolution_diagonal_plain(
        mesh, dataset, jac, roughness, inverse_tuning, inverse_scratch, c.alpha, plain);
    const struct {
      int threads;
      double cache_bytes;  // 0: teams by the thread rule, which entries 1 gives every thread
      int blocks_per_thread;  // 5 blocks: 1 gives one-thread teams, 2 the thread rule
      bool follow_free_cores;
      const char* label;
    } layouts[] = {{1, 0, 2, false, "1 thread"},
                   {4, 0, 2, false, "4 threads per block"},
                   {4, 1e9, 2, false, "4 blocks side by side in the cache"},
                   {4, 0, 1, false, "4 blocks side by side, many blocks"},
                   {4, 0, 2, true, "4 threads per block at most, as the cores free allow"}};
    for (const auto& layout : layouts) {
      const int saved_threads = omp_get_max_threads();
      const long saved_per = inverse_tuning.cg_entries_per_thread;
      const double saved_cache = inverse_tuning.resolution_shared_cache_bytes;
      const int saved_blocks = inverse_tuning.resolution_blocks_per_thread;
      omp_set_num_threads(layout.threads);
      inverse_tuning.cg_entries_per_thread = 1;
      // Unless followed, exactly these threads, however busy the machine.
      inverse_tuning.passes_follow_free_cores = layout.follow_free_cores;
      inverse_tuning.resolution_shared_cache_bytes = layout.cache_bytes;
      inverse_tuning.resolution_blocks_per_thread = layout.blocks_per_thread;
      double blocked[41] = {};
      const int failures = compute_resolution_diagonal(program_inverse_state(), c.alpha, blocked);
      omp_set_num_threads(saved_threads);
      inverse_tuning.cg_entries_per_thread = saved_per;
      inverse_tuning.passes_follow_free_cores = true;
      inverse_tuning.resolution_shared_cache_bytes = saved_cache;
      inverse_tuning.resolution_blocks_per_thread = saved_blocks;
      EXPECT_EQ(failures, plain_failures) << c.label << ", " << layout.label;
      EXPECT_EQ(std::memcmp(plain, blocked, sizeof plain), 0) << c.label << ", " << layout.label;
    }
  }
  cg_team_storage = saved_storage;
}

TEST(Appraisal, SingleParameterIsSolvedExactly) {
  // One CG step solves a 1 x 1 system: resolution s / (s + alpha R_11),
  // s = sum (J w)^2; R is the identity here (no neighbours).
  make_grid(1, 1, 1.0, 1.0);
  settings.regularised = false;
  build_roughness(settings, mesh, roughness, inverse_scratch);
  fill_problem(4, 2);
  double s = 0.0;
  for (int i = 1; i <= 4; ++i) s += std::pow(jac_at(i, 1) * dataset.weight[i], 2);
  double out[2] = {0.0, 7.0};
  EXPECT_EQ(compute_resolution_diagonal(program_inverse_state(), 1.0, out), 0);
  EXPECT_NEAR(out[1], s / (s + 1.0), 1e-12);
}

TEST(Appraisal, ParameterWithoutSensitivityHasResolutionZero) {
  make_grid(4, 3, 1.0, 1.0);
  build_roughness(settings, mesh, roughness, inverse_scratch);
  fill_problem(30, 4);
  for (int i = 1; i <= 30; ++i) jac_at(i, 5) = 0.0;
  double out[13] = {};
  compute_resolution_diagonal(program_inverse_state(), 1.0, out);
  EXPECT_EQ(out[5], 0.0);
  for (int j = 1; j <= 12; ++j) EXPECT_TRUE(std::isfinite(out[j]));
}

}  // namespace
