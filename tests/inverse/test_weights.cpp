// Data re-weighting: clipping, L1 reweighting and the overshoot test.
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

TEST(UpdateWeights, ClippingAtFourTimesTheMisfit) {
  const double w[] = {10.0, 10.0, 10.0};
  const double r[] = {1.0, 0.5, -2.0};
  load_readings(3, w, r);
  settings.error_mod = 1;
  inv.rms_final = 2.0;  // limit 8
  EXPECT_TRUE(update_weights());
  EXPECT_DOUBLE_EQ(dataset.weight[1], 8.0);
  EXPECT_DOUBLE_EQ(dataset.weight[2], 10.0);
  EXPECT_DOUBLE_EQ(dataset.weight[3], 4.0);
}

TEST(UpdateWeights, L1ReweightingLeavesEqualResidualsAlone) {
  const double w[] = {2.0, 4.0, 1.0};
  const double r[] = {2.0, -1.0, 4.0};  // weighted residuals all 4: c = 0.5
  load_readings(3, w, r);
  settings.error_mod = 2;
  inv.rms_final = 4.0;
  EXPECT_TRUE(update_weights());
  for (int i = 1; i <= 3; ++i) EXPECT_DOUBLE_EQ(dataset.weight[i], w[i - 1]);
}

TEST(UpdateWeights, L1ReweightingLowersTheOutlier) {
  const double w[] = {1.0, 1.0, 1.0, 1.0};
  const double r[] = {1.0, 1.0, 0.0, 16.0};  // S1 = 6, S2 = 18, c = 1/3
  load_readings(4, w, r);
  settings.error_mod = 3;
  inv.rms_final = 8.0;
  EXPECT_TRUE(update_weights());
  EXPECT_DOUBLE_EQ(dataset.weight[1], 1.0);  // c sqrt(1) < 1
  EXPECT_DOUBLE_EQ(dataset.weight[3], 1.0);  // zero residual keeps its weight
  EXPECT_NEAR(dataset.weight[4], 1.0 / (4.0 / 3.0), 1e-15);
}

TEST(UpdateWeights, L1ReweightingStartsFromTheOriginalWeightsEveryTime) {
  // The same residuals twice give the same weights: the second update
  // does not lower the weights the first one lowered.
  const double w[] = {1.0, 1.0, 1.0, 1.0};
  const double r[] = {1.0, 1.0, 0.0, 16.0};
  load_readings(4, w, r);
  settings.error_mod = 2;
  settings.tolerance = 0.1;
  inv.rms_final = 8.0;
  ASSERT_TRUE(update_weights());
  ASSERT_TRUE(update_weights());
  EXPECT_NEAR(dataset.weight[4], 0.75, 1e-15);
  EXPECT_DOUBLE_EQ(dataset.weight[1], 1.0);
  // Weights lowered before (by clipping, say) are measured against the
  // original ones: a reading that fits well gets its original weight back.
  dataset.weight[1] = 0.2;
  ASSERT_TRUE(update_weights());
  EXPECT_DOUBLE_EQ(dataset.weight[1], 1.0);
}

TEST(UpdateWeights, OvershootKeepsTheWeightsAndLeavesTheCandidates) {
  const double w[] = {10.0, 10.0};
  const double r[] = {0.1, 0.5};  // weighted 1 and 5; misfit sqrt(13)
  load_readings(2, w, r);
  settings.error_mod = 1;
  settings.tolerance = 3.0;
  inv.rms_final = 0.5;  // limit 2: reading 2 drops to weight 4, misfit sqrt(2.5)
  EXPECT_FALSE(update_weights());
  EXPECT_DOUBLE_EQ(dataset.weight[2], 10.0);
  EXPECT_DOUBLE_EQ(dataset.new_weight[2], 4.0);
}

TEST(UpdateWeights, IgnoredReadingsKeepTheirWeight) {
  const double w[] = {1.0, 1.0, 1.0};
  const double r[] = {100.0, 3.0, 3.0};
  load_readings(3, w, r);
  dataset.ignored[1] = -1;
  dataset.num_ignored = 1;
  settings.error_mod = 1;
  inv.rms_final = 0.5;
  EXPECT_TRUE(update_weights());
  EXPECT_DOUBLE_EQ(dataset.weight[1], 1.0);
  EXPECT_NEAR(dataset.weight[2], 2.0 / 3.0, 1e-15);
}

}  // namespace
