// Residuals and weighted RMS misfit of a dataset.
//
// True data compare transfer resistances (ohm): residual = observed -
// calculated. Log data compare their natural logarithms: residual =
// ln(calculated / observed). A log-data reading whose ratio is not a
// positive finite number (opposite signs, a calculated value of exactly 0,
// an observed value of 0) cannot be compared; it is flagged ignored for
// the rest of the iteration and left out of the misfit and the solve.
//
// Arrays are 1-based over the readings 1..num_meas.
#include <cmath>

#include "common/run_settings.h"
#include "data/dataset.h"
#include "mesh/mesh.h"

// A log-data ratio that can enter a logarithm.
static bool usable_ratio(double q) { return q > 0.0 && std::isfinite(q); }

void build_residuals(const RunSettings& settings, const Mesh& mesh, Dataset& dataset, double* jac) {
  dataset.num_ignored = 0;
  for (int i = 1; i <= dataset.num_meas; ++i) dataset.ignored[i] = 0;
  for (int i = 1; i <= dataset.num_meas; ++i) {
    if (!settings.log_data) {
      dataset.residual[i] = dataset.observed[i] - dataset.calculated[i];
      continue;
    }
    double q = dataset.calculated[i] / dataset.observed[i];
    if (usable_ratio(q)) {
      dataset.residual[i] = std::log(q);
      continue;
    }
    dataset.ignored[i] = -1;
    dataset.num_ignored += 1;
    dataset.residual[i] = 0.0;
    for (int p = 1; p <= mesh.num_params; ++p) jac_at(jac, i, p) = 0.0;  // no part in the solve
  }
}

double rms_misfit(const RunSettings& settings, Dataset& dataset, const double* calculated,
                  const double* weights) {
  double sum = 0.0;
  for (int i = 1; i <= dataset.num_meas; ++i) {
    if (dataset.ignored[i]) continue;
    double e;
    if (settings.log_data) {
      double q = calculated[i] / dataset.observed[i];
      if (!usable_ratio(q)) {
        dataset.ignored[i] = -1;
        dataset.num_ignored += 1;
        continue;
      }
      e = std::log(q);
    } else {
      e = dataset.observed[i] - calculated[i];
    }
    double we = weights[i] * e;
    sum += we * we;  // S += (w e)^2
  }
  int used = dataset.num_meas - dataset.num_ignored;
  if (used < 1) return no_misfit;
  return std::sqrt(sum / used);
}
