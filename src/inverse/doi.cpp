// Depth-of-investigation index (Oldenburg and Li, 1999): two inversions
// that start from and are pulled towards reference models r1 and r2 a
// factor apart end at the same value where the data decide a parameter,
// and each at its own reference where the data see nothing. The index of
// parameter p is
//
//   R_p = |m1_p - m2_p| / |r1_p - r2_p|,
//
// about 0 where the data decide the model, about 1 where the reference
// does; 0.1 to 0.2 is the usual limit of the image that can be trusted.
//
// Both inversions are taken about the final model of the dataset, with
// its Jacobian, its weights, its roughness operator and its last alpha,
// each pulled towards its reference by a smallness term of its own. With
// everything but the reference shared, the data term of their updates is
// the same and cancels in m1 - m2, which is the solution of one system:
//
//   (J^T W^2 J + alpha (R + k D)) x = alpha (R + k D) u,   R_p = |x_p|,
//
// u the uniform change of the reference (ln conductivity, scaled to 1),
// D the diagonal of R and k = doi_smallness. The smallness k alpha D_p of
// each parameter is a fixed share of its own smoothing, so that it keeps
// its part as alpha falls and in the large patches at depth, whose
// couplings are many times those near the surface. Where the data see
// nothing the smoothing and the smallness agree on x = u (R u = 0 for the
// regularised types, whose rows sum to zero) and the index is 1; where
// the data decide, J^T W^2 J holds x near 0. The index does not depend on
// how far apart the references are.
//
// Two full inversions from references a factor apart, as the method was
// first run here, followed different alpha paths and ended at different
// alphas; the smoothing they differed by showed as an index scattered
// between 0.02 and 0.3 at every depth, and references further apart or a
// stronger uniform smallness left one of them unable to fit the data.
//
// The system is solved by Jacobi-scaled conjugate gradients to a relative
// residual of 1e-6, at most num_params iterations. Every product sums in
// a fixed order (readings in order for each parameter, parameters in order
// for each reading), so the index is the same at any thread count.
#include <omp.h>

#include <cmath>

#include "common/run_settings.h"
#include "data/dataset.h"
#include "inverse/inverse.h"
#include "mesh/mesh.h"

// Share of each parameter's smoothing (its roughness diagonal) that pulls
// it towards its reference.
static const double doi_smallness = 0.1;
static const double doi_cg_tolerance = 1e-6;

namespace {

struct DoiSystem {
  const Mesh& mesh;
  const Dataset& dataset;
  double* jac;
  const Roughness& roughness;
  int width;     // roughness slots read per row
  double alpha;  // the last iteration's
  int threads;
};

// (R + k D) v at parameter j.
double regularised(const DoiSystem& a, const double* v, int j) {
  double sum = doi_smallness * std::fabs(double(a.roughness.rough_val[j][1])) * v[j];
  for (int s = 1; s <= a.width; ++s) {
    int c = a.roughness.rough_col[j][s];
    if (c != 0) sum += double(a.roughness.rough_val[j][s]) * v[c];
  }
  return sum;
}

// out = B (J^T W^2 J + alpha (R + k D)) B v, B = diag(scale); bv and w2t
// are work vectors (per parameter, per reading).
void multiply(const DoiSystem& a, const double* scale, const double* v, double* bv, double* w2t,
              double* out) {
  const int n = a.mesh.num_params, m = a.dataset.num_meas;
  for (int j = 1; j <= n; ++j) bv[j] = scale[j] * v[j];
#pragma omp parallel num_threads(a.threads)
  {
    // each thread a range of readings, the columns in order
    const int nt = omp_get_num_threads(), tid = omp_get_thread_num();
    const int k0 = 1 + (int)((long)m * tid / nt), k1 = (int)((long)m * (tid + 1) / nt);
    for (int k = k0; k <= k1; ++k) w2t[k] = 0.0;
    for (int j = 1; j <= n; ++j) {
      if (bv[j] == 0.0) continue;
      const double* col = &jac_at(a.jac, 1, j) - 1;
      for (int k = k0; k <= k1; ++k) w2t[k] += col[k] * bv[j];
    }
    for (int k = k0; k <= k1; ++k) w2t[k] *= a.dataset.weight[k] * a.dataset.weight[k];
  }
#pragma omp parallel for schedule(static) num_threads(a.threads)
  for (int j = 1; j <= n; ++j) {
    const double* col = &jac_at(a.jac, 1, j) - 1;
    double jt = 0.0;
    for (int k = 1; k <= m; ++k) jt += col[k] * w2t[k];
    out[j] = scale[j] * (a.alpha * regularised(a, bv, j) + jt);
  }
}

double dot(const double* a, const double* b, int n) {
  double s = 0.0;
  for (int j = 1; j <= n; ++j) s += a[j] * b[j];
  return s;
}

}  // namespace

bool compute_doi_index(const InverseState& s, double* out) {
  const RunSettings& settings = s.settings;
  const Mesh& mesh = s.mesh;
  const Dataset& dataset = s.dataset;
  auto& w = s.inverse_scratch.doi;
  limit_passes_to_free_cores(s.inverse_tuning);
  const int n = mesh.num_params, m = dataset.num_meas;
  DoiSystem a{mesh,  dataset, s.jac, s.roughness, settings.roughness_width, s.inv.alpha,
              jacobian_threads(s.inverse_tuning, (long)n * m)};
  if (n < 1 || !(a.alpha > 0.0) || !std::isfinite(a.alpha)) return false;

  // Scaling: 1 / sqrt of the diagonal of the system (never 0: k D_p > 0
  // for every parameter with a coupling or a sensitivity).
#pragma omp parallel for schedule(static) num_threads(a.threads)
  for (int j = 1; j <= n; ++j) {
    const double* col = &jac_at(a.jac, 1, j) - 1;
    double c = a.alpha * (1.0 + doi_smallness) * std::fabs(double(a.roughness.rough_val[j][1]));
    for (int k = 1; k <= m; ++k) {
      double jw = col[k] * dataset.weight[k];
      c += jw * jw;
    }
    w.scale[j] = c > 0.0 && std::isfinite(c) ? 1.0 / std::sqrt(c) : 0.0;
  }
  // Right-hand side B alpha (R + k D) u, u = 1 everywhere.
  for (int j = 1; j <= n; ++j) w.p[j] = 1.0;
  for (int j = 1; j <= n; ++j) w.r[j] = w.scale[j] * a.alpha * regularised(a, w.p, j);
  for (int j = 1; j <= n; ++j) w.x[j] = 0.0, w.p[j] = w.r[j];
  double rr = dot(w.r, w.r, n);
  const double norm0 = std::sqrt(rr);
  bool converged = norm0 == 0.0;
  for (int it = 1; it <= n && !converged; ++it) {
    multiply(a, w.scale, w.p, w.bp, w.w2t, w.q);
    double pq = dot(w.p, w.q, n);
    if (!(pq > 0.0) || !std::isfinite(pq)) break;
    double step = rr / pq;
    for (int j = 1; j <= n; ++j) w.x[j] += step * w.p[j], w.r[j] -= step * w.q[j];
    double rr_new = dot(w.r, w.r, n);
    converged = std::sqrt(rr_new) <= doi_cg_tolerance * norm0;
    for (int j = 1; j <= n; ++j) w.p[j] = w.r[j] + (rr_new / rr) * w.p[j];
    rr = rr_new;
  }
  if (!converged) return false;
  // A parameter with no coupling and no sensitivity is its reference's.
  for (int j = 1; j <= n; ++j) out[j] = w.scale[j] > 0.0 ? std::fabs(w.scale[j] * w.x[j]) : 1.0;
  return true;
}
