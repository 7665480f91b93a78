// Residuals, ignored readings and the weighted RMS misfit.
#include <gtest/gtest.h>

#include <cmath>

#include "common/run_settings.h"
#include "data/dataset.h"
#include "inverse/inverse_fixtures.h"

namespace {

// Checks build_residuals and rms_misfit together on three readings held in the shared settings,
// dataset and Jacobian globals. Each test loads a case, lets build_residuals fill the residuals
// and ignored flags, then looks at those or at the misfit computed after them. Ignored readings
// leave both the sum and the divisor, and their flags carry over between misfit calls until
// residuals are built again.
struct MisfitCase {
  const char* label;
  bool log_data;
  double observed[3];
  double calculated[3];
  double weight[3];
  double expected_misfit;
  int expected_ignored;
};

// Expected values are the root of the mean squared weighted residual: in the first case residuals
// 1, -0.5, 0 times weights 1, 2, 4 give 1, -1, 0, hence sqrt(2/3). With no reading left, the
// result is no_misfit.
const MisfitCase misfit_cases[] = {
    {"true data, differences", false, {2.0, 1.0, 0.5}, {1.0, 1.5, 0.5}, {1.0, 2.0, 4.0},
     std::sqrt((1.0 + 1.0 + 0.0) / 3.0), 0},
    {"log data, ratios", true, {2.0, 1.0, 4.0}, {2.0 * std::exp(0.1), 1.0, 4.0 * std::exp(-0.2)},
     {10.0, 1.0, 5.0}, std::sqrt((1.0 + 0.0 + 1.0) / 3.0), 0},
    {"log data, opposite signs ignored, divisor num_meas - 1", true, {0.4, 1.0, 2.0},
     {-0.5, 1.0, 2.0 * std::exp(0.3)}, {1.0, 1.0, 1.0}, std::sqrt(0.09 / 2.0), 1},
    {"log data, calculated exactly 0 ignored", true, {0.4, 1.0, 1.0}, {0.0, 1.0, 1.0},
     {1.0, 1.0, 1.0}, 0.0, 1},
    {"log data, every reading ignored", true, {1.0, 1.0, -1.0}, {-1.0, 0.0, 2.0},
     {1.0, 1.0, 1.0}, no_misfit, 3},
};

// Case arrays count from 0, the dataset from 1, hence the i - 1. The Jacobian is filled with ones
// so that a zeroed row shows up.
void load_case(const MisfitCase& c) {
  make_grid(1, 2, 1.0, 1.0);
  settings.log_data = c.log_data;
  dataset.num_meas = 3;
  for (int i = 1; i <= 3; ++i) {
    dataset.observed[i] = c.observed[i - 1];
    dataset.calculated[i] = c.calculated[i - 1];
    dataset.weight[i] = c.weight[i - 1];
    for (int p = 1; p <= 2; ++p) jac_at(i, p) = 1.0;
  }
}

TEST(Misfit, CasesAfterBuildResiduals) {
  for (const MisfitCase& c : misfit_cases) {
    SCOPED_TRACE(c.label);
    load_case(c);
    build_residuals(settings, mesh, dataset, jac);
    double d = rms_misfit(settings, dataset, dataset.calculated, dataset.weight);
    EXPECT_NEAR(d, c.expected_misfit, 1e-12);
    EXPECT_EQ(dataset.num_ignored, c.expected_ignored);
    EXPECT_FALSE(std::isnan(d));
  }
}

// The misfit squares its residuals, so a sign error would pass the case table; the signs are
// checked here directly.
TEST(Misfit, ResidualSignsAndJacobianRowsOfIgnoredReadings) {
  load_case(misfit_cases[2]);
  build_residuals(settings, mesh, dataset, jac);
  EXPECT_EQ(dataset.ignored[1], -1);
  EXPECT_EQ(dataset.residual[1], 0.0);
  EXPECT_EQ(jac_at(1, 1), 0.0);
  EXPECT_EQ(jac_at(1, 2), 0.0);
  EXPECT_EQ(jac_at(2, 1), 1.0);  // other rows untouched
  EXPECT_NEAR(dataset.residual[3], 0.3, 1e-12);  // ln(calculated / observed)

  load_case(misfit_cases[0]);
  build_residuals(settings, mesh, dataset, jac);
  EXPECT_DOUBLE_EQ(dataset.residual[1], 1.0);  // observed - calculated
  EXPECT_DOUBLE_EQ(dataset.residual[2], -0.5);
}

TEST(Misfit, FlagsSetByAMisfitStayForTheIterationAndAreClearedByTheNext) {
  load_case(misfit_cases[1]);
  build_residuals(settings, mesh, dataset, jac);
  ASSERT_EQ(dataset.num_ignored, 0);
  double trial[4] = {0.0, -1.0, 1.0, 4.0};  // reading 1 turns negative in a trial
  // Called for its side effect on the flags; the returned misfit is not needed.
  rms_misfit(settings, dataset, trial, dataset.weight);
  EXPECT_EQ(dataset.num_ignored, 1);
  // The same reading is left out of the next misfit of the iteration even
  // though its value is usable again: every later comparison of the
  // iteration is made over the same readings.
  double d = rms_misfit(settings, dataset, dataset.calculated, dataset.weight);
  // Readings 2 and 3 contribute 0 and (5 * -0.2)^2 = 1 over a divisor of 2; counting reading 1
  // again would give sqrt(2/3).
  EXPECT_NEAR(d, std::sqrt(1.0 / 2.0), 1e-12);
  EXPECT_EQ(dataset.num_ignored, 1);
  build_residuals(settings, mesh, dataset, jac);
  EXPECT_EQ(dataset.num_ignored, 0);
  EXPECT_EQ(dataset.ignored[1], 0);
}

}  // namespace
