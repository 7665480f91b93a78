// Depth-of-investigation index (Oldenburg and Li, 1999): where the data
// decide a parameter, two inversions that start from and are pulled
// towards reference models a factor apart end at the same value; where
// the data see nothing, each stays at its reference. The index of
// parameter p is
//
//   R_p = |m1_p - m2_p| / |r1_p - r2_p|
//
// with m1, m2 the final models (ln conductivity) of the inversions from
// and towards r1 and r2, the start model's resistivities divided and
// multiplied by sqrt 2, so |r1 - r2| = ln 2. A factor of 2 keeps both
// inversions close enough to the data's model to converge; the index is
// the share of the reference's change that the model follows.
// About 0 means resolved by the data, about 1 means the reference decides;
// 0.1 to 0.2 is the usual limit of the image that can be trusted.
//
// The two inversions use the dataset's own settings with a smallness term
// towards their reference (the joint regularisation, reg_mode 1) of
// weight alpha_s = 0.05 alpha median(diagonal of R), alpha being the one
// the last iteration chose (in the first, the main inversion's final
// one), so that the smallness keeps its share of the regularisation as
// alpha falls: small beside the smoothing and the data where the data are
// strong, but it is what pulls an unseen parameter to its reference.
// They start from the main inversion's final model and the original
// weights, and write no result files.
#include <algorithm>
#include <cmath>

#include "common/run_files.h"
#include "common/run_log.h"
#include "common/run_settings.h"
#include "data/dataset.h"
#include "inverse/inverse.h"
#include "mesh/mesh.h"

static const double doi_smallness = 0.01;
// The two references are the start model divided and multiplied by the
// square root of this factor.
static const double reference_factor = 2.0;

bool compute_doi_index(const InverseState& s, double* out) {
  RunSettings& settings = s.settings;
  RunFiles& files = s.files;
  Mesh& mesh = s.mesh;
  ModelVectors& models = s.models;
  Dataset& dataset = s.dataset;
  const Roughness& roughness = s.roughness;
  IterationState& inv = s.inv;
  auto& kept_start = s.inverse_scratch.doi.kept_start;
  auto& kept_final = s.inverse_scratch.doi.kept_final;
  auto& first_final = s.inverse_scratch.doi.first_final;
  auto& kept_weight = s.inverse_scratch.doi.kept_weight;
  auto& kept_calculated = s.inverse_scratch.doi.kept_calculated;
  auto& kept_ignored_flag = s.inverse_scratch.doi.kept_ignored_flag;
  const int n = mesh.num_params, m = dataset.num_meas;
  for (int p = 1; p <= n; ++p) kept_start[p] = models.start_model[p], kept_final[p] = models.current_model[p];
  for (int i = 1; i <= m; ++i) {
    kept_weight[i] = dataset.weight[i];
    kept_calculated[i] = dataset.calculated[i];
    kept_ignored_flag[i] = dataset.ignored[i];
  }
  const int kept_num_ignored = dataset.num_ignored;
  const IterationState kept_inv = inv;
  const bool kept_joint = settings.joint;
  const double kept_alpha_s = settings.alpha_s;

  // The median diagonal: the padding cells' couplings, many times those of
  // the cells under the line, would make a mean far too large. (first_final
  // serves as the scratch for the sort until the first inversion ends.)
  double* diagonal = first_final;
  for (int p = 1; p <= n; ++p) diagonal[p - 1] = std::fabs(double(roughness.rough_val[p][1]));
  std::sort(diagonal, diagonal + n);
  const double smallness_per_alpha = n > 0 ? doi_smallness * diagonal[n / 2] : 0.0;

  // Each inversion starts from its reference; it counts when its model
  // fits the data (original weights) within 1.2 times the larger of the
  // target and the main inversion's final misfit.
  const double fit_limit = 1.2 * std::fmax(settings.tolerance, kept_inv.rms_final);
  bool both_fit = true;
  const double half_factor = 0.5 * std::log(reference_factor);
  for (int k = 0; k < 2 && both_fit; ++k) {
    // ln conductivity of a resistivity divided by sqrt(factor) is the
    // value plus ln sqrt(factor).
    const double shift = k == 0 ? half_factor : -half_factor;
    for (int p = 1; p <= n; ++p)
      models.start_model[p] = models.iteration_model[p] = models.current_model[p] =
          kept_start[p] + shift;
    for (int i = 1; i <= m; ++i) dataset.weight[i] = dataset.original_weight[i];
    settings.joint = true;
    settings.alpha_s = smallness_per_alpha * kept_inv.alpha;
    console_then_log(files, "");
    console_then_log(files, k == 0 ? " Depth of investigation: reference at the start model / 1.414"
                            : " Depth of investigation: reference at the start model x 1.414");
    inv.quiet = true;
    inv.smallness_per_alpha = smallness_per_alpha;
    invert_dataset(s);
    double fit = rms_misfit(settings, dataset, dataset.calculated, dataset.original_weight);
    both_fit = fit != no_misfit && fit <= fit_limit;
    if (k == 0)
      for (int p = 1; p <= n; ++p) first_final[p] = models.current_model[p];
  }
  // The second inversion's model, while current_model is restored below.
  if (both_fit)
    for (int p = 1; p <= n; ++p) out[p] = std::fabs(first_final[p] - models.current_model[p]) /
                                           (2.0 * half_factor);

  inv = kept_inv;
  settings.joint = kept_joint;
  settings.alpha_s = kept_alpha_s;
  for (int p = 1; p <= n; ++p) {
    models.start_model[p] = kept_start[p];
    models.current_model[p] = models.iteration_model[p] = kept_final[p];
  }
  spread_current_model(mesh, models);  // elements without a parameter never change
  for (int i = 1; i <= m; ++i) {
    dataset.weight[i] = kept_weight[i];
    dataset.calculated[i] = kept_calculated[i];
    dataset.ignored[i] = kept_ignored_flag[i];
  }
  dataset.num_ignored = kept_num_ignored;
  if (settings.blocky) reweight_roughness(settings, mesh, s.roughness, s.inverse_scratch, kept_final);
  return both_fit;
}
