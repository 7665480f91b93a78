// Re-weighting of the data between iterations, so that readings the model
// fits badly (outliers) lose influence.
//
// Both rules measure the normalised residuals e = w r against a robust
// scale s of them: 1.4826 times their median absolute value, which is the
// standard deviation for Gaussian errors and which a few outliers cannot
// inflate (the rms misfit of the same residuals grows with every outlier:
// 5 % of the readings at 50 sigma make it 11). s is never taken below 1,
// the size of a stated error: a model that fits the readings better than
// their errors say must not turn a reading three errors out into an
// outlier.
//
//   error_mod 1   clipping: a weighted residual |w0 r| above 4 s is
//                 brought down to exactly 4 s (w := 4 s / |r|)
//   error_mod 2+  L1 reweighting of the original weights w0, e0 = w0 r:
//                 w := w0 / max(1, sqrt(|e0| / (3 s)), |e0| / (4 s)).
//                 Within 3 s a reading keeps its weight; from 3 s its
//                 squared weight falls as 1 / |e0|, which makes the misfit
//                 an L1 measure there; beyond 5.3 s the clipping bound
//                 4 s / |e0| takes over, so that a reading 50 s out keeps
//                 0.08 of its weight (the L1 term alone would leave it 0.25)
//
// Both rules build the weights from the original weights w0 and the
// residuals of the current model, never from the weights of the last
// iteration: the first iterations, far from the final model, would clip
// good readings for good (the residuals over a body not yet resolved are
// large), and reweighting lowered weights again would lower every weight a
// little more at each iteration until any target is met by weights alone.
//
// The candidate weights (dataset.new_weight) are adopted only while the
// misfit under them stays above `tolerance`; otherwise the caller ends the
// dataset as converged (overshoot). Ignored readings keep their weight and
// enter no sum and no median. r is ln(calculated / observed) for log data
// and observed - calculated for true data; only its size matters.
#include <algorithm>
#include <cmath>

#include "common/capacities.h"
#include "common/run_files.h"
#include "common/run_log.h"
#include "common/run_settings.h"
#include "data/dataset.h"
#include "inverse/inverse.h"

static const double clip_factor = 4.0;
static const double l1_core = 3.0;             // robust scales kept at full weight by the L1 rule
static const double mad_to_sigma = 1.482602218505602;  // 1 / (the 0.75 quantile of N(0, 1))

static double model_residual(const RunSettings& settings, const Dataset& dataset, int i) {
  if (settings.log_data) return std::log(dataset.calculated[i] / dataset.observed[i]);
  return dataset.observed[i] - dataset.calculated[i];
}

double robust_residual_scale(const RunSettings& settings, const Dataset& dataset,
                             InverseScratch& inverse_scratch, const double* weight) {
  auto& size = inverse_scratch.residual_size;
  int n = 0;
  for (int i = 1; i <= dataset.num_meas; ++i) {
    if (dataset.ignored[i]) continue;
    double e = std::fabs(weight[i] * model_residual(settings, dataset, i));
    size[n++] = e;
  }
  if (n == 0) return 1.0;
  std::sort(size, size + n);
  double median = n % 2 ? size[n / 2] : 0.5 * (size[n / 2 - 1] + size[n / 2]);
  return std::fmax(mad_to_sigma * median, 1.0);
}

bool update_weights(const RunSettings& settings, RunFiles& files, Dataset& dataset,
                    InverseScratch& inverse_scratch) {
  const int m = dataset.num_meas;
  for (int i = 1; i <= m; ++i) dataset.new_weight[i] = dataset.weight[i];

  if (settings.error_mod == 1) {
    double limit =
        clip_factor * robust_residual_scale(settings, dataset, inverse_scratch, dataset.original_weight);
    for (int i = 1; i <= m; ++i) {
      if (dataset.ignored[i]) continue;
      double w0 = dataset.original_weight[i], r = model_residual(settings, dataset, i);
      dataset.new_weight[i] = std::fabs(w0 * r) > limit ? std::fabs(limit / r) : w0;
    }
  } else {
    double s = robust_residual_scale(settings, dataset, inverse_scratch, dataset.original_weight);
    for (int i = 1; i <= m; ++i) {
      if (dataset.ignored[i]) continue;
      double w0 = dataset.original_weight[i];
      double e = std::fabs(w0 * model_residual(settings, dataset, i));
      double f = std::fmax(std::sqrt(e / (l1_core * s)), e / (clip_factor * s));
      dataset.new_weight[i] = f > 1.0 ? w0 / f : w0;  // min(w0, w0 / f)
    }
  }

  double d = rms_misfit(settings, dataset, dataset.calculated, dataset.new_weight);
  if (!(d > settings.tolerance)) return false;
  for (int i = 1; i <= m; ++i) dataset.weight[i] = dataset.new_weight[i];
  log_then_console(files, "     Updated data weights");
  return true;
}
