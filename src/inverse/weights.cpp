// Re-weighting of the data between iterations, so that readings the model
// fits badly (outliers) lose influence.
//
//   error_mod 1   clipping: a weighted residual |w r| above 4 rms_final is
//                 brought down to exactly 4 rms_final
//   error_mod 2+  L1 reweighting: w := min(w0, w0 / (c sqrt|w0 r|)) with
//                 c = sum sqrt|w0 r| / sum |w0 r|, approximating a
//                 least-absolute-deviation measure of misfit
//
// The L1 weights are built from the original weights w0 and the residuals
// of the current model, never from the weights of the last iteration:
// reweighting those again would lower every weight a little more at each
// iteration until any target is met by weights alone.
//
// The candidate weights (dataset.new_weight) are adopted only while the
// misfit under them stays above `tolerance`; otherwise the caller ends the
// dataset as converged (overshoot). Ignored readings keep their weight and
// enter no sum. r is ln(calculated / observed) for log data and observed -
// calculated for true data; only its size matters.
#include <cmath>

#include "common/run_log.h"
#include "common/run_settings.h"
#include "data/dataset.h"
#include "inverse/inverse.h"

static const double clip_factor = 4.0;

static double model_residual(int i) {
  if (settings.log_data) return std::log(dataset.calculated[i] / dataset.observed[i]);
  return dataset.observed[i] - dataset.calculated[i];
}

bool update_weights() {
  const int m = dataset.num_meas;
  for (int i = 1; i <= m; ++i) dataset.new_weight[i] = dataset.weight[i];

  if (settings.error_mod == 1) {
    double limit = clip_factor * inv.rms_final;
    for (int i = 1; i <= m; ++i) {
      if (dataset.ignored[i]) continue;
      double r = model_residual(i);
      if (std::fabs(dataset.weight[i] * r) > limit) dataset.new_weight[i] = std::fabs(limit / r);
    }
  } else {
    double s1 = 0.0, s2 = 0.0;
    for (int i = 1; i <= m; ++i) {
      if (dataset.ignored[i]) continue;
      double e = std::fabs(dataset.original_weight[i] * model_residual(i));
      s1 += std::sqrt(e);
      s2 += e;
    }
    if (s2 > 0.0) {  // all residuals zero: nothing to reweight
      double c = s1 / s2;
      for (int i = 1; i <= m; ++i) {
        if (dataset.ignored[i]) continue;
        double w0 = dataset.original_weight[i];
        double f = c * std::sqrt(std::fabs(w0 * model_residual(i)));
        dataset.new_weight[i] = f > 1.0 ? w0 / f : w0;  // min(w0, w0 / f)
      }
    }
  }

  double d = rms_misfit(dataset.calculated, dataset.new_weight);
  if (!(d > settings.tolerance)) return false;
  for (int i = 1; i <= m; ++i) dataset.weight[i] = dataset.new_weight[i];
  log_then_console("     Updated data weights");
  return true;
}
