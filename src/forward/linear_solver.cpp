// The linear solver (forward/linear_solver.h): assembly of the profile
// system, its Cholesky factor and the blocked substitutions. The same
// factor and the same substitutions as the plain loops of
// profile_solver.cpp, bit for bit, reorganised for speed.
//
// Every entry of the factor and of every solution sees exactly the
// operations of the plain loops, in the same order (the build uses no
// floating-point contraction, so a*b - c is always a rounded product and a
// rounded difference). What changes is only which independent operations
// run side by side:
//
// - factor_system_slot: rows are taken in blocks (of 8, or 4 with threads); the dot
//   products of a block's rows with one earlier row are independent, so they
//   are interleaved (eight dependency chains instead of one). The threads take
//   the blocks in increasing order from one shared counter, and a block waits
//   for each earlier row it needs (a wavefront): a row is needed only once it is complete, and rows
//   complete in increasing order, so one counter of finished rows suffices.
//   The sums of a block's own triangle (its diagonals and the entries
//   between its rows) take their terms from the columns left of the block
//   as those columns are formed, so once the previous row is published only
//   the few terms inside the block remain: the wait from row to row covers
//   a handful of operations, not a full row's dot product.
//
// - solve_system_block: up to fast_block_rhs right-hand sides are
//   substituted together. Each row of L is read once per block and applied
//   to all of them; the solutions live in a small window of the most recent
//   rows (the widest row of the profile plus one), interleaved by
//   right-hand side so the innermost loop runs over contiguous memory. The
//   columns themselves stay in their column-major home.
//
// Storage as in profile_solver.cpp: positions 1-based, entry (i, j) at
// diag_ptr(i) - (i - j), row i stored from its first column f(i).
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <thread>

#include "common/run_settings.h"
#include "forward/forward.h"
#include "forward/linear_solver.h"
#include "mesh/mesh.h"

namespace {


inline int first_column(const int* dp, int i) { return i == 1 ? 1 : i - (dp[i] - dp[i - 1]) + 1; }

// Waits until rows 1..row of the factor are complete, or a pivot failed.
// Returns false on failure. A hand-over normally takes a fraction of a
// microsecond, so the wait first polls a few times; then it yields the core
// at every poll (on a busy machine the owner of the row may be waiting for
// this very core), and a wait that lasts past a few thousand yields (the
// owner descheduled for a while) sleeps between polls so that it holds no
// core at all.
inline bool wait_for_row(const std::atomic<int>& done, const std::atomic<int>& failed, int row,
                         int& known) {
  if (row <= known) return true;
  int polls = 0;
  for (;;) {
    known = done.load(std::memory_order_acquire);
    if (row <= known) return true;
    if (failed.load(std::memory_order_relaxed)) return false;
    ++polls;
    if (polls <= 16) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    } else if (polls <= 4096) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  }
}

// L(i, j) for one row i and one earlier complete row j:
// t = A(i,j) - sum L(i,c) L(j,c), c = max(f(i), f(j)) .. j-1 ascending.
inline void factor_entry(double* a, const int* dp, int i, int fi, int j, int fj) {
  const int row_i = dp[i] - i, row_j = dp[j] - j;
  const int c0 = fi > fj ? fi : fj;
  double t = a[row_i + j];
  for (int c = c0; c < j; ++c) t -= a[row_i + c] * a[row_j + c];
  a[row_i + j] = t / a[dp[j]];
}

// Block of rows i0..i0+nb-1 (nb <= K). Returns false when a pivot is not
// positive (or another thread found one).
template <int K>
bool factor_block(double* a, const int* dp, int i0, int nb, std::atomic<int>& done,
                  std::atomic<int>& failed) {
  int fr[K], rb[K];
  int jmin = i0;
  for (int r = 0; r < nb; ++r) {
    fr[r] = first_column(dp, i0 + r);
    rb[r] = dp[i0 + r] - (i0 + r);  // a[rb + c] = L(i0+r, c)
    if (fr[r] < jmin) jmin = fr[r];
  }
  // Sums of the block's own triangle, each begun with its term A and carried
  // along with the columns left of the block: pre[r][q] for row r with row
  // q < r, pre[r][r] for the diagonal of row r. Column c is added as soon as
  // it is complete for every row of the block, so each sum still takes its
  // terms c in increasing order and the triangle itself (below, once the
  // previous row is published) only adds the terms c >= i0. That keeps the
  // row-to-row hand-over short: the long sums are done before it.
  double pre[K][K];
  for (int r = 0; r < nb; ++r)
    for (int q = 0; q <= r; ++q) pre[r][q] = fr[r] <= i0 + q ? a[rb[r] + i0 + q] : 0.0;
  auto add_column = [&](int c) {
    for (int r = 0; r < nb; ++r) {
      if (fr[r] > c) continue;
      const double lr = a[rb[r] + c];
      for (int q = 0; q < r; ++q)
        if (fr[q] <= c && fr[r] <= i0 + q) pre[r][q] -= lr * a[rb[q] + c];
      pre[r][r] -= lr * lr;
    }
  };
  int known = 0;
  // Columns left of the block: rows j < i0, each needed once complete.
  for (int j = jmin; j < i0; ++j) {
    if (!wait_for_row(done, failed, j, known)) return false;
    const int fj = first_column(dp, j);
    const int row_j = dp[j] - j;
    const double ljj = a[dp[j]];
    bool all = nb == K;
    for (int r = 0; r < nb && all; ++r) all = fr[r] <= j;
    if (all) {
      // K independent chains. Each row first runs its own leading terms
      // alone up to the common start, then all go on together, so every
      // row still sums c in increasing order.
      int cc = 0;
      double t[K];
#pragma GCC unroll 8
      for (int r = 0; r < K; ++r) {
        const int c0 = fr[r] > fj ? fr[r] : fj;
        if (c0 > cc) cc = c0;
      }
#pragma GCC unroll 8
      for (int r = 0; r < K; ++r) {
        t[r] = a[rb[r] + j];
        for (int c = fr[r] > fj ? fr[r] : fj; c < cc; ++c) t[r] -= a[rb[r] + c] * a[row_j + c];
      }
      const double* l[K];
#pragma GCC unroll 8
      for (int r = 0; r < K; ++r) l[r] = a + rb[r];
      const double* lj = a + row_j;
      for (int c = cc; c < j; ++c) {
        const double v = lj[c];
#pragma GCC unroll 8
        for (int r = 0; r < K; ++r) t[r] -= l[r][c] * v;
      }
      double v[K];
#pragma GCC unroll 8
      for (int r = 0; r < K; ++r) {
        v[r] = t[r] / ljj;
        a[rb[r] + j] = v[r];
      }
      // Every row of the block starts at or before j here, so column j
      // enters every sum of the triangle.
#pragma GCC unroll 8
      for (int r = 0; r < K; ++r) {
#pragma GCC unroll 8
        for (int q = 0; q < r; ++q) pre[r][q] -= v[r] * v[q];
        pre[r][r] -= v[r] * v[r];
      }
    } else {
      for (int r = 0; r < nb; ++r)
        if (fr[r] <= j) factor_entry(a, dp, i0 + r, fr[r], j, fj);
      add_column(j);
    }
  }
  // The triangle inside the block, column by column: row j's diagonal, then
  // the entries (i, j) of the block's later rows. Row j is complete with its
  // diagonal and is published at once, so the next block can go on. Rows
  // are published in order: a block that needed no earlier row may get here
  // before its predecessor is done, and the counter must never claim a row
  // early.
  if (!wait_for_row(done, failed, i0 - 1, known)) return false;
  for (int q = 0; q < nb; ++q) {
    const int j = i0 + q;
    double d = pre[q][q];
    for (int c = std::max(fr[q], i0); c < j; ++c) d -= a[rb[q] + c] * a[rb[q] + c];
    if (!(d > 0.0 && d <= DBL_MAX)) {
      failed.store(1, std::memory_order_relaxed);
      return false;
    }
    const double ljj = std::sqrt(d);
    a[dp[j]] = ljj;
    done.store(j, std::memory_order_release);
    for (int r = q + 1; r < nb; ++r) {
      if (fr[r] > j) continue;
      double t = pre[r][q];
      for (int c = std::max(std::max(fr[r], fr[q]), i0); c < j; ++c)
        t -= a[rb[r] + c] * a[rb[q] + c];
      a[rb[r] + j] = t / ljj;
    }
  }
  return true;
}

// Two lanes of doubles: each lane is an ordinary IEEE double, and with no
// contraction a lane of l * w - t is exactly the scalar product and
// difference of the plain loops.
typedef double lanes2 __attribute__((vector_size(16)));

// Substitutions for up to 2P right-hand sides; cols[r][1..n] column-major,
// r < nr. The window keeps 2P lanes per row; lanes r >= nr hold zeros and
// are never written back.
template <int P>
void solve_block(const double* a, double* const* cols, int nr, int first_row, double* win_raw) {
  constexpr int R = 2 * P;
  const int* dp = mesh.diag_ptr;
  const int n = mesh.numnp;
  int width = 1;  // rows a step can reach: the widest row plus one
  for (int i = 2; i <= n; ++i)
    if (dp[i] - dp[i - 1] > width) width = dp[i] - dp[i - 1];
  // Row c in slot c mod width, its R lanes at win[slot * P .. + P - 1].
  lanes2* win = reinterpret_cast<lanes2*>(win_raw);
  auto slot = [width](int c) { return c % width; };
  auto load_row = [&](int c, lanes2* out) {
    double v[R];
    for (int r = 0; r < R; ++r) v[r] = r < nr ? cols[r][c] : 0.0;
    for (int p = 0; p < P; ++p) out[p] = lanes2{v[2 * p], v[2 * p + 1]};
  };
  auto store_row = [&](int c, const lanes2* in) {
    for (int r = 0; r < nr; ++r) cols[r][c] = in[r / 2][r % 2];
  };
  // Rows of L are read once per block, from memory; the backward pass walks
  // them downwards, which the hardware does not prefetch on its own.
  auto prefetch_row = [&](int c) {
    if (c < 2 || c > n) return;
    const char* lo = reinterpret_cast<const char*>(a + dp[c - 1] + 1);
    const char* hi = reinterpret_cast<const char*>(a + dp[c]);
    for (const char* q = lo; q <= hi; q += 64) __builtin_prefetch(q);
  };

  // Walks c = lo..hi-1 ascending in runs of consecutive window slots.
  auto for_slots = [&](int lo, int hi, auto&& body) {
    int c = lo;
    while (c < hi) {
      const int s = slot(c);
      const int run = (width - s) < (hi - c) ? (width - s) : (hi - c);
      body(c, win + (size_t)s * P, run);
      c += run;
    }
  };
  // t -= L(i,c) b(c) for c = lo..hi-1 (li[c] = L(i, c)).
  auto row_sum = [&](lanes2* t, const double* li, int lo, int hi) {
    for_slots(lo, hi, [&](int c, const lanes2* w, int run) {
      const double* l = li + c;
      for (int q = 0; q < run; ++q) {
        const lanes2 lq = {l[q], l[q]};
#pragma GCC unroll 8
        for (int p = 0; p < P; ++p) t[p] = t[p] - lq * w[q * P + p];
      }
    });
  };
  // b(c) -= L(i,c) u for c = lo..hi-1.
  auto column_update = [&](const lanes2* u, const double* li, int lo, int hi) {
    for_slots(lo, hi, [&](int c, lanes2* w, int run) {
      const double* l = li + c;
      for (int q = 0; q < run; ++q) {
        const lanes2 lq = {l[q], l[q]};
#pragma GCC unroll 8
        for (int p = 0; p < P; ++p) w[q * P + p] = w[q * P + p] - lq * u[p];
      }
    });
  };

  // L y = b, two rows i and i + 1 at a time: the terms c < i of both rows
  // share each load of b(c); each row still takes its terms in increasing
  // c, row i + 1 ending with its term c = i once y(i) is known.
  // Rows before first_row are zero in every column and stay zero
  // (0 - L*0 = 0 and 0 / L(i,i) = 0 for a positive diagonal), so they are
  // skipped, and so are their terms in later rows: they come first in each
  // row's sum and leave its starting value unchanged.
  for (int i = first_row; i <= n;) {
    const double* li = a + (dp[i] - i);  // li[c] = L(i, c)
    const int lo0 = std::max(first_column(dp, i), first_row);
    if (i + 1 <= n) {
      const double* lk = a + (dp[i + 1] - (i + 1));
      const int lo1 = std::max(first_column(dp, i + 1), first_row);
      prefetch_row(i + 3);
      prefetch_row(i + 4);
      lanes2 t0[P], t1[P];
      load_row(i, t0);
      load_row(i + 1, t1);
      const int cc = std::min(std::max(lo0, lo1), i);
      row_sum(t0, li, lo0, cc);
      row_sum(t1, lk, lo1, cc);
      for_slots(cc, i, [&](int c, const lanes2* w, int run) {
        const double* l0 = li + c;
        const double* l1 = lk + c;
        for (int q = 0; q < run; ++q) {
          const lanes2 a0 = {l0[q], l0[q]}, a1 = {l1[q], l1[q]};
#pragma GCC unroll 8
          for (int p = 0; p < P; ++p) {
            const lanes2 b = w[q * P + p];
            t0[p] = t0[p] - a0 * b;
            t1[p] = t1[p] - a1 * b;
          }
        }
      });
      const lanes2 d0 = {a[dp[i]], a[dp[i]]};
      for (int p = 0; p < P; ++p) t0[p] = t0[p] / d0;  // y(i)
      if (lo1 <= i) {
        const lanes2 li1 = {lk[i], lk[i]};
        for (int p = 0; p < P; ++p) t1[p] = t1[p] - li1 * t0[p];
      }
      const lanes2 d1 = {a[dp[i + 1]], a[dp[i + 1]]};
      for (int p = 0; p < P; ++p) t1[p] = t1[p] / d1;  // y(i + 1)
      lanes2* w0 = win + (size_t)slot(i) * P;
      lanes2* w1 = win + (size_t)slot(i + 1) * P;
      if (i - width >= first_row) store_row(i - width, w0);  // rows leaving the window are final
      if (i + 1 - width >= first_row) store_row(i + 1 - width, w1);
      for (int p = 0; p < P; ++p) {
        w0[p] = t0[p];
        w1[p] = t1[p];
      }
      i += 2;
    } else {
      lanes2 t[P];
      load_row(i, t);
      row_sum(t, li, lo0, i);
      const lanes2 d = {a[dp[i]], a[dp[i]]};
      lanes2* w = win + (size_t)slot(i) * P;
      if (i - width >= first_row) store_row(i - width, w);
      for (int p = 0; p < P; ++p) w[p] = t[p] / d;
      i += 1;
    }
  }
  const int kept = n - width + 1 > first_row ? n - width + 1 : first_row;
  for (int c = kept; c <= n; ++c) store_row(c, win + (size_t)slot(c) * P);

  // L^T u = y, column i of L^T being row i of L, two rows i and i - 1 at a
  // time: each b(c) still receives the update of row i before that of row
  // i - 1, and b(i - 1) is finished by row i's update before it is divided.
  // Before the step of row i the window holds rows max(1, i - width + 1) .. i.
  for (int c = (n - width + 1 > 1 ? n - width + 1 : 1); c <= n; ++c)
    load_row(c, win + (size_t)slot(c) * P);
  auto finish_row = [&](int i, lanes2* u) {  // u := b(i) / L(i,i); row i leaves the window
    lanes2* wi = win + (size_t)slot(i) * P;
    const lanes2 d = {a[dp[i]], a[dp[i]]};
    for (int p = 0; p < P; ++p) u[p] = wi[p] / d;
    store_row(i, u);
    if (i - width >= 1) load_row(i - width, wi);  // same slot
  };
  int i = n;
  for (; i >= 3; i -= 2) {
    const double* li = a + (dp[i] - i);
    const double* lk = a + (dp[i - 1] - (i - 1));
    const int f0 = first_column(dp, i), f1 = first_column(dp, i - 1);
    prefetch_row(i - 3);
    prefetch_row(i - 4);
    lanes2 u0[P], u1[P];
    finish_row(i, u0);
    if (f0 <= i - 1) {  // b(i - 1) -= L(i, i-1) u(i)
      lanes2* w = win + (size_t)slot(i - 1) * P;
      const lanes2 l = {li[i - 1], li[i - 1]};
      for (int p = 0; p < P; ++p) w[p] = w[p] - l * u0[p];
    }
    finish_row(i - 1, u1);
    // c < i - 1: the update of row i, then that of row i - 1.
    const int cc = std::max(f0, f1);
    if (f0 < cc) column_update(u0, li, f0, std::min(cc, i - 1));
    if (f1 < cc) column_update(u1, lk, f1, std::min(cc, i - 1));
    for_slots(cc, i - 1, [&](int c, lanes2* w, int run) {
      const double* l0 = li + c;
      const double* l1 = lk + c;
      for (int q = 0; q < run; ++q) {
        const lanes2 a0 = {l0[q], l0[q]}, a1 = {l1[q], l1[q]};
#pragma GCC unroll 8
        for (int p = 0; p < P; ++p) w[q * P + p] = (w[q * P + p] - a0 * u0[p]) - a1 * u1[p];
      }
    });
  }
  if (i == 2) {
    const double* li = a + (dp[2] - 2);
    lanes2 u[P];
    finish_row(2, u);
    column_update(u, li, first_column(dp, 2), 2);
  }
  lanes2* w1 = win + (size_t)slot(1) * P;
  const lanes2 d1 = {a[1], a[1]};
  for (int p = 0; p < P; ++p) w1[p] = w1[p] / d1;
  store_row(1, w1);
}

}  // namespace

long system_entries() { return mesh.numnp < 1 ? 0 : mesh.diag_ptr[mesh.numnp]; }

int factor_system_slot(WavenumberSlot& slot) {
  const int* dp = mesh.diag_ptr;
  double* a = slot.system_matrix;
  const int n = mesh.numnp;
  slot.failed = 0;
  if (!(a[1] > 0.0 && a[1] <= DBL_MAX)) {  // NaN, 0, negative or infinite
    slot.failed = 1;
    return 1;
  }
  a[1] = std::sqrt(a[1]);
  if (n < 2) return 0;

  std::atomic<int> done(1);  // rows 1..done are complete
  std::atomic<int> failed(0);
  int threads = slot.num_threads > 0 ? slot.num_threads : 1;
  // Eight rows at a time give one thread the most overlap; with several
  // threads, blocks of four keep the hand-over from block to block short.
  const int rows = threads > 1 ? 4 : 8;
  const int num_blocks = (n - 1 + rows - 1) / rows;  // rows 2..n
  if (threads > num_blocks) threads = num_blocks;
  // Blocks are handed out in increasing order from one counter, so the
  // wavefront always advances: a block waits only on lower blocks, which
  // were taken earlier by threads that never wait on a higher one. A thread
  // the system deschedules holds up one block, not every T-th block as a
  // fixed assignment would on a shared machine.
  std::atomic<int> next_block(0);
#pragma omp parallel num_threads(threads)
  {
    for (;;) {
      const int b = next_block.fetch_add(1, std::memory_order_relaxed);
      if (b >= num_blocks) break;
      const int i0 = 2 + b * rows;
      const int nb = n - i0 + 1 < rows ? n - i0 + 1 : rows;
      const bool ok = rows == 8 ? factor_block<8>(a, dp, i0, nb, done, failed)
                                : factor_block<4>(a, dp, i0, nb, done, failed);
      if (!ok) break;
    }
  }
  slot.failed = failed.load() ? 1 : 0;
  return slot.failed;
}

int factor_system_fast() {
  WavenumberSlot& slot = fast.slot[0];
  slot.system_matrix = fwd.system_matrix;
  slot.num_threads = fast_threads();
  fwd.forward_failed = factor_system_slot(slot);
  return fwd.forward_failed;
}

void solve_system_block(const double* factor, double* const* cols, int nr, int first_row,
                         double* window) {
  if (first_row < 1) first_row = 1;
  switch ((nr + 1) / 2) {
    case 1: solve_block<1>(factor, cols, nr, first_row, window); break;
    case 2: solve_block<2>(factor, cols, nr, first_row, window); break;
    case 3: solve_block<3>(factor, cols, nr, first_row, window); break;
    case 4: solve_block<4>(factor, cols, nr, first_row, window); break;
    case 5: solve_block<5>(factor, cols, nr, first_row, window); break;
    case 6: solve_block<6>(factor, cols, nr, first_row, window); break;
    case 7: solve_block<7>(factor, cols, nr, first_row, window); break;
    case 8: solve_block<8>(factor, cols, nr, first_row, window); break;
    default: break;
  }
}

// Element matrices are independent, so they are formed in parallel into the
// cache; the additions into the profile then run in element order, as in
// assemble_system, so every entry receives the same sums in the same order.
void assemble_system_slot(WavenumberSlot& slot) {
  const int* dp = mesh.diag_ptr;
  double* a = slot.system_matrix;
  double* cache = slot.elem_cache;
  const double k = slot.k;
  const int size = dp[mesh.numnp];
  const int nv = mesh.nodes_per_element;
  const int numel = mesh.numel;
#pragma omp parallel num_threads(slot.num_threads > 0 ? slot.num_threads : 1)
  {
#pragma omp for schedule(static) nowait
    for (int i = 1; i <= size; ++i) a[i] = 0.0;
#pragma omp for schedule(static)
    for (int e = 1; e <= numel; ++e) {
      double em[25];
      element_matrix(mesh.x, mesh.y, mesh.elem_nodes[e], nv, k, em);
      double* ce = cache + (size_t)(e - 1) * 16;
      for (int j = 1; j <= nv; ++j)
        for (int i = 1; i <= nv; ++i) ce[(i - 1) + 4 * (j - 1)] = em[(i - 1) + 5 * (j - 1)];
    }
  }
  for (int e = 1; e <= numel; ++e) {
    const double s = fast.elem_sigma[e];
    const int* nodes = mesh.elem_nodes[e];
    const double* ce = cache + (size_t)(e - 1) * 16;
    for (int i = 1; i <= nv; ++i) {
      const int p = nodes[i];
      for (int j = 1; j <= nv; ++j) {
        const int q = nodes[j];
        if (q > p) continue;
        a[dp[p] - (p - q)] += s * ce[(i - 1) + 4 * (j - 1)];
      }
    }
  }
  if (k == 0.0)  // only the k = 0 matrix is singular without the tie
    for (int n = 1; n <= mesh.numnp; ++n)
      if (mesh.fixed_node[n] == 1) a[dp[n]] *= node_penalty;
}

void assemble_system_fast(double k) {
  set_element_conductivities();
  WavenumberSlot& slot = fast.slot[0];
  slot.system_matrix = fwd.system_matrix;
  slot.elem_cache = fast.elem_cache;
  slot.k = k;
  slot.num_threads = fast_threads();
  assemble_system_slot(slot);
}
