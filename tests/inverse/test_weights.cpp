// Data re-weighting against the robust scale of the residuals: clipping,
// L1 reweighting and the overshoot test.
#include <gtest/gtest.h>

#include <cmath>

#include "common/run_settings.h"
#include "data/dataset.h"
#include "inverse/inverse.h"
#include "inverse_fixtures.h"

namespace {

// True data with given weights and residuals observed - calculated.
void load_readings(int n, const double* w, const double* r) {
  make_grid(1, 1, 1.0, 1.0);
  dataset.num_meas = n;
  dataset.num_ignored = 0;
  for (int i = 1; i <= n; ++i) {
    dataset.weight[i] = w[i - 1];
    dataset.original_weight[i] = w[i - 1];
    dataset.observed[i] = 10.0;
    dataset.calculated[i] = 10.0 - r[i - 1];
    dataset.ignored[i] = 0;
  }
  settings.tolerance = 1.0;
}

const double sigma = 1.482602218505602;  // robust scale of residuals whose median size is 1

// Twenty readings of weight 1 whose residuals alternate between 1 and -1
// (median size 1), with `outlier` as the last one.
void load_with_outlier(double outlier) {
  double w[21], r[21];
  for (int k = 0; k < 21; ++k) w[k] = 1.0, r[k] = k % 2 ? -1.0 : 1.0;
  r[20] = outlier;
  load_readings(21, w, r);
}

TEST(UpdateWeights, ClippingAtFourRobustScales) {
  // Weighted residuals 10, 5, -20 and 120: median 15, robust scale 22.2,
  // limit 89; the reading of weight 10 and residual 12 drops to 89 / 12.
  const double w[] = {10.0, 10.0, 10.0, 10.0};
  const double r[] = {1.0, 0.5, -2.0, 12.0};
  load_readings(4, w, r);
  settings.error_mod = 1;
  inv.rms_final = 2.0;  // no longer the measure
  ASSERT_TRUE(update_weights(settings, files, dataset, inverse_scratch));
  const double limit = 4.0 * sigma * 15.0;
  EXPECT_DOUBLE_EQ(dataset.weight[1], 10.0);
  EXPECT_DOUBLE_EQ(dataset.weight[2], 10.0);
  EXPECT_DOUBLE_EQ(dataset.weight[3], 10.0);
  EXPECT_NEAR(dataset.weight[4], limit / 12.0, 1e-12);
}

TEST(UpdateWeights, AnOutlierOfFiftySigmaKeepsLessThanATenthOfItsWeight) {
  // The outlier inflates the rms misfit (11.2), not the robust scale: both
  // rules leave it below 0.1 of its weight and every other reading whole.
  for (int rule : {1, 2, 3}) {
    SCOPED_TRACE(rule);
    load_with_outlier(50.0 * sigma);
    settings.error_mod = rule;
    inv.rms_final = rms_misfit(settings, dataset, dataset.calculated, dataset.weight);
    ASSERT_TRUE(update_weights(settings, files, dataset, inverse_scratch));
    EXPECT_LT(dataset.weight[21], 0.1);
    for (int i = 1; i <= 20; ++i) ASSERT_DOUBLE_EQ(dataset.weight[i], 1.0) << i;
  }
}

TEST(UpdateWeights, L1ReweightingBetweenTheCoreAndTheClippingBound) {
  // Scale sigma: a reading within 3 sigma keeps its weight, one at 4 sigma
  // gets sqrt(3 / 4) of it (the L1 part), one at 8 sigma 4 / 8 (the bound).
  struct Case {
    double size, weight;
  } cases[] = {{2.9, 1.0}, {4.0, std::sqrt(0.75)}, {8.0, 0.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    load_with_outlier(-c.size * sigma);
    settings.error_mod = 2;
    inv.rms_final = 2.0;
    settings.tolerance = 0.1;
    ASSERT_TRUE(update_weights(settings, files, dataset, inverse_scratch));
    EXPECT_NEAR(dataset.weight[21], c.weight, 1e-12);
  }
}

TEST(UpdateWeights, L1ReweightingStartsFromTheOriginalWeightsEveryTime) {
  // The same residuals twice give the same weights: the second update
  // does not lower the weights the first one lowered.
  load_with_outlier(8.0 * sigma);
  settings.error_mod = 2;
  settings.tolerance = 0.1;
  inv.rms_final = 2.0;
  ASSERT_TRUE(update_weights(settings, files, dataset, inverse_scratch));
  ASSERT_TRUE(update_weights(settings, files, dataset, inverse_scratch));
  EXPECT_NEAR(dataset.weight[21], 0.5, 1e-12);
  EXPECT_DOUBLE_EQ(dataset.weight[1], 1.0);
  // Weights lowered before (by clipping, say) are measured against the
  // original ones: a reading that fits well gets its original weight back.
  dataset.weight[1] = 0.2;
  ASSERT_TRUE(update_weights(settings, files, dataset, inverse_scratch));
  EXPECT_DOUBLE_EQ(dataset.weight[1], 1.0);
}

TEST(UpdateWeights, OvershootKeepsTheWeightsAndLeavesTheCandidates) {
  // Clipping the outlier brings the misfit (2.6 before) below 3.
  load_with_outlier(12.0);
  settings.error_mod = 1;
  settings.tolerance = 3.0;
  ASSERT_GT(rms_misfit(settings, dataset, dataset.calculated, dataset.weight), 2.5);
  EXPECT_FALSE(update_weights(settings, files, dataset, inverse_scratch));
  EXPECT_DOUBLE_EQ(dataset.weight[21], 1.0);
  EXPECT_NEAR(dataset.new_weight[21], 4.0 * sigma / 12.0, 1e-12);
}

TEST(UpdateWeights, IgnoredReadingsKeepTheirWeightAndLeaveTheScaleAlone) {
  // Reading 1 is ignored: it keeps its weight and its residual of 100 does
  // not enter the median (1, 1, 3: scale sigma, limit 5.93).
  const double w[] = {1.0, 1.0, 1.0, 1.0};
  const double r[] = {100.0, 1.0, -1.0, 8.0};
  load_readings(4, w, r);
  dataset.ignored[1] = -1;
  dataset.num_ignored = 1;
  settings.error_mod = 1;
  settings.tolerance = 1.0;
  EXPECT_TRUE(update_weights(settings, files, dataset, inverse_scratch));
  EXPECT_DOUBLE_EQ(dataset.weight[1], 1.0);
  EXPECT_DOUBLE_EQ(dataset.weight[2], 1.0);
  EXPECT_NEAR(dataset.weight[4], 4.0 * sigma / 8.0, 1e-12);
}

}  // namespace
