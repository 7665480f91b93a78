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
// formed: each iteration makes one product J s, one product J^T (W^2 t) and
// one sparse product with the first roughness_width slots of R. J s reads
// a row-wise copy of the Jacobian (jacobian_rows), so that each thread's
// readings are one contiguous stretch of memory; J^T t reads the stored
// columns. Each sum keeps the order of the plain column loops, so the copy
// changes no bit (without it, J s sweeps the columns).
//
// The threads of a solve stay one team from the first iteration to the
// last and hand over at three points of each iteration (see TeamBarrier),
// since a pass over the Jacobian of a field survey takes only about a
// millisecond on all cores.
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

#include <emmintrin.h>

#include <atomic>
#include <cmath>

#include "common/free_cores.h"
#include "common/polite_wait.h"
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
// entries (a quarter of a millisecond of work or more): a pass over fewer
// costs more in waking and gathering the threads than it saves. And no
// pass takes more threads than the cores other work leaves free
// (pass_core_limit, measured before each solve; both are inverse_tuning's):
// on a busy machine every
// pass waits for its slowest thread, which the system may have
// descheduled for a few milliseconds. (Before that limit the rule had to
// be four times coarser, two million entries, to keep the bundled demo with
// every core busy from running six times slower than on one thread, and
// so left a survey of 784 readings and 1180 parameters on two threads of
// an idle machine, three times slower than this rule.)
void limit_passes_to_free_cores(InverseTuning& inverse_tuning) {
  inverse_tuning.pass_core_limit = inverse_tuning.passes_follow_free_cores ? free_cores_now() : 0;
}

int jacobian_threads(const InverseTuning& inverse_tuning, long work) {
  const int pass_core_limit = inverse_tuning.pass_core_limit;
  long t = omp_get_max_threads();
  if (pass_core_limit > 0 && t > pass_core_limit) t = pass_core_limit;
  const long cg_entries_per_thread = inverse_tuning.cg_entries_per_thread;
  const long per = cg_entries_per_thread > 0 ? cg_entries_per_thread : 1;
  if (t > work / per) t = work / per;
  return t < 1 ? 1 : (int)t;
}

// The kernel's work vectors (rho, dir, prod, scaled, t) and the right-hand
// side's pieces live in inverse_scratch.

CgVectors cg_team_vectors(const CgTeamStorage& cg_team_storage, int team) {
  const long ps = cg_team_storage.param_stride, ms = cg_team_storage.meas_stride;
  double* base = cg_team_storage.values + (size_t)(team - 1) * (size_t)(7 * max_trial_block * ps + max_trial_block * ms);
  CgVectors w;
  double** param_vectors[7] = {w.precond, w.rhs, w.x, w.rho, w.dir, w.prod, w.scaled};
  for (double** vectors : param_vectors)
    for (int v = 0; v < max_trial_block; ++v, base += ps) vectors[v] = base;
  for (int v = 0; v < max_trial_block; ++v, base += ms) w.t[v] = base;
  return w;
}

CgVectors cg_main_vectors(InverseScratch& inverse_scratch) {
  auto& cg_work = inverse_scratch.cg_work;
  auto& rho = inverse_scratch.rho;
  auto& dir = inverse_scratch.dir;
  auto& prod = inverse_scratch.prod;
  auto& scaled = inverse_scratch.scaled;
  auto& t = inverse_scratch.t;
  CgVectors w;
  for (int v = 0; v < max_trial_block; ++v) {
    w.precond[v] = cg_work.precond[v];
    w.rhs[v] = cg_work.rhs[v];
    w.x[v] = cg_work.x[v];
    w.rho[v] = rho[v];
    w.dir[v] = dir[v];
    w.prod[v] = prod[v];
    w.scaled[v] = scaled[v];
    w.t[v] = t[v];
  }
  return w;
}

// tv[i] += J(i, j0 + q) sv[q] for q = 0..nj-1 in turn (nj <= 4), readings
// i0..i1, skipping columns whose sv[q] is 0. Four columns in one sweep load
// and store tv once instead of four times; every tv[i] still gets its
// terms one by one in column order, so the bits are those of the plain
// column-by-column sweep (add_column_products_plain).
void add_column_products(double* jac, double* tv, int i0, int i1, int j0, int nj,
                         const double* sv) {
  if (nj == 4 && sv[0] != 0.0 && sv[1] != 0.0 && sv[2] != 0.0 && sv[3] != 0.0) {
    const double* c0 = &jac_at(jac, 1, j0) - 1;
    const double* c1 = &jac_at(jac, 1, j0 + 1) - 1;
    const double* c2 = &jac_at(jac, 1, j0 + 2) - 1;
    const double* c3 = &jac_at(jac, 1, j0 + 3) - 1;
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
  add_column_products_plain(jac, tv, i0, i1, j0, nj, sv);
}

void add_column_products_plain(double* jac, double* tv, int i0, int i1, int j0, int nj,
                               const double* sv) {
  for (int q = 0; q < nj; ++q) {
    const double s = sv[q];
    if (s == 0.0) continue;
    const double* col = &jac_at(jac, 1, j0 + q) - 1;
    for (int i = i0; i <= i1; ++i) tv[i] += col[i] * s;
  }
}

// out[q] = sum over readings i = 1..m of J(i, j0 + q) tv[i], q < nj <= 4,
// each sum from 0 in reading order.
void transpose_products(double* jac, const double* tv, int m, int j0, int nj, double* out) {
  if (nj == 4) {
    double sums[max_trial_block][4];
    transpose_block(jac, &tv, m, j0, 4, 1, sums);
    for (int q = 0; q < 4; ++q) out[q] = sums[0][q];
    return;
  }
  for (int q = 0; q < nj; ++q) out[q] = transpose_product_plain(jac, tv, m, j0 + q);
}

// The plain form: one column's sum, term by term in reading order.
double transpose_product_plain(double* jac, const double* tv, int m, int j) {
  const double* col = &jac_at(jac, 1, j) - 1;
  double s = 0.0;
  for (int i = 1; i <= m; ++i) s += col[i] * tv[i];
  return s;
}

// The kernel of both products of the solver: x[q][v] = sum over k =
// k0..k1 of st[q][k] f[v][k], for NS = 2 or 4 streams st (rows of the
// copy for J s, Jacobian columns for J^T t) and NV factor vectors f, each
// stream read once for every vector. Two streams share the lanes of one
// SSE2 register; each lane's sum starts from 0 and adds its terms one by
// one in k order, as the plain loops do.
template <int NV, int NS>
static void lane_sums(const double* const* st, int k0, int k1, const double* const* f,
                      double (*x)[max_trial_block]) {
  constexpr int NP = NS / 2;  // stream pairs
  __m128d acc[NP][NV];
  for (int p = 0; p < NP; ++p)
    for (int v = 0; v < NV; ++v) acc[p][v] = _mm_setzero_pd();
  int k = k0;
  for (; k + 1 <= k1; k += 2) {
    __m128d lo[NP], hi[NP];
    for (int p = 0; p < NP; ++p) {
      const __m128d a = _mm_loadu_pd(st[2 * p] + k), b = _mm_loadu_pd(st[2 * p + 1] + k);
      lo[p] = _mm_unpacklo_pd(a, b);  // (stream 2p, stream 2p+1) at k
      hi[p] = _mm_unpackhi_pd(a, b);  // the same at k + 1
    }
    for (int v = 0; v < NV; ++v) {
      const __m128d f0 = _mm_set1_pd(f[v][k]), f1 = _mm_set1_pd(f[v][k + 1]);
      for (int p = 0; p < NP; ++p) acc[p][v] = _mm_add_pd(acc[p][v], _mm_mul_pd(lo[p], f0));
      for (int p = 0; p < NP; ++p) acc[p][v] = _mm_add_pd(acc[p][v], _mm_mul_pd(hi[p], f1));
    }
  }
  if (k == k1) {
    __m128d lo[NP];
    for (int p = 0; p < NP; ++p) lo[p] = _mm_set_pd(st[2 * p + 1][k], st[2 * p][k]);
    for (int v = 0; v < NV; ++v) {
      const __m128d f0 = _mm_set1_pd(f[v][k]);
      for (int p = 0; p < NP; ++p) acc[p][v] = _mm_add_pd(acc[p][v], _mm_mul_pd(lo[p], f0));
    }
  }
  for (int p = 0; p < NP; ++p)
    for (int v = 0; v < NV; ++v) {
      x[2 * p][v] = _mm_cvtsd_f64(acc[p][v]);
      x[2 * p + 1][v] = _mm_cvtsd_f64(_mm_unpackhi_pd(acc[p][v], acc[p][v]));
    }
}

// The row form of J s: a thread's readings are one stretch of the copy,
// two or four rows at a time (four when there are at most three vectors,
// so that enough independent sums are in flight), the sums over the
// columns in column order.
template <int NV, int NR>
static void row_products_of(const JacobianRows& jacobian_rows, int i0, int i1,
                            const double* const* sv, double* const* out) {
  const int n = jacobian_rows.num_params;
  const double* values = jacobian_rows.values;
  const double* s0[max_trial_block];  // sv[v] from index 0
  for (int v = 0; v < NV; ++v) s0[v] = sv[v] + 1;
  for (int i = i0; i <= i1; i += NR) {
    const double* r[NR];
    for (int q = 0; q < NR; ++q) {  // past i1 the last row again, its sums unused
      const int row = i + q <= i1 ? i + q : i1;
      r[q] = values + (size_t)(row - 1) * n;
    }
    double x[NR][max_trial_block];
    lane_sums<NV, NR>(r, 0, n - 1, s0, x);
    for (int q = 0; q < NR && i + q <= i1; ++q)
      for (int v = 0; v < NV; ++v) out[v][i + q] = x[q][v];
  }
}

void row_products(const JacobianRows& jacobian_rows, int i0, int i1, int nv,
                  const double* const* sv, double* const* out) {
  switch (nv) {
    case 1: row_products_of<1, 4>(jacobian_rows, i0, i1, sv, out); break;
    case 2: row_products_of<2, 4>(jacobian_rows, i0, i1, sv, out); break;
    case 3: row_products_of<3, 4>(jacobian_rows, i0, i1, sv, out); break;
    case 4: row_products_of<4, 2>(jacobian_rows, i0, i1, sv, out); break;
    case 5: row_products_of<5, 2>(jacobian_rows, i0, i1, sv, out); break;
    case 6: row_products_of<6, 2>(jacobian_rows, i0, i1, sv, out); break;
    case 7: row_products_of<7, 2>(jacobian_rows, i0, i1, sv, out); break;
    default: row_products_of<8, 2>(jacobian_rows, i0, i1, sv, out); break;
  }
}

// J^T t for a group of NC = 2 or 4 columns and NV vectors: the columns
// read once for every vector, each sum over the readings in reading order.
template <int NV, int NC>
static void transpose_sums(double* jac, const double* const* tv, int m, int j0,
                           double (*out)[4]) {
  const double* c[NC];
  for (int q = 0; q < NC; ++q) c[q] = &jac_at(jac, 1, j0 + q) - 1;  // c[q][i] = J(i, j0 + q)
  double x[NC][max_trial_block];
  lane_sums<NV, NC>(c, 1, m, tv, x);
  for (int q = 0; q < NC; ++q)
    for (int v = 0; v < NV; ++v) out[v][q] = x[q][v];
}

void transpose_block(double* jac, const double* const* tv, int m, int j0, int nc, int nv,
                     double (*out)[4]) {
  if (nc == 4) {
    switch (nv) {
      case 1: transpose_sums<1, 4>(jac, tv, m, j0, out); return;
      case 2: transpose_sums<2, 4>(jac, tv, m, j0, out); return;
      case 3: transpose_sums<3, 4>(jac, tv, m, j0, out); return;
      default: break;  // more vectors: two halves of two columns
    }
    double half[max_trial_block][4];
    transpose_block(jac, tv, m, j0, 2, nv, out);
    transpose_block(jac, tv, m, j0 + 2, 2, nv, half);
    for (int v = 0; v < nv; ++v) {
      out[v][2] = half[v][0];
      out[v][3] = half[v][1];
    }
    return;
  }
  switch (nv) {
    case 1: transpose_sums<1, 2>(jac, tv, m, j0, out); break;
    case 2: transpose_sums<2, 2>(jac, tv, m, j0, out); break;
    case 3: transpose_sums<3, 2>(jac, tv, m, j0, out); break;
    case 4: transpose_sums<4, 2>(jac, tv, m, j0, out); break;
    case 5: transpose_sums<5, 2>(jac, tv, m, j0, out); break;
    case 6: transpose_sums<6, 2>(jac, tv, m, j0, out); break;
    case 7: transpose_sums<7, 2>(jac, tv, m, j0, out); break;
    default: transpose_sums<8, 2>(jac, tv, m, j0, out); break;
  }
}

void copy_jacobian_rows(const Mesh& mesh, const Dataset& dataset, double* jac,
                        JacobianRows& jacobian_rows, const InverseTuning& inverse_tuning) {
  const int n = mesh.num_params, m = dataset.num_meas;
  jacobian_rows.ready = false;
  if (!inverse_tuning.cg_row_copy_allowed || !jacobian_rows.values || n < 1 || m < 1) return;
  if ((double)n * (double)m * sizeof(double) > jacobian_rows.budget_bytes) return;
  double* values = jacobian_rows.values;
  // Tiles of 16 x 16 entries: both layouts are read and written a cache
  // line at a time.
  const int tiles = (m + 15) / 16;
#pragma omp parallel for schedule(static) num_threads(jacobian_threads(inverse_tuning, (long)n * m))
  for (int b = 0; b < tiles; ++b) {
    const int i0 = 1 + 16 * b, i1 = i0 + 15 < m ? i0 + 15 : m;
    for (int j0 = 1; j0 <= n; j0 += 16) {
      const int j1 = j0 + 15 < n ? j0 + 15 : n;
      for (int i = i0; i <= i1; ++i) {
        double* row = values + (size_t)(i - 1) * n - 1;  // row[j] = J(i, j)
        for (int j = j0; j <= j1; ++j) row[j] = jac_at(jac, i, j);
      }
    }
  }
  jacobian_rows.num_meas = m;
  jacobian_rows.num_params = n;
  jacobian_rows.ready = true;
}

void drop_jacobian_rows(JacobianRows& jacobian_rows) { jacobian_rows.ready = false; }

// R v at parameter j over the first `slots` slots (slot 1 the diagonal).
static double roughness_row(const Roughness& roughness, const double* v, int j, int slots) {
  double s = double(roughness.rough_val[j][1]) * v[j];
  for (int k = 2; k <= slots; ++k) {
    int c = roughness.rough_col[j][k];
    if (c != 0) s += double(roughness.rough_val[j][k]) * v[c];
  }
  return s;
}

// out = R v over the first `slots` slots of each row.
static void multiply_roughness(const Mesh& mesh, const Roughness& roughness, const double* v,
                               double* out, int slots) {
  for (int j = 1; j <= mesh.num_params; ++j) out[j] = roughness_row(roughness, v, j, slots);
}

// A barrier of the solver's team. A CG iteration has three hand-overs
// (t complete, prod complete, the steps taken), each a fraction of a
// millisecond apart; a runtime barrier under the passive wait policy puts
// every early thread to sleep and costs a wake-up of each (some hundred
// microseconds on a virtual machine), so the team waits here instead, as
// the factorisation's row hand-over does (pause_between_polls: a few short
// pauses, then a yield of the core at every poll, then sleeps), so that a
// long wait holds no core.
struct TeamBarrier {
  std::atomic<int> arrived{0};
  std::atomic<int> generation{0};
  int size = 1;
};

static void team_wait(TeamBarrier& b) {
  if (b.size == 1) return;
  const int gen = b.generation.load(std::memory_order_acquire);
  if (b.arrived.fetch_add(1, std::memory_order_acq_rel) == b.size - 1) {
    b.arrived.store(0, std::memory_order_relaxed);
    b.generation.fetch_add(1, std::memory_order_release);
    return;
  }
  int polls = 0;
  while (b.generation.load(std::memory_order_acquire) == gen) pause_between_polls(++polls);
}

// One CG iteration of the block, run by every thread of the team (thread
// tid of nt) for the vectors active[0..na-1]: prod[v] = D A D dir[v] (see
// the file comment) in two passes over the Jacobian that serve all the
// vectors (each row for J s, each column for J^T t, read from memory once
// and applied to every vector while it is in the cache), then every
// vector's step. For each vector the sums are those of its solve on its
// own, term for term in the same order; the steps' dot products over the
// parameters stay serial, in parameter order, one vector per thread.
struct BlockState {
  const double* alpha;
  int slots;
  bool joint;
  int n, m, limit;
  int stall_window;
  double rr[max_trial_block], norm0[max_trial_block];
  double lowest_rel[max_trial_block];
  int lowest_at[max_trial_block];
  double joint_share[max_trial_block];
  bool zero_factor[max_trial_block];  // scaled[v] has an entry 0
  bool stays[max_trial_block];        // vector v goes on after this iteration
  CgEnd* ends;
  double* rel_residual;
  CgVectors w;  // where this solve's vectors live
  TeamBarrier barrier;
};

// scaled[v] = D dir[v], noting whether an entry is 0.
static void scale_direction(BlockState& st, int v) {
  bool zero = false;
  for (int j = 1; j <= st.n; ++j) {
    const double x = st.w.precond[v][j] * st.w.dir[v][j];
    st.w.scaled[v][j] = x;
    zero = zero || x == 0.0;
  }
  st.zero_factor[v] = zero;
}

static void block_iteration(const Dataset& dataset, double* jac, const Roughness& roughness,
                            const JacobianRows& jacobian_rows, BlockState& st, int k,
                            const int* active, int na, int tid, int nt) {
  const int n = st.n, m = st.m;
  double* sv[max_trial_block] = {};
  double* tv[max_trial_block] = {};
  // The row form adds every term; the column sweeps skip a column whose
  // factor s_j is 0. They agree, bit for bit, when no s_j is 0.
  bool zero_factor = false;
  for (int a = 0; a < na; ++a) {
    sv[a] = st.w.scaled[active[a]];
    tv[a] = st.w.t[active[a]];
    zero_factor = zero_factor || st.zero_factor[active[a]];
  }
  // t = J s, then W^2 t: each thread a range of readings, every sum over
  // the columns in order.
  const int i0 = 1 + (int)((long)m * tid / nt), i1 = (int)((long)m * (tid + 1) / nt);
  if (jacobian_rows.ready && !zero_factor) {
    row_products(jacobian_rows, i0, i1, na, sv, tv);
  } else {
    for (int a = 0; a < na; ++a)
      for (int i = i0; i <= i1; ++i) tv[a][i] = 0.0;
    for (int j = 1; j <= n; j += 4) {
      const int nj = n - j + 1 < 4 ? n - j + 1 : 4;
      for (int a = 0; a < na; ++a) add_column_products(jac, tv[a], i0, i1, j, nj, &sv[a][j]);
    }
  }
  for (int a = 0; a < na; ++a)
    for (int i = i0; i <= i1; ++i) tv[a][i] *= dataset.weight[i] * dataset.weight[i];
  team_wait(st.barrier);

  // (J^T W^2 t)_j and R s, four columns at a time, the columns read once
  // for every vector (transpose_block; a last group of fewer than four
  // takes the one-vector form). Each sum starts from 0 and adds its terms
  // in reading order, so it is bit for bit the sum of one column alone
  // (transpose_product_plain, the tests' oracle).
  const int num_groups = (n + 3) / 4;
  const int g0 = (int)((long)num_groups * tid / nt), g1 = (int)((long)num_groups * (tid + 1) / nt);
  for (int g = g0; g < g1; ++g) {
    const int j0 = 1 + 4 * g;
    const int nj = n - j0 + 1 < 4 ? n - j0 + 1 : 4;
    double sums[max_trial_block][4];
    if (nj == 4) {
      transpose_block(jac, tv, m, j0, 4, na, sums);
    } else {
      for (int a = 0; a < na; ++a) transpose_products(jac, tv[a], m, j0, nj, sums[a]);
    }
    for (int a = 0; a < na; ++a) {
      const int v = active[a];
      for (int q = 0; q < nj; ++q) {
        const int j = j0 + q;
        const double r = roughness_row(roughness, sv[a], j, st.slots);
        // (Without the joint term u is R s alone: the sign of a zero u
        // never reaches the result, since s is never -0.)
        double u = st.joint ? r + st.joint_share[v] * sv[a][j] : r;
        st.w.prod[v][j] = st.w.precond[v][j] * (st.alpha[v] * u + sums[a][q]);
      }
    }
  }
  team_wait(st.barrier);

  // The steps, vector a by thread a mod nt.
  for (int a = tid; a < na; a += nt) {
    const int v = active[a];
    st.stays[v] = false;
    double* xv = st.w.x[v];
    double* rv = st.w.rho[v];
    double* pv_dir = st.w.dir[v];
    const double* qv = st.w.prod[v];
    double pv = 0.0;
    for (int j = 1; j <= n; ++j) pv += pv_dir[j] * qv[j];
    if (!(pv > 0.0)) {  // no further descent possible (exact solution reached)
      st.ends[v] = cg_no_descent;
      st.rel_residual[v] = std::sqrt(st.rr[v]) / st.norm0[v];
      continue;
    }
    double step = st.rr[v] / pv;
    double rr_new = 0.0;
    for (int j = 1; j <= n; ++j) {
      xv[j] += step * pv_dir[j];  // x += step p
      rv[j] -= step * qv[j];      // rho -= step v
      rr_new += rv[j] * rv[j];
    }
    double rel = std::sqrt(rr_new) / st.norm0[v];
    st.rel_residual[v] = rel;
    if (rel <= cg_tolerance) {
      st.ends[v] = cg_converged;
      continue;
    }
    double beta = rr_new / st.rr[v];
    for (int j = 1; j <= n; ++j) pv_dir[j] = rv[j] + beta * pv_dir[j];
    st.rr[v] = rr_new;
    if (k >= st.limit) {
      st.ends[v] = cg_limit;
      continue;
    }
    if (st.stall_window > 0) {
      if (rel < 0.9 * st.lowest_rel[v]) {
        st.lowest_rel[v] = rel;
        st.lowest_at[v] = k;
      } else if (k - st.lowest_at[v] >= st.stall_window) {
        st.ends[v] = cg_limit;
        continue;
      }
    }
    scale_direction(st, v);
    st.stays[v] = true;
  }
  team_wait(st.barrier);
}

void cg_solve_block(const InverseState& s, const double* alphas, int count, int slots,
                    bool joint, CgEnd* ends, double* rel_residual) {
  cg_solve_block(s, alphas, count, slots, joint, ends, rel_residual,
                 cg_main_vectors(s.inverse_scratch), omp_get_max_threads());
}

void cg_solve_block(const InverseState& s, const double* alphas, int count, int slots,
                    bool joint, CgEnd* ends, double* rel_residual, const CgVectors& w,
                    int max_threads) {
  const RunSettings& settings = s.settings;
  const Mesh& mesh = s.mesh;
  const Dataset& dataset = s.dataset;
  double* jac = s.jac;
  const Roughness& roughness = s.roughness;
  const JacobianRows& jacobian_rows = s.jacobian_rows;
  const InverseTuning& inverse_tuning = s.inverse_tuning;
  const int n = mesh.num_params;
  BlockState st;
  st.w = w;
  st.alpha = alphas;
  st.slots = slots;
  st.joint = joint;
  st.n = n;
  st.m = dataset.num_meas;
  st.limit = cg_iteration_limit(n);
  st.stall_window = inverse_tuning.stall_window;
  st.ends = ends;
  st.rel_residual = rel_residual;
  for (int v = 0; v < count; ++v) {
    double sum = 0.0;
    const double* b = w.rhs[v];
    for (int j = 1; j <= n; ++j) {
      w.x[v][j] = 0.0;
      w.rho[v][j] = b[j];
      w.dir[v][j] = b[j];
      sum += b[j] * b[j];
    }
    st.rr[v] = sum;
    st.norm0[v] = std::sqrt(sum);
    st.lowest_rel[v] = 1.0;
    st.lowest_at[v] = 0;
    st.joint_share[v] = joint ? settings.alpha_s / alphas[v] : 0.0;
  }
  // Every vector on its own course; a vector leaves the block as soon as it
  // converges, reaches the limit or can descend no further.
  int active[max_trial_block], na = 0;
  for (int v = 0; v < count; ++v) {
    rel_residual[v] = 0.0;
    if (st.limit < 1) {
      ends[v] = cg_limit;
    } else if (st.norm0[v] > 0.0) {
      active[na++] = v;
      scale_direction(st, v);
    } else {
      ends[v] = cg_zero_rhs;
    }
  }
  if (na == 0) return;
  // One team for the whole solve: each thread keeps its own copy of the
  // active list, which every thread updates alike after each iteration.
  int threads = jacobian_threads(inverse_tuning, (long)n * st.m * na);
  if (threads > max_threads) threads = max_threads < 1 ? 1 : max_threads;
  st.barrier.arrived.store(0);
  st.barrier.generation.store(0);
#pragma omp parallel num_threads(threads)
  {
    const int nt = omp_get_num_threads(), tid = omp_get_thread_num();
#pragma omp single
    st.barrier.size = nt;  // (the single's own barrier publishes it)
    int own[max_trial_block], num = na;
    for (int a = 0; a < na; ++a) own[a] = active[a];
    for (int k = 1; num > 0; ++k) {
      block_iteration(dataset, jac, roughness, jacobian_rows, st, k, own, num, tid, nt);
      int still = 0;
      for (int a = 0; a < num; ++a)
        if (st.stays[own[a]]) own[still++] = own[a];
      num = still;
    }
  }
}

void solve_inverse_trials(const InverseState& s, const double* alphas, int count,
                          double* const* updates, SolveResult* results) {
  const RunSettings& settings = s.settings;
  const Mesh& mesh = s.mesh;
  const ModelVectors& models = s.models;
  const Dataset& dataset = s.dataset;
  double* jac = s.jac;
  const Roughness& roughness = s.roughness;
  JacobianRows& jacobian_rows = s.jacobian_rows;
  InverseTuning& inverse_tuning = s.inverse_tuning;
  auto& cg_work = s.inverse_scratch.cg_work;
  auto& rough_prod = s.inverse_scratch.rough_prod;
  auto& diff = s.inverse_scratch.diff;
  auto& regularisation = s.inverse_scratch.regularisation;
  auto& jr = s.inverse_scratch.jr;
  auto& weight_sq = s.inverse_scratch.weight_sq;
  const int n = mesh.num_params, m = dataset.num_meas;
  limit_passes_to_free_cores(inverse_tuning);
  const double* model = models.iteration_model;
  const double* m0 = models.start_model;

  // 1. Regularisation vector g = R (m - m_ref) (+ (alpha_s / alpha)(m - m0)).
  bool about_start = settings.joint || settings.difference;
  bool about_self = !about_start && !settings.regularised;  // Marquardt, normal mode
  for (int j = 1; j <= n; ++j)
    diff[j] = about_start ? model[j] - m0[j] : about_self ? 0.0 : model[j];
  multiply_roughness(mesh, roughness, diff, regularisation, settings.roughness_width);
  for (int v = 0; v < count; ++v)
    for (int j = 1; j <= n; ++j) {
      rough_prod[v][j] = regularisation[j];
      if (settings.joint) rough_prod[v][j] += settings.alpha_s / alphas[v] * diff[j];
    }

  // 2. Scaling and scaled right-hand side b = D (J^T W^2 r - alpha g),
  // one pass over the Jacobian for every alpha of the block.
  for (int i = 1; i <= m; ++i) weight_sq[i] = dataset.weight[i] * dataset.weight[i];
#pragma omp parallel for schedule(static) num_threads(jacobian_threads(inverse_tuning, (long)n * m))
  for (int j = 1; j <= n; ++j) {
    const double* col = &jac_at(jac, 1, j) - 1;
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
  copy_jacobian_rows(mesh, dataset, jac, jacobian_rows, inverse_tuning);
  cg_solve_block(s, alphas, count, settings.roughness_width, settings.joint, ends, rel);
  drop_jacobian_rows(jacobian_rows);
  for (int v = 0; v < count; ++v) {
    const bool short_of_it = ends[v] == cg_limit || ends[v] == cg_no_descent;
    results[v] = SolveResult{short_of_it, short_of_it ? rel[v] : 0.0};
  }

  // 4. Unscaling.
  for (int v = 0; v < count; ++v)
    for (int j = 1; j <= n; ++j) updates[v][j] = cg_work.precond[v][j] * cg_work.x[v][j];
}

SolveResult solve_inverse(const InverseState& s, double alpha) {
  Timers& timers = s.timers;
  ModelVectors& models = s.models;
  timer(timers, "sol0");
  double* update = models.model_update;
  SolveResult result;
  solve_inverse_trials(s, &alpha, 1, &update, &result);
  timer(timers, "sol1");
  return result;
}
