// Solver of the regularised Gauss-Newton normal equations
//
//   (J^T W^2 J + alpha R + a I) dm = J^T W^2 r - alpha R (m - m_ref) - a (m - m0)
//
// with m the iteration model, m0 the start model and, by reg_mode,
//   0 normal      m_ref = 0,  a = 0   (Marquardt type: m_ref = m)
//   1 joint       m_ref = m0, a = alpha_s
//   2 difference  m_ref = m0, a = 0.
// The regularised types' rows of R sum to zero, so R m measures structure
// whatever the units. The Marquardt type's R is the identity: about 0 it
// would pull ln(conductivity) towards 0, i.e. every cell towards 1 ohm-m,
// so in normal mode it penalises the size of the step alone.
//
// Method: conjugate gradients on the Jacobi-scaled system (D A D) x = D b,
// D = diag(1 / sqrt(A_jj)), dm = D x, from x = 0, to a relative residual of
// 1e-4 or at most num_params iterations (in exact arithmetic CG solves an
// n x n system in n steps, so even a 1- or 2-parameter system is solved,
// and a large one may use what rounding needs). The normal matrix is never
// formed: each iteration makes one product J s (column by column, so each
// stored Jacobian column is read contiguously), one product J^T (W^2 t) and
// one sparse product with the first roughness_width slots of R.
//
// A parameter with A_jj = 0 (no sensitivity and no roughness diagonal) has
// D_j = 0 and so a zero update; a zero right-hand side returns a zero update.
#include <omp.h>

#include <cmath>

#include "common/run_settings.h"
#include "common/timers.h"
#include "data/dataset.h"
#include "inverse/inverse.h"
#include "mesh/mesh.h"

static const double cg_tolerance = 1e-4;

// Threads for a pass over the Jacobian of `work` entries: small systems
// stay on one thread. Every threaded loop below gives each output entry to
// one thread and keeps that entry's sum in the serial order; the dot
// products over parameters stay serial. Results do not depend on the count.
// Each thread of a pass takes at least entries_per_thread Jacobian entries
// (about a quarter of a millisecond of work): a pass over fewer costs more
// in waking and gathering the threads than it saves, and on a busy machine
// every pass waits for its slowest thread.
static const long entries_per_thread = 500000;

static int jacobian_threads(long work) {
  long t = omp_get_max_threads();
  if (t > work / entries_per_thread) t = work / entries_per_thread;
  return t < 1 ? 1 : (int)t;
}

// Work vectors: per parameter 1..num_params, per reading 1..num_meas.
static double precond[mnum_params + 1];
static double rhs[mnum_params + 1];
static double x[mnum_params + 1];
static double rho[mnum_params + 1];
static double dir[mnum_params + 1];
static double prod[mnum_params + 1];
static double scaled[mnum_params + 1];
static double rough_prod[mnum_params + 1];
static double diff[mnum_params + 1];
static double t[mnum_ind_meas + 1];

// out = R v over the first roughness_width slots of each row.
static void multiply_roughness(const double* v, double* out) {
  const int width = settings.roughness_width;
  for (int j = 1; j <= mesh.num_params; ++j) {
    double s = double(roughness.rough_val[j][1]) * v[j];
    for (int k = 2; k <= width; ++k) {
      int c = roughness.rough_col[j][k];
      if (c != 0) s += double(roughness.rough_val[j][k]) * v[c];
    }
    out[j] = s;
  }
}

// out = D A D p (see the file comment), in four passes.
static void multiply_scaled_system(double alpha, const double* p, double* out) {
  const int n = mesh.num_params, m = dataset.num_meas;
  for (int j = 1; j <= n; ++j) scaled[j] = precond[j] * p[j];  // s = D p
  const int threads = jacobian_threads((long)n * m);
  // t = J s, then W^2 t: each thread a range of readings, columns in order.
#pragma omp parallel num_threads(threads)
  {
    const int nt = omp_get_num_threads(), tid = omp_get_thread_num();
    const int i0 = 1 + (int)((long)m * tid / nt), i1 = (int)((long)m * (tid + 1) / nt);
    for (int i = i0; i <= i1; ++i) t[i] = 0.0;
    for (int j = 1; j <= n; ++j) {
      const double* col = &jac_at(1, j) - 1;
      double s = scaled[j];
      if (s == 0.0) continue;
      for (int i = i0; i <= i1; ++i) t[i] += col[i] * s;
    }
    for (int i = i0; i <= i1; ++i) t[i] *= dataset.weight[i] * dataset.weight[i];
  }
  multiply_roughness(scaled, rough_prod);
  double joint_share = settings.joint ? settings.alpha_s / alpha : 0.0;
#pragma omp parallel for schedule(static) num_threads(threads)
  for (int j = 1; j <= n; ++j) {
    const double* col = &jac_at(1, j) - 1;
    double s = 0.0;
    for (int i = 1; i <= m; ++i) s += col[i] * t[i];  // (J^T W^2 t)_j
    double u = rough_prod[j] + joint_share * scaled[j];
    out[j] = precond[j] * (alpha * u + s);
  }
}

SolveResult solve_inverse(double alpha) {
  timer("sol0");
  const int n = mesh.num_params, m = dataset.num_meas;
  const double* model = models.iteration_model;
  const double* m0 = models.start_model;

  // 2. Regularisation vector g = R (m - m_ref) (+ (alpha_s / alpha)(m - m0)).
  bool about_start = settings.joint || settings.difference;
  bool about_self = !about_start && !settings.regularised;  // Marquardt, normal mode
  for (int j = 1; j <= n; ++j)
    diff[j] = about_start ? model[j] - m0[j] : about_self ? 0.0 : model[j];
  multiply_roughness(diff, rough_prod);
  if (settings.joint)
    for (int j = 1; j <= n; ++j) rough_prod[j] += settings.alpha_s / alpha * diff[j];

  // 3. - 4. Scaling and scaled right-hand side b = D (J^T W^2 r - alpha g).
  for (int i = 1; i <= m; ++i) t[i] = dataset.weight[i] * dataset.weight[i];
#pragma omp parallel for schedule(static) num_threads(jacobian_threads((long)n * m))
  for (int j = 1; j <= n; ++j) {
    const double* col = &jac_at(1, j) - 1;
    double c = alpha * double(roughness.rough_val[j][1]);
    double jr = 0.0;
    for (int i = 1; i <= m; ++i) {
      double jw = col[i] * dataset.weight[i];
      c += jw * jw;                               // c_j += (J_ij w_i)^2
      jr += col[i] * t[i] * dataset.residual[i];  // (J^T W^2 r)_j
    }
    if (settings.joint) c += settings.alpha_s;
    precond[j] = c > 0.0 ? 1.0 / std::sqrt(c) : 0.0;  // held parameter when c_j = 0
    rhs[j] = precond[j] * (jr - alpha * rough_prod[j]);
  }
  double rr = 0.0;
  for (int j = 1; j <= n; ++j) {
    x[j] = 0.0;
    rho[j] = rhs[j];
    dir[j] = rhs[j];
    rr += rhs[j] * rhs[j];
  }
  double norm0 = std::sqrt(rr);

  // 5. Conjugate gradients.
  SolveResult result{false, 0.0};
  const int limit = cg_iteration_limit(n);
  if (limit < 1) {
    result.cg_not_converged = true;
    result.cg_residual = 0.0;
  } else if (norm0 > 0.0) {
    for (int k = 1;; ++k) {
      multiply_scaled_system(alpha, dir, prod);
      double pv = 0.0;
      for (int j = 1; j <= n; ++j) pv += dir[j] * prod[j];
      if (!(pv > 0.0)) {  // no further descent possible (exact solution reached)
        result.cg_not_converged = true;
        result.cg_residual = std::sqrt(rr) / norm0;
        break;
      }
      double step = rr / pv;
      double rr_new = 0.0;
      for (int j = 1; j <= n; ++j) {
        x[j] += step * dir[j];     // x += step p
        rho[j] -= step * prod[j];  // rho -= step v
        rr_new += rho[j] * rho[j];
      }
      double rel = std::sqrt(rr_new) / norm0;
      if (rel <= cg_tolerance) break;
      double beta = rr_new / rr;
      for (int j = 1; j <= n; ++j) dir[j] = rho[j] + beta * dir[j];
      rr = rr_new;
      if (k >= limit) {
        result.cg_not_converged = true;
        result.cg_residual = rel;
        break;
      }
    }
  }

  // 6. Unscaling.
  for (int j = 1; j <= n; ++j) models.model_update[j] = precond[j] * x[j];
  timer("sol1");
  return result;
}
