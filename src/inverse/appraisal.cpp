// Appraisal of a converged model: sensitivity map and resolution diagonal,
// one value per parameter (1..num_params).
//
// Sensitivity: S_j = sum_k (J_kj w_k)^2, summed in reading order, no
// normalisation.
//
// Resolution: the diagonal of (J^T W^2 J + alpha R5)^-1 J^T W^2 J, where R5
// is the roughness operator restricted to the first five slots of each row
// (the diagonal and the direct neighbours, also for the quadratic filter).
// Column i is the Jacobi-scaled conjugate-gradient solution of
// (J^T W^2 J + alpha R5) x = J^T W^2 J e_i, of which only x_i is kept; at
// most num_params iterations per column (what CG needs for an n x n system
// in exact arithmetic), tolerance 1e-4 on the relative
// residual. The normal matrix is never formed. The columns go through the
// inverse solver's conjugate-gradient kernel (cg_solve_block), a block of
// them at a time sharing every pass over the Jacobian; the plain loop of
// one column at a time is kept as the reference. A column with a zero
// right-hand side (a parameter without sensitivity) has resolution 0; a
// parameter with a zero scaling sum is held at 0 in every column.
#include <omp.h>

#include <algorithm>
#include <cmath>

#include "common/number_format.h"
#include "common/run_files.h"
#include "common/run_log.h"
#include "common/timers.h"
#include "data/dataset.h"
#include "inverse/inverse.h"
#include "mesh/mesh.h"

void compute_sensitivity_map(RunFiles& files, Timers& timers,
                             const Mesh& mesh, const Dataset& dataset, double* jac,
                             InverseTuning& inverse_tuning, double* out) {
  console_then_log(files, "");
  console_then_log(files, " Calculating sensitivity map");
  timer(timers, "res0");
  limit_passes_to_free_cores(inverse_tuning);
#pragma omp parallel for schedule(static) num_threads(jacobian_threads(inverse_tuning, (long)mesh.num_params * dataset.num_meas))
  for (int j = 1; j <= mesh.num_params; ++j) {
    const double* col = &jac_at(jac, 1, j) - 1;
    double s = 0.0;
    for (int k = 1; k <= dataset.num_meas; ++k) {
      double jw = col[k] * dataset.weight[k];
      s += jw * jw;
    }
    out[j] = s;
  }
  timer(timers, "res1");
}

// The vectors of the plain loop live in inverse_scratch.resolution: scale,
// b(j) = 1 / sqrt(alpha R_jj + sum (J w)^2), then g, r, p, q, y, bp (per
// parameter) and w2t (per reading).

// q = B (alpha R5 + J^T W^2 J) B v, B = diag(scale).
static void multiply_scaled_normal(const Mesh& mesh, const Dataset& dataset, double* jac,
                                   const Roughness& roughness,
                                   const InverseTuning& inverse_tuning,
                                   InverseScratch& inverse_scratch, double alpha, const double* v,
                                   double* out) {
  const auto& scale = inverse_scratch.resolution.scale;
  auto& bp = inverse_scratch.resolution.bp;
  auto& w2t = inverse_scratch.resolution.w2t;
  const int n = mesh.num_params, m = dataset.num_meas;
  for (int j = 1; j <= n; ++j) bp[j] = scale[j] * v[j];
  const int threads = jacobian_threads(inverse_tuning, (long)n * m);
  // t = J B v, then W^2 t: each thread a range of readings, columns in order.
#pragma omp parallel num_threads(threads)
  {
    const int nt = omp_get_num_threads(), tid = omp_get_thread_num();
    const int k0 = 1 + (int)((long)m * tid / nt), k1 = (int)((long)m * (tid + 1) / nt);
    for (int k = k0; k <= k1; ++k) w2t[k] = 0.0;
    for (int j = 1; j <= n; ++j) {
      if (bp[j] == 0.0) continue;
      const double* col = &jac_at(jac, 1, j) - 1;
      for (int k = k0; k <= k1; ++k) w2t[k] += col[k] * bp[j];
    }
    for (int k = k0; k <= k1; ++k) w2t[k] *= dataset.weight[k] * dataset.weight[k];
  }
#pragma omp parallel for schedule(static) num_threads(threads)
  for (int j = 1; j <= n; ++j) {
    double rough = 0.0;
    for (int s = 1; s <= 5; ++s) {
      int c = roughness.rough_col[j][s];
      if (c != 0) rough += double(roughness.rough_val[j][s]) * bp[c];
    }
    const double* col = &jac_at(jac, 1, j) - 1;
    double jt = 0.0;
    for (int k = 1; k <= m; ++k) jt += col[k] * w2t[k];
    out[j] = scale[j] * (alpha * rough + jt);
  }
}

// The diagonal scaling of both resolution paths: scale(j) = 1 / sqrt(alpha
// R_jj + sum_k (J_kj w_k)^2), 0 for a column with no weight at all.
static void compute_column_scales(const Mesh& mesh, const Dataset& dataset, double* jac,
                                  const Roughness& roughness,
                                  const InverseTuning& inverse_tuning,
                                  InverseScratch& inverse_scratch, double alpha) {
  auto& scale = inverse_scratch.resolution.scale;
  const int n = mesh.num_params, m = dataset.num_meas;
#pragma omp parallel for schedule(static) num_threads(jacobian_threads(inverse_tuning, (long)n * m))
  for (int j = 1; j <= n; ++j) {
    const double* col = &jac_at(jac, 1, j) - 1;
    double c = double(roughness.rough_val[j][1]) * alpha;
    for (int k = 1; k <= m; ++k) {
      double jw = col[k] * dataset.weight[k];
      c += jw * jw;
    }
    scale[j] = c > 0.0 ? 1.0 / std::sqrt(c) : 0.0;
  }
}

int compute_resolution_diagonal_plain(const Mesh& mesh, const Dataset& dataset, double* jac,
                                      const Roughness& roughness,
                                      const InverseTuning& inverse_tuning,
                                      InverseScratch& inverse_scratch, double alpha,
                                      double* out) {
  const auto& scale = inverse_scratch.resolution.scale;
  auto& g = inverse_scratch.resolution.g;
  auto& r = inverse_scratch.resolution.r;
  auto& p = inverse_scratch.resolution.p;
  auto& q = inverse_scratch.resolution.q;
  auto& y = inverse_scratch.resolution.y;
  auto& w2t = inverse_scratch.resolution.w2t;
  const int n = mesh.num_params, m = dataset.num_meas;
  int failures = 0;

  compute_column_scales(mesh, dataset, jac, roughness, inverse_tuning, inverse_scratch, alpha);

  for (int i = 1; i <= n; ++i) {
    // 1. g = B J^T W^2 J e_i: w2t = W^2 J(:, i), then J^T.
    const double* coli = &jac_at(jac, 1, i) - 1;
    for (int k = 1; k <= m; ++k) w2t[k] = coli[k] * dataset.weight[k] * dataset.weight[k];
    double rho0 = 0.0;
#pragma omp parallel for schedule(static) num_threads(jacobian_threads(inverse_tuning, (long)n * m))
    for (int j = 1; j <= n; ++j) {
      const double* col = &jac_at(jac, 1, j) - 1;
      double s = 0.0;
      for (int k = 1; k <= m; ++k) s += col[k] * w2t[k];
      g[j] = scale[j] * s;
      r[j] = g[j];
      p[j] = g[j];
      y[j] = 0.0;
    }
    for (int j = 1; j <= n; ++j) rho0 += g[j] * g[j];  // serial: a fixed order
    double rho = rho0;
    if (rho0 > 0.0) {
      for (int l = 0;;) {
        multiply_scaled_normal(mesh, dataset, jac, roughness, inverse_tuning, inverse_scratch, alpha, p,
                               q);
        double pq = 0.0;
        for (int j = 1; j <= n; ++j) pq += p[j] * q[j];
        if (!(pq > 0.0)) break;
        double lambda = rho / pq;
        double rho_new = 0.0;
        for (int j = 1; j <= n; ++j) {
          r[j] -= lambda * q[j];  // r -= lambda q
          y[j] += lambda * p[j];  // y += lambda p
          rho_new += r[j] * r[j];
        }
        double rel = std::sqrt(rho_new) / std::sqrt(rho0);
        if (rel <= 1e-4) break;
        double beta = rho_new / rho;
        for (int j = 1; j <= n; ++j) p[j] = r[j] + beta * p[j];
        l += 1;
        if (l >= n) {
          failures += 1;
          break;
        }
        rho = rho_new;
      }
    }
    out[i] = scale[i] * y[i];
  }
  return failures;
}

// The columns through the solver's conjugate-gradient kernel, a block of
// them at a time over shared passes of the Jacobian: the same scaling, the
// same right-hand sides term for term, and the kernel's iteration is the
// loop above operation for operation (R over five slots, no joint term),
// so every value is bit for bit that of the plain loop.
//
// The blocks are independent solves, so they run side by side: teams of
// threads, each taking the next block and solving it in its own storage
// (cg_team_vectors). Which team solves a block changes no operation of it,
// so the values do not depend on the count.
//
// Teams of one thread never wait for one another: a block's passes over
// the Jacobian read it once for all its columns, whoever runs them, so
// many one-thread teams move no more memory per column than one large team
// does, and they skip its three hand-overs per iteration, which on a busy
// machine wait for whichever member the system has descheduled. So every
// team is one thread when the Jacobian (and its row copy) fits in a cache
// shared by the cores (inverse_tuning's resolution_shared_cache_bytes) or
// when there are at least resolution_blocks_per_thread blocks for every
// thread (then the last blocks, run while other teams have finished, are
// a small part of the whole). Otherwise, a few blocks of a large
// Jacobian, a block's passes take the threads the solver's rule gives a
// pass of its size (jacobian_threads, no more than the cores free), and
// the threads left over form further teams.
//
// One-thread teams take every thread even on a busy machine: the system
// shares the cores out among them and the other work, and none of them
// ever waits for another (a run that held them back to the cores it found
// free took three times as long at a load of 30 on the 15 cores).
static int solve_resolution_block(const InverseState& s, double alpha, int i0, int count,
                                  const CgVectors& w, int threads, double* out) {
  const Mesh& mesh = s.mesh;
  const Dataset& dataset = s.dataset;
  double* jac = s.jac;
  const InverseTuning& inverse_tuning = s.inverse_tuning;
  const auto& scale = s.inverse_scratch.resolution.scale;
  const int n = mesh.num_params, m = dataset.num_meas;
  // g = B J^T W^2 J e_i for the columns i0 .. i0 + count - 1; W^2 J e_i is
  // kept in the kernel's reading vectors, which it overwrites only later.
  for (int v = 0; v < count; ++v) {
    const double* coli = &jac_at(jac, 1, i0 + v) - 1;
    double* w2t_v = w.t[v];
    for (int k = 1; k <= m; ++k) w2t_v[k] = coli[k] * dataset.weight[k] * dataset.weight[k];
  }
#pragma omp parallel for schedule(static) num_threads(std::min(threads, jacobian_threads(inverse_tuning, (long)n * m * count)))
  for (int j = 1; j <= n; ++j) {
    const double* col = &jac_at(jac, 1, j) - 1;
    for (int v = 0; v < count; ++v) {
      const double* w2t_v = w.t[v];
      double s = 0.0;
      for (int k = 1; k <= m; ++k) s += col[k] * w2t_v[k];
      w.rhs[v][j] = scale[j] * s;
      w.precond[v][j] = scale[j];
    }
  }
  double alphas[max_trial_block];
  for (int v = 0; v < max_trial_block; ++v) alphas[v] = alpha;
  CgEnd ends[max_trial_block];
  double rel[max_trial_block];
  cg_solve_block(s, alphas, count, 5, false, ends, rel, w, threads);
  int failures = 0;
  for (int v = 0; v < count; ++v) {
    out[i0 + v] = scale[i0 + v] * w.x[v][i0 + v];
    if (ends[v] == cg_limit) failures += 1;
  }
  return failures;
}

static int resolution_by_blocks(const InverseState& s, double alpha, double* out) {
  const Mesh& mesh = s.mesh;
  const Dataset& dataset = s.dataset;
  double* jac = s.jac;
  const Roughness& roughness = s.roughness;
  JacobianRows& jacobian_rows = s.jacobian_rows;
  const CgTeamStorage& cg_team_storage = s.cg_team_storage;
  InverseTuning& inverse_tuning = s.inverse_tuning;
  InverseScratch& inverse_scratch = s.inverse_scratch;
  const int n = mesh.num_params, m = dataset.num_meas;
  compute_column_scales(mesh, dataset, jac, roughness, inverse_tuning, inverse_scratch, alpha);
  copy_jacobian_rows(mesh, dataset, jac, jacobian_rows, inverse_tuning);
  const int num_blocks = (n + max_trial_block - 1) / max_trial_block;
  limit_passes_to_free_cores(inverse_tuning);
  const int all = omp_get_max_threads();
  const bool in_cache = (double)n * (double)m * sizeof(double) <=
                        inverse_tuning.resolution_shared_cache_bytes;
  const bool many_blocks = (long)num_blocks >= (long)inverse_tuning.resolution_blocks_per_thread * all;
  const int per_team = in_cache || many_blocks
                           ? 1
                           : std::min(all, jacobian_threads(inverse_tuning, (long)n * m * max_trial_block));
  int teams = std::min({all / per_team, num_blocks, 1 + cg_team_storage.teams});
  if (teams < 1) teams = 1;
  int failures = 0;
  if (teams == 1) {
    const CgVectors w = cg_main_vectors(inverse_scratch);
    for (int b = 0; b < num_blocks; ++b) {
      const int i0 = 1 + b * max_trial_block;
      failures += solve_resolution_block(s, alpha, i0, std::min(max_trial_block, n - i0 + 1), w,
                                         all, out);
    }
  } else {
#pragma omp parallel num_threads(teams) reduction(+ : failures)
    {
      const int team = omp_get_thread_num();
      const CgVectors w =
          team == 0 ? cg_main_vectors(inverse_scratch) : cg_team_vectors(cg_team_storage, team);
#pragma omp for schedule(dynamic, 1)
      for (int b = 0; b < num_blocks; ++b) {
        const int i0 = 1 + b * max_trial_block;
        failures += solve_resolution_block(s, alpha, i0, std::min(max_trial_block, n - i0 + 1), w,
                                           per_team, out);
      }
    }
  }
  drop_jacobian_rows(jacobian_rows);
  return failures;
}

int compute_resolution_diagonal(const InverseState& s, double alpha, double* out) {
  RunFiles& files = s.files;
  Timers& timers = s.timers;
  console_then_log(files, "");
  console_then_log(files, " Calculating resolution matrix");
  timer(timers, "res0");
  const int failures = resolution_by_blocks(s, alpha, out);
  timer(timers, "res1");
  if (failures != 0) {
    Text t;
    text_clear(t);
    text_add(t, "     WARNING: In resolution matrix calc the solution failed to converge ");
    text_int(t, failures, 5);
    text_add(t, " times");
    log_line(files, t.s);
  }
  return failures;
}
