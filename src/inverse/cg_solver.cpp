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
// The trial alphas of a search are solved together (solve_inverse_trials):
// the vectors of the block share each pass over the Jacobian, which is what
// an iteration costs on a large survey (the Jacobian does not fit in the
// cache and is read from memory at every pass), while each vector sees
// exactly the operations, in the same order, that it would see alone; so
// every update is bit for bit the one of its own solve_inverse.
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
// Each thread of a pass takes at least cg_entries_per_thread Jacobian
// entries (about a millisecond of work): a pass over fewer costs more in
// waking and gathering the threads than it saves, and on a busy machine
// every pass waits for its slowest thread, which the system may have
// descheduled for a few milliseconds.
long cg_entries_per_thread = 2000000;

static int jacobian_threads(long work) {
  long t = omp_get_max_threads();
  const long per = cg_entries_per_thread > 0 ? cg_entries_per_thread : 1;
  if (t > work / per) t = work / per;
  return t < 1 ? 1 : (int)t;
}

CgBlockWork cg_work;

// Work vectors of the kernel (vector v at [v]): per parameter
// 1..num_params, per reading 1..num_meas.
static double rho[max_trial_block][mnum_params + 1];
static double dir[max_trial_block][mnum_params + 1];
static double prod[max_trial_block][mnum_params + 1];
static double scaled[max_trial_block][mnum_params + 1];
static double rough_prod[max_trial_block][mnum_params + 1];
static double t[max_trial_block][mnum_ind_meas + 1];
static double diff[mnum_params + 1];
static double regularisation[mnum_params + 1];  // R (m - m_ref), the same for every alpha
static double jr[mnum_params + 1];              // (J^T W^2 r)_j, the same for every alpha
static double weight_sq[mnum_ind_meas + 1];

// out = R v over the first `slots` slots of each row (slot 1 the diagonal).
static void multiply_roughness(const double* v, double* out, int slots) {
  for (int j = 1; j <= mesh.num_params; ++j) {
    double s = double(roughness.rough_val[j][1]) * v[j];
    for (int k = 2; k <= slots; ++k) {
      int c = roughness.rough_col[j][k];
      if (c != 0) s += double(roughness.rough_val[j][k]) * v[c];
    }
    out[j] = s;
  }
}

// tv[i] += J(i, j0 + q) sv[q] for q = 0..nj-1 in turn (nj <= 4), readings
// i0..i1, skipping columns whose sv[q] is 0. Four columns in one sweep load
// and store tv once instead of four times; every tv[i] still gets its
// terms one by one in column order, so the bits are those of the plain
// column-by-column sweep (add_column_products_plain).
void add_column_products(double* tv, int i0, int i1, int j0, int nj, const double* sv) {
  if (nj == 4 && sv[0] != 0.0 && sv[1] != 0.0 && sv[2] != 0.0 && sv[3] != 0.0) {
    const double* c0 = &jac_at(1, j0) - 1;
    const double* c1 = &jac_at(1, j0 + 1) - 1;
    const double* c2 = &jac_at(1, j0 + 2) - 1;
    const double* c3 = &jac_at(1, j0 + 3) - 1;
    const double s0 = sv[0], s1 = sv[1], s2 = sv[2], s3 = sv[3];
    for (int i = i0; i <= i1; ++i) {
      double x = tv[i];
      x += c0[i] * s0;
      x += c1[i] * s1;
      x += c2[i] * s2;
      x += c3[i] * s3;
      tv[i] = x;
    }
    return;
  }
  add_column_products_plain(tv, i0, i1, j0, nj, sv);
}

void add_column_products_plain(double* tv, int i0, int i1, int j0, int nj, const double* sv) {
  for (int q = 0; q < nj; ++q) {
    const double s = sv[q];
    if (s == 0.0) continue;
    const double* col = &jac_at(1, j0 + q) - 1;
    for (int i = i0; i <= i1; ++i) tv[i] += col[i] * s;
  }
}

// out[q] = sum over readings i = 1..m of J(i, j0 + q) tv[i], q < nj <= 4,
// each sum from 0 in reading order.
void transpose_products(const double* tv, int m, int j0, int nj, double* out) {
  if (nj == 4) {
    const double* c0 = &jac_at(1, j0) - 1;
    const double* c1 = &jac_at(1, j0 + 1) - 1;
    const double* c2 = &jac_at(1, j0 + 2) - 1;
    const double* c3 = &jac_at(1, j0 + 3) - 1;
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    for (int i = 1; i <= m; ++i) {
      const double x = tv[i];
      s0 += c0[i] * x;
      s1 += c1[i] * x;
      s2 += c2[i] * x;
      s3 += c3[i] * x;
    }
    out[0] = s0;
    out[1] = s1;
    out[2] = s2;
    out[3] = s3;
    return;
  }
  for (int q = 0; q < nj; ++q) out[q] = transpose_product_plain(tv, m, j0 + q);
}

// The plain form: one column's sum, term by term in reading order.
double transpose_product_plain(const double* tv, int m, int j) {
  const double* col = &jac_at(1, j) - 1;
  double s = 0.0;
  for (int i = 1; i <= m; ++i) s += col[i] * tv[i];
  return s;
}

// prod[v] = D A D dir[v] (see the file comment) for the vectors listed in
// active[0..na-1], in two passes over the Jacobian that serve all of them:
// each column is read from memory once and applied to every vector while
// it is in the cache. For each vector the sums are those of the solve on
// its own, term for term in the same order.
static void multiply_scaled_systems(const double* alpha, int slots, bool joint, const int* active,
                                    int na) {
  const int n = mesh.num_params, m = dataset.num_meas;
  for (int a = 0; a < na; ++a) {
    const int v = active[a];
    for (int j = 1; j <= n; ++j) scaled[v][j] = cg_work.precond[v][j] * dir[v][j];  // s = D p
  }
  const int threads = jacobian_threads((long)n * m * na);
  // t = J s, then W^2 t: each thread a range of readings, columns in order.
#pragma omp parallel num_threads(threads)
  {
    const int nt = omp_get_num_threads(), tid = omp_get_thread_num();
    const int i0 = 1 + (int)((long)m * tid / nt), i1 = (int)((long)m * (tid + 1) / nt);
    for (int a = 0; a < na; ++a)
      for (int i = i0; i <= i1; ++i) t[active[a]][i] = 0.0;
    for (int j = 1; j <= n; j += 4) {
      const int nj = n - j + 1 < 4 ? n - j + 1 : 4;
      for (int a = 0; a < na; ++a) add_column_products(t[active[a]], i0, i1, j, nj, &scaled[active[a]][j]);
    }
    for (int a = 0; a < na; ++a) {
      double* tv = t[active[a]];
      for (int i = i0; i <= i1; ++i) tv[i] *= dataset.weight[i] * dataset.weight[i];
    }
  }
  for (int a = 0; a < na; ++a) multiply_roughness(scaled[active[a]], rough_prod[active[a]], slots);
  double joint_share[max_trial_block];
  for (int a = 0; a < na; ++a) joint_share[a] = joint ? settings.alpha_s / alpha[active[a]] : 0.0;
  // (J^T W^2 t)_j, four columns at a time. One sum over the readings waits
  // at every term for the addition before it; four independent sums keep
  // the adders busy and read t once for four columns. Each sum still starts
  // from 0 and adds its terms in reading order, so it is bit for bit the
  // sum of one column alone (transpose_product_plain, the tests' oracle).
  const int num_groups = (n + 3) / 4;
#pragma omp parallel for schedule(static) num_threads(threads)
  for (int g = 0; g < num_groups; ++g) {
    const int j0 = 1 + 4 * g;
    const int nj = n - j0 + 1 < 4 ? n - j0 + 1 : 4;
    for (int a = 0; a < na; ++a) {
      const int v = active[a];
      double s[4];
      transpose_products(t[v], m, j0, nj, s);
      for (int q = 0; q < nj; ++q) {
        const int j = j0 + q;
        // (Without the joint term u is R s alone: the sign of a zero u never
        // reaches the result, since s is never -0.)
        double u = joint ? rough_prod[v][j] + joint_share[a] * scaled[v][j] : rough_prod[v][j];
        prod[v][j] = cg_work.precond[v][j] * (alpha[v] * u + s[q]);
      }
    }
  }
}

void cg_solve_block(const double* alphas, int count, int slots, bool joint, CgEnd* ends,
                    double* rel_residual) {
  const int n = mesh.num_params;
  double rr[max_trial_block], norm0[max_trial_block];
  for (int v = 0; v < count; ++v) {
    double sum = 0.0;
    const double* b = cg_work.rhs[v];
    for (int j = 1; j <= n; ++j) {
      cg_work.x[v][j] = 0.0;
      rho[v][j] = b[j];
      dir[v][j] = b[j];
      sum += b[j] * b[j];
    }
    rr[v] = sum;
    norm0[v] = std::sqrt(sum);
  }
  // Every vector on its own course; a vector leaves the block as soon as it
  // converges, reaches the limit or can descend no further.
  const int limit = cg_iteration_limit(n);
  int active[max_trial_block], na = 0;
  for (int v = 0; v < count; ++v) {
    rel_residual[v] = 0.0;
    if (limit < 1) {
      ends[v] = cg_limit;
    } else if (norm0[v] > 0.0) {
      active[na++] = v;
    } else {
      ends[v] = cg_zero_rhs;
    }
  }
  for (int k = 1; na > 0; ++k) {
    multiply_scaled_systems(alphas, slots, joint, active, na);
    int still = 0;
    for (int a = 0; a < na; ++a) {
      const int v = active[a];
      double* xv = cg_work.x[v];
      double* rv = rho[v];
      double* pv_dir = dir[v];
      const double* qv = prod[v];
      double pv = 0.0;
      for (int j = 1; j <= n; ++j) pv += pv_dir[j] * qv[j];
      if (!(pv > 0.0)) {  // no further descent possible (exact solution reached)
        ends[v] = cg_no_descent;
        rel_residual[v] = std::sqrt(rr[v]) / norm0[v];
        continue;
      }
      double step = rr[v] / pv;
      double rr_new = 0.0;
      for (int j = 1; j <= n; ++j) {
        xv[j] += step * pv_dir[j];  // x += step p
        rv[j] -= step * qv[j];      // rho -= step v
        rr_new += rv[j] * rv[j];
      }
      double rel = std::sqrt(rr_new) / norm0[v];
      rel_residual[v] = rel;
      if (rel <= cg_tolerance) {
        ends[v] = cg_converged;
        continue;
      }
      double beta = rr_new / rr[v];
      for (int j = 1; j <= n; ++j) pv_dir[j] = rv[j] + beta * pv_dir[j];
      rr[v] = rr_new;
      if (k >= limit) {
        ends[v] = cg_limit;
        continue;
      }
      active[still++] = v;
    }
    na = still;
  }
}

void solve_inverse_trials(const double* alphas, int count, double* const* updates,
                          SolveResult* results) {
  const int n = mesh.num_params, m = dataset.num_meas;
  const double* model = models.iteration_model;
  const double* m0 = models.start_model;

  // 1. Regularisation vector g = R (m - m_ref) (+ (alpha_s / alpha)(m - m0)).
  bool about_start = settings.joint || settings.difference;
  bool about_self = !about_start && !settings.regularised;  // Marquardt, normal mode
  for (int j = 1; j <= n; ++j)
    diff[j] = about_start ? model[j] - m0[j] : about_self ? 0.0 : model[j];
  multiply_roughness(diff, regularisation, settings.roughness_width);
  for (int v = 0; v < count; ++v)
    for (int j = 1; j <= n; ++j) {
      rough_prod[v][j] = regularisation[j];
      if (settings.joint) rough_prod[v][j] += settings.alpha_s / alphas[v] * diff[j];
    }

  // 2. Scaling and scaled right-hand side b = D (J^T W^2 r - alpha g),
  // one pass over the Jacobian for every alpha of the block.
  for (int i = 1; i <= m; ++i) weight_sq[i] = dataset.weight[i] * dataset.weight[i];
#pragma omp parallel for schedule(static) num_threads(jacobian_threads((long)n * m))
  for (int j = 1; j <= n; ++j) {
    const double* col = &jac_at(1, j) - 1;
    double c[max_trial_block];
    for (int v = 0; v < count; ++v) c[v] = alphas[v] * double(roughness.rough_val[j][1]);
    double r = 0.0;
    for (int i = 1; i <= m; ++i) {
      double jw = col[i] * dataset.weight[i];
      double jw2 = jw * jw;
      for (int v = 0; v < count; ++v) c[v] += jw2;  // c_j += (J_ij w_i)^2
      r += col[i] * weight_sq[i] * dataset.residual[i];  // (J^T W^2 r)_j
    }
    jr[j] = r;
    for (int v = 0; v < count; ++v) {
      if (settings.joint) c[v] += settings.alpha_s;
      const double d = c[v] > 0.0 ? 1.0 / std::sqrt(c[v]) : 0.0;  // held parameter when c_j = 0
      cg_work.precond[v][j] = d;
      cg_work.rhs[v][j] = d * (jr[j] - alphas[v] * rough_prod[v][j]);
    }
  }

  // 3. Conjugate gradients.
  CgEnd ends[max_trial_block];
  double rel[max_trial_block];
  cg_solve_block(alphas, count, settings.roughness_width, settings.joint, ends, rel);
  for (int v = 0; v < count; ++v) {
    const bool short_of_it = ends[v] == cg_limit || ends[v] == cg_no_descent;
    results[v] = SolveResult{short_of_it, short_of_it ? rel[v] : 0.0};
  }

  // 4. Unscaling.
  for (int v = 0; v < count; ++v)
    for (int j = 1; j <= n; ++j) updates[v][j] = cg_work.precond[v][j] * cg_work.x[v][j];
}

SolveResult solve_inverse(double alpha) {
  timer("sol0");
  double* update = models.model_update;
  SolveResult result;
  solve_inverse_trials(&alpha, 1, &update, &result);
  timer("sol1");
  return result;
}
