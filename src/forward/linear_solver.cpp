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
//   run side by side as the lanes of vectors (the block's rows are kept
//   transposed in the thread's work room for that), two earlier rows at a
//   time. The threads take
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
// - solve_system_blocks: a group of such blocks, each with its own window,
//   takes turns over stretches of 64 rows, so the rows of L one block has
//   just read are still in the cache for the next: L, the bulk of the
//   traffic when many wavenumbers are solved side by side, is read from
//   memory once per group instead of once per block. For unit point
//   sources the solver makes the right-hand sides itself as their rows
//   come up (and the +0 rows before a block's first source), so the
//   columns are neither cleared nor read before the forward pass has
//   written them.
//
// Storage as in profile_solver.cpp: positions 1-based, entry (i, j) at
// diag_ptr(i) - (i - j), row i stored from its first column f(i).
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "common/polite_wait.h"
#include "common/run_settings.h"
#include "forward/forward.h"
#include "forward/linear_solver.h"
#include "mesh/mesh.h"

#pragma GCC diagnostic ignored "-Wpsabi"

namespace {


inline int first_column(const int* dp, int i) { return i == 1 ? 1 : i - (dp[i] - dp[i - 1]) + 1; }

// Waits until rows 1..row of the factor are complete, or a pivot failed.
// Returns false on failure. Between polls the thread pauses, then yields
// its core, then sleeps (pause_between_polls), so a long wait holds no core.
inline bool wait_for_row(const std::atomic<int>& done, const std::atomic<int>& failed, int row,
                         int& known) {
  if (row <= known) return true;
  int polls = 0;
  for (;;) {
    known = done.load(std::memory_order_acquire);
    if (row <= known) return true;
    if (failed.load(std::memory_order_relaxed)) return false;
    pause_between_polls(++polls);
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

// Vectors of doubles: each lane is an ordinary IEEE double, and with no
// contraction a lane of t - l * w is exactly the scalar product and
// difference of the plain loops. lanes2 is the baseline of x86-64 (SSE2);
// lanes4 is used only inside functions compiled for AVX2. The work rooms
// they are kept in (FastWork::window) start on a 64-byte boundary.
typedef double lanes2 __attribute__((vector_size(16)));
typedef double lanes4 __attribute__((vector_size(32)));
#define TOVIK_INLINE inline __attribute__((always_inline))

// x in every lane. Always inlined into the kernel of its width, so no
// call ever passes a four-lane value between differently compiled code
// (the ABI note GCC gives for such values does not apply; it is silenced
// for this file).
template <class V>
TOVIK_INLINE V splat(double x) {
  if constexpr (sizeof(V) == 4 * sizeof(double)) {
    return V{x, x, x, x};  // one broadcast
  } else {
    return V{x, x};
  }
}

// Block of rows i0..i0+nb-1 (nb <= K). Returns false when a pivot is not
// positive (or another thread found one).
//
// The entries of the block's rows are also kept transposed in `tb`:
// tb[(c - jmin) K + r] = L(i0 + r, c), so the K rows' sums with one earlier
// row j run as vectors across the rows (lane r is row r's own sum), and two
// earlier rows j, j + 1 are taken at once, sharing each load of the block's
// column c. tb holds (i0 - jmin) K doubles of the thread's work room
// (K doubles per column left of the block; jmin >= 1, so at most numnp K).
template <int K, class V>
TOVIK_INLINE bool factor_block(const Mesh& mesh, double* a, const int* dp, int i0, int nb,
                               std::atomic<int>& done, std::atomic<int>& failed, double* tb) {
  constexpr int W = sizeof(V) / sizeof(double);
  constexpr int NV = K / W;  // vectors per column of the block
  static_assert(K % W == 0, "block rows fill whole vectors");
  int fr[K], rb[K];
  int jmin = i0, frmax = 0;
  for (int r = 0; r < K; ++r) {
    if (r < nb) {
      fr[r] = first_column(dp, i0 + r);
      rb[r] = dp[i0 + r] - (i0 + r);  // a[rb + c] = L(i0+r, c)
      if (fr[r] < jmin) jmin = fr[r];
      if (fr[r] > frmax) frmax = fr[r];
    } else {
      fr[r] = i0 + K;  // no such row: never takes part
      rb[r] = 0;
    }
  }
  // The next block's rows come from memory (the matrix was assembled long
  // before); fetching them now overlaps their loads with this block.
  {
    const int n = mesh.numnp;
    const int last = std::min(n, i0 + 2 * K - 1);
    if (i0 + K <= last) {
      const char* lo = reinterpret_cast<const char*>(a + dp[i0 + K - 1] + 1);
      const char* hi = reinterpret_cast<const char*>(a + dp[last]);
      for (const char* q = lo; q <= hi; q += 64) __builtin_prefetch(q, 1);
    }
  }
  // The transposed copy starts as zeros: a row's lane then stays 0 in the
  // columns before its first, where the row has no entries.
  for (size_t q = 0; q < (size_t)(i0 - jmin) * K; ++q) tb[q] = 0.0;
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
  // Column j of the block is final in v[0..K-1] for the rows that have it
  // (f(i0+r) <= j; the other lanes hold values that are dropped): into the
  // profile, the transposed copy and the triangle's sums.
  auto finish_column = [&](int j, const double* v) __attribute__((always_inline)) {
    double* tj = tb + (size_t)(j - jmin) * K;
    if (nb == K && frmax <= j) {  // every row of a full block
#pragma GCC unroll 8
      for (int r = 0; r < K; ++r) {
        a[rb[r] + j] = v[r];
        tj[r] = v[r];
      }
#pragma GCC unroll 8
      for (int r = 0; r < K; ++r) {
#pragma GCC unroll 8
        for (int q = 0; q < r; ++q) pre[r][q] -= v[r] * v[q];
        pre[r][r] -= v[r] * v[r];
      }
      return;
    }
    for (int r = 0; r < nb; ++r)
      if (fr[r] <= j) {
        a[rb[r] + j] = v[r];
        tj[r] = v[r];
      }
    for (int r = 0; r < nb; ++r) {
      if (fr[r] > j) continue;
      for (int q = 0; q < r; ++q)
        if (fr[q] <= j && fr[r] <= i0 + q) pre[r][q] -= v[r] * v[q];
      pre[r][r] -= v[r] * v[r];
    }
  };
  // Leading terms of row r's sum with row j that the other rows lack:
  // c = max(f(i0+r), f(j)) .. cc-1, ascending, onto t.
  auto lead = [&](double& t, int r, int fj, const double* lj, int cc) __attribute__((always_inline)) {
    const double* l = a + rb[r];
    for (int c = fr[r] > fj ? fr[r] : fj; c < cc; ++c) t -= l[c] * lj[c];
  };
  const V* tc = reinterpret_cast<const V*>(tb);
  // acc -= column c of the block times lj[c], c = lo..hi-1 ascending.
  auto run1 = [&](V* acc, const double* lj, int lo, int hi) __attribute__((always_inline)) {
    for (int c = lo; c < hi; ++c) {
      const V b = splat<V>(lj[c]);
#pragma GCC unroll 8
      for (int p = 0; p < NV; ++p) acc[p] = acc[p] - tc[(size_t)(c - jmin) * NV + p] * b;
    }
  };
  // The same for two rows j, j + 1 at once, sharing each load of column c.
  auto run2 = [&](V* acc0, V* acc1, const double* lj0, const double* lj1, int lo, int hi)
                  __attribute__((always_inline)) {
    for (int c = lo; c < hi; ++c) {
      const V b0 = splat<V>(lj0[c]), b1 = splat<V>(lj1[c]);
#pragma GCC unroll 8
      for (int p = 0; p < NV; ++p) {
        const V x = tc[(size_t)(c - jmin) * NV + p];
        acc0[p] = acc0[p] - x * b0;
        acc1[p] = acc1[p] - x * b1;
      }
    }
  };
  auto negative_zero = [](const double* t) __attribute__((always_inline)) {
    bool any = false;
    for (int r = 0; r < K; ++r) any |= t[r] == 0.0 && std::signbit(t[r]);
    return any;
  };
  int known = 0;
  // Columns left of the block: rows j < i0, each needed once complete.
  // Lane r is row i0 + r's own sum with row j, terms c = s(r) .. j - 1
  // ascending, s(r) = max(f(i0 + r), f(j)). The lanes run together from
  // the smallest s(r) that row j has (lo below): a lane whose sum starts
  // later first takes the columns before its row's first, where its copy
  // in tb is zero, so it subtracts products of +0 and a finite L(j, c)
  // (rows that reached this block passed their pivots) from its start
  // value A(i0 + r, j). That leaves the start value as it is unless it is
  // -0, which the assembly never gives (it adds onto +0); a column whose
  // start values hold a -0 takes each lane's leading terms alone instead.
  // A row whose first column is after j has no entry (i0 + r, j): its lane
  // stays zero and is dropped.
  for (int j = jmin; j < i0;) {
    if (!wait_for_row(done, failed, j, known)) return false;
    // Rows j and j + 1 together when the same rows have both, and j + 1 is
    // left of the block; row j + 1's sums end with their term c = j once
    // column j of the block is known.
    bool two = j + 1 < i0;
    for (int r = 0; r < nb && two; ++r) two = fr[r] != j + 1;
    if (two && !wait_for_row(done, failed, j + 1, known)) return false;
    const int fj0 = first_column(dp, j);
    const double* lj0 = a + (dp[j] - j);  // lj0[c] = L(j, c)
    int minfr = j, cc = 0;  // smallest first column of the rows that have column j
    for (int r = 0; r < nb; ++r)
      if (fr[r] <= j) {
        minfr = std::min(minfr, fr[r]);
        cc = std::max(cc, std::max(fr[r], fj0));
      }
    double t0[K], t1[K];
    for (int r = 0; r < K; ++r) t0[r] = fr[r] <= j ? a[rb[r] + j] : 0.0;
    if (!two) {
      int lo = std::max(fj0, minfr);
      if (negative_zero(t0)) {
        for (int r = 0; r < nb; ++r)
          if (fr[r] <= j) lead(t0[r], r, fj0, lj0, cc);
        lo = cc;
      }
      V acc[NV];
      for (int p = 0; p < NV; ++p) __builtin_memcpy(&acc[p], t0 + p * W, sizeof(V));
      run1(acc, lj0, lo, j);
      const V d = splat<V>(a[dp[j]]);
      double v[K];
      for (int p = 0; p < NV; ++p) {
        const V q = acc[p] / d;
        __builtin_memcpy(v + p * W, &q, sizeof(V));
      }
      finish_column(j, v);
      j += 1;
      continue;
    }
    const int fj1 = first_column(dp, j + 1);
    const double* lj1 = a + (dp[j + 1] - (j + 1));
    for (int r = 0; r < K; ++r) t1[r] = fr[r] <= j ? a[rb[r] + j + 1] : 0.0;
    int lo0 = std::max(fj0, minfr), lo1 = std::min(std::max(fj1, minfr), j);
    if (negative_zero(t0) || negative_zero(t1)) {
      for (int r = 0; r < nb; ++r)
        if (fr[r] <= j) cc = std::max(cc, std::max(fr[r], fj1));
      if (cc > j) cc = j;  // row j + 1 has no term left of j: no common part
      for (int r = 0; r < nb; ++r)
        if (fr[r] <= j) {
          lead(t0[r], r, fj0, lj0, cc);
          lead(t1[r], r, fj1, lj1, cc);
        }
      lo0 = lo1 = cc;
    }
    V acc0[NV], acc1[NV];
    for (int p = 0; p < NV; ++p) {
      __builtin_memcpy(&acc0[p], t0 + p * W, sizeof(V));
      __builtin_memcpy(&acc1[p], t1 + p * W, sizeof(V));
    }
    // Each sum's terms before the other's start alone, then both together.
    if (lo0 < lo1) run1(acc0, lj0, lo0, lo1);
    if (lo1 < lo0) run1(acc1, lj1, lo1, lo0);
    run2(acc0, acc1, lj0, lj1, std::max(lo0, lo1), j);
    double v[K];
    const V d0 = splat<V>(a[dp[j]]);
    for (int p = 0; p < NV; ++p) {
      acc0[p] = acc0[p] / d0;  // column j of the block
      __builtin_memcpy(v + p * W, &acc0[p], sizeof(V));
    }
    finish_column(j, v);
    if (fj1 <= j) {
      const V l = splat<V>(lj1[j]);
      for (int p = 0; p < NV; ++p) acc1[p] = acc1[p] - acc0[p] * l;
    }
    const V d1 = splat<V>(a[dp[j + 1]]);
    for (int p = 0; p < NV; ++p) {
      const V q = acc1[p] / d1;
      __builtin_memcpy(v + p * W, &q, sizeof(V));
    }
    finish_column(j + 1, v);
    j += 2;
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

// Substitutions for up to W P right-hand sides (W lanes per vector);
// cols[r][1..n] column-major, r < nr. The window keeps W P lanes per row;
// lanes r >= nr hold zeros and are never written back.
//
// A block's two passes can be run in pieces of rows (forward up to a row,
// backward down to a row), so that several blocks take turns over the same
// rows of L while those rows are still in the cache (solve_groups); a
// block's own operations are the same, in the same order, however its
// passes are cut.
template <int P, class V>
struct BlockPass {
  static constexpr int W = sizeof(V) / sizeof(double);
  static constexpr int R = W * P;
  const double* a;
  const int* dp;
  double* const* cols;
  V* win;
  int n, nr, first_row, width;
  int ahead;  // rows ahead (+ forward, - backward) whose columns are fetched early
  int i;      // the next row of the pass
  bool fetch_factor;  // whether this block fetches the rows of L ahead of use
  // Unit point sources: right-hand side r is 1 on row source[r] and +0
  // elsewhere, made as the rows are needed instead of read from the
  // columns, which then need not hold it (nullptr: the columns hold the
  // right-hand sides).
  const int* source;
  bool backward_pass;  // the columns hold the forward pass's y

  TOVIK_INLINE void start(const Mesh& mesh, const double* factor, double* const* c, int count,
                          int first, double* win_raw, int w, bool fetch, const int* src) {
    a = factor;
    dp = mesh.diag_ptr;
    n = mesh.numnp;
    cols = c;
    nr = count;
    first_row = first;
    width = w;
    win = reinterpret_cast<V*>(win_raw);
    ahead = 8;
    i = first_row;
    fetch_factor = fetch;
    source = src;
    backward_pass = false;
  }
  // Row c in slot c mod width, its R lanes at win[slot * P .. + P - 1].
  TOVIK_INLINE int slot(int c) const { return c % width; }
  // The columns are far apart in memory (one per source), more streams
  // than the hardware follows: each row fetches its entries 8 rows ahead
  // (in the direction of the pass).
  // With point sources the columns are read only for rows the forward
  // pass has stored (first_row..n); every row before first_row is +0.
  TOVIK_INLINE void load_row(int c, V* out) const {
    double v[R];
    if (source && !backward_pass) {  // the right-hand sides themselves
      for (int r = 0; r < R; ++r) v[r] = r < nr && source[r] == c ? 1.0 : 0.0;
    } else if (source && c < first_row) {
      for (int r = 0; r < R; ++r) v[r] = 0.0;
    } else {
      if (c + ahead >= 1 && c + ahead <= n)
        for (int r = 0; r < nr; ++r) __builtin_prefetch(cols[r] + c + ahead);
      for (int r = 0; r < R; ++r) v[r] = r < nr ? cols[r][c] : 0.0;
    }
    for (int p = 0; p < P; ++p) __builtin_memcpy(&out[p], v + W * p, sizeof(V));
  }
  TOVIK_INLINE void store_row(int c, const V* in) const {
    for (int r = 0; r < nr; ++r) cols[r][c] = in[r / W][r % W];
  }
  // Rows of L are read once per block (or once per group of blocks), from
  // memory; the backward pass walks them downwards, which the hardware does
  // not prefetch on its own.
  TOVIK_INLINE void prefetch_row(int c) const {
    if (!fetch_factor || c < 2 || c > n) return;
    const char* lo = reinterpret_cast<const char*>(a + dp[c - 1] + 1);
    const char* hi = reinterpret_cast<const char*>(a + dp[c]);
    for (const char* q = lo; q <= hi; q += 64) __builtin_prefetch(q);
  }
  // Walks c = lo..hi-1 ascending in runs of consecutive window slots.
  template <class F>
  TOVIK_INLINE void for_slots(int lo, int hi, F&& body) const {
    int c = lo;
    while (c < hi) {
      const int s = slot(c);
      const int run = (width - s) < (hi - c) ? (width - s) : (hi - c);
      body(c, win + (size_t)s * P, run);
      c += run;
    }
  }
  // t -= L(i,c) b(c) for c = lo..hi-1 (li[c] = L(i, c)).
  TOVIK_INLINE void row_sum(V* t, const double* li, int lo, int hi) const {
    for_slots(lo, hi, [&](int c, const V* w, int run) __attribute__((always_inline)) {
      const double* l = li + c;
      for (int q = 0; q < run; ++q) {
        const V lq = splat<V>(l[q]);
#pragma GCC unroll 8
        for (int p = 0; p < P; ++p) t[p] = t[p] - lq * w[q * P + p];
      }
    });
  }
  // b(c) -= L(i,c) u for c = lo..hi-1.
  TOVIK_INLINE void column_update(const V* u, const double* li, int lo, int hi) const {
    for_slots(lo, hi, [&](int c, V* w, int run) __attribute__((always_inline)) {
      const double* l = li + c;
      for (int q = 0; q < run; ++q) {
        const V lq = splat<V>(l[q]);
#pragma GCC unroll 8
        for (int p = 0; p < P; ++p) w[q * P + p] = w[q * P + p] - lq * u[p];
      }
    });
  }

  // L y = b for rows i .. end - 1 (one more when a pair of rows straddles
  // end), two rows i and i + 1 at a time: the terms c < i of both rows
  // share each load of b(c); each row still takes its terms in increasing
  // c, row i + 1 ending with its term c = i once y(i) is known.
  // Rows before first_row are zero in every column and stay zero
  // (0 - L*0 = 0 and 0 / L(i,i) = 0 for a positive diagonal), so they are
  // skipped, and so are their terms in later rows: they come first in each
  // row's sum and leave its starting value unchanged.
  TOVIK_INLINE void forward(int end) {
    if (end > n + 1) end = n + 1;
    while (i < end) {
      const double* li = a + (dp[i] - i);  // li[c] = L(i, c)
      const int lo0 = std::max(first_column(dp, i), first_row);
      if (i + 1 <= n) {
        const double* lk = a + (dp[i + 1] - (i + 1));
        const int lo1 = std::max(first_column(dp, i + 1), first_row);
        prefetch_row(i + 3);
        prefetch_row(i + 4);
        V t0[P], t1[P];
        load_row(i, t0);
        load_row(i + 1, t1);
        const int cc = std::min(std::max(lo0, lo1), i);
        row_sum(t0, li, lo0, cc);
        row_sum(t1, lk, lo1, cc);
        for_slots(cc, i, [&](int c, const V* w, int run) __attribute__((always_inline)) {
          const double* l0 = li + c;
          const double* l1 = lk + c;
          for (int q = 0; q < run; ++q) {
            const V a0 = splat<V>(l0[q]), a1 = splat<V>(l1[q]);
#pragma GCC unroll 8
            for (int p = 0; p < P; ++p) {
              const V b = w[q * P + p];
              t0[p] = t0[p] - a0 * b;
              t1[p] = t1[p] - a1 * b;
            }
          }
        });
        const V d0 = splat<V>(a[dp[i]]);
        for (int p = 0; p < P; ++p) t0[p] = t0[p] / d0;  // y(i)
        if (lo1 <= i) {
          const V li1 = splat<V>(lk[i]);
          for (int p = 0; p < P; ++p) t1[p] = t1[p] - li1 * t0[p];
        }
        const V d1 = splat<V>(a[dp[i + 1]]);
        for (int p = 0; p < P; ++p) t1[p] = t1[p] / d1;  // y(i + 1)
        V* w0 = win + (size_t)slot(i) * P;
        V* w1 = win + (size_t)slot(i + 1) * P;
        if (i - width >= first_row) store_row(i - width, w0);  // rows leaving the window are final
        if (i + 1 - width >= first_row) store_row(i + 1 - width, w1);
        for (int p = 0; p < P; ++p) {
          w0[p] = t0[p];
          w1[p] = t1[p];
        }
        i += 2;
      } else {
        V t[P];
        load_row(i, t);
        row_sum(t, li, lo0, i);
        const V d = splat<V>(a[dp[i]]);
        V* w = win + (size_t)slot(i) * P;
        if (i - width >= first_row) store_row(i - width, w);
        for (int p = 0; p < P; ++p) w[p] = t[p] / d;
        i += 1;
      }
    }
  }

  // Between the passes (after forward(n + 1)): the rows still in the
  // window go home, and the last rows come back for the backward pass.
  TOVIK_INLINE void turn() {
    const int kept = n - width + 1 > first_row ? n - width + 1 : first_row;
    for (int c = kept; c <= n; ++c) store_row(c, win + (size_t)slot(c) * P);
    // L^T u = y, column i of L^T being row i of L, two rows i and i - 1 at
    // a time: each b(c) still receives the update of row i before that of
    // row i - 1, and b(i - 1) is finished by row i's update before it is
    // divided. Before the step of row i the window holds rows
    // max(1, i - width + 1) .. i.
    backward_pass = true;
    for (int c = (n - width + 1 > 1 ? n - width + 1 : 1); c <= n; ++c)
      load_row(c, win + (size_t)slot(c) * P);
    ahead = -8;  // the backward pass loads row i - width as it finishes row i
    i = n;
  }
  // u := b(i) / L(i,i); row i leaves the window.
  TOVIK_INLINE void finish_row(int r, V* u) const {
    V* wi = win + (size_t)slot(r) * P;
    const V d = splat<V>(a[dp[r]]);
    for (int p = 0; p < P; ++p) u[p] = wi[p] / d;
    store_row(r, u);
    if (r - width >= 1) load_row(r - width, wi);  // same slot
  }
  // The backward pass over rows i down to end + 1 (one more when a pair
  // straddles end), never below row 3.
  TOVIK_INLINE void backward(int end) {
    for (; i >= 3 && i > end; i -= 2) {
      const double* li = a + (dp[i] - i);
      const double* lk = a + (dp[i - 1] - (i - 1));
      const int f0 = first_column(dp, i), f1 = first_column(dp, i - 1);
      prefetch_row(i - 3);
      prefetch_row(i - 4);
      V u0[P], u1[P];
      finish_row(i, u0);
      if (f0 <= i - 1) {  // b(i - 1) -= L(i, i-1) u(i)
        V* w = win + (size_t)slot(i - 1) * P;
        const V l = splat<V>(li[i - 1]);
        for (int p = 0; p < P; ++p) w[p] = w[p] - l * u0[p];
      }
      finish_row(i - 1, u1);
      // c < i - 1: the update of row i, then that of row i - 1.
      const int cc = std::max(f0, f1);
      if (f0 < cc) column_update(u0, li, f0, std::min(cc, i - 1));
      if (f1 < cc) column_update(u1, lk, f1, std::min(cc, i - 1));
      for_slots(cc, i - 1, [&](int c, V* w, int run) __attribute__((always_inline)) {
        const double* l0 = li + c;
        const double* l1 = lk + c;
        for (int q = 0; q < run; ++q) {
          const V a0 = splat<V>(l0[q]), a1 = splat<V>(l1[q]);
#pragma GCC unroll 8
          for (int p = 0; p < P; ++p) w[q * P + p] = (w[q * P + p] - a0 * u0[p]) - a1 * u1[p];
        }
      });
    }
  }
  // The last rows, 2 (when the pairs left it) and 1 (after backward(2)).
  TOVIK_INLINE void finish() {
    if (i == 2) {
      const double* li = a + (dp[2] - 2);
      V u[P];
      finish_row(2, u);
      column_update(u, li, first_column(dp, 2), 2);
    }
    V* w1 = win + (size_t)slot(1) * P;
    const V d1 = splat<V>(a[1]);
    for (int p = 0; p < P; ++p) w1[p] = w1[p] / d1;
    store_row(1, w1);
  }
};

// Rows a substitution step can reach: the widest row of the profile plus one.
int window_rows(const Mesh& mesh) {
  const int* dp = mesh.diag_ptr;
  int width = 1;
  for (int i = 2; i <= mesh.numnp; ++i)
    if (dp[i] - dp[i - 1] > width) width = dp[i] - dp[i - 1];
  return width;
}

// Rows the blocks of a group take in turn: their rows of L (some 60 KB
// on a 115-wide profile) stay in the core's second-level cache from one
// block to the next, so L is read from memory once per group, not once
// per block.
constexpr int group_chunk_rows = 64;

// Blocks 0..groups-1 of fast_block_rhs right-hand sides (the last one
// `last_nr`, 1..fast_block_rhs), block g in cols[g * fast_block_rhs ..]
// with first row first_rows[g] and its window at win_raw + g * stride.
// The other blocks are full; PF and PL are the vectors per row of a full
// and of the last block. Block 0 fetches the rows of L ahead.
template <int PF, int PL, class V>
TOVIK_INLINE void solve_groups(const Mesh& mesh, const double* a, double* const* cols, int groups,
                               int last_nr, const int* first_rows, const int* sources,
                               double* win_raw, int width, size_t stride) {
  BlockPass<PF, V> full[max_solve_groups];
  BlockPass<PL, V> last;
  const int nf = groups - 1;
  for (int g = 0; g < nf; ++g)
    full[g].start(mesh, a, cols + g * fast_block_rhs, fast_block_rhs, first_rows[g],
                  win_raw + g * stride, width, g == 0,
                  sources ? sources + g * fast_block_rhs : nullptr);
  last.start(mesh, a, cols + nf * fast_block_rhs, last_nr, first_rows[nf], win_raw + nf * stride,
             width, nf == 0, sources ? sources + nf * fast_block_rhs : nullptr);
  const int n = mesh.numnp;
  int lowest = first_rows[0];
  for (int g = 1; g < groups; ++g) lowest = std::min(lowest, first_rows[g]);
  for (int end = lowest + group_chunk_rows;; end += group_chunk_rows) {
    for (int g = 0; g < nf; ++g) full[g].forward(end);
    last.forward(end);
    if (end > n) break;
  }
  for (int g = 0; g < nf; ++g) full[g].turn();
  last.turn();
  for (int end = n - group_chunk_rows;; end -= group_chunk_rows) {
    for (int g = 0; g < nf; ++g) full[g].backward(end);
    last.backward(end);
    if (end <= 2) break;
  }
  for (int g = 0; g < nf; ++g) full[g].finish();
  last.finish();
}

// The kernels for the x86-64 baseline (two lanes) and for AVX2 (four
// lanes, used when the processor has it). Both do the same IEEE operations
// on every lane, with no contraction in either; only how many run side by
// side differs, so both give the same bits.
using FactorFn = bool (*)(const Mesh&, double*, const int*, int, int, std::atomic<int>&,
                          std::atomic<int>&, double*);
using SolveFn = void (*)(const Mesh&, const double*, double* const*, int, int, const int*,
                         const int*, double*, int, size_t);

template <int K>
bool factor_narrow(const Mesh& mesh, double* a, const int* dp, int i0, int nb,
                   std::atomic<int>& done, std::atomic<int>& failed, double* tb) {
  return factor_block<K, lanes2>(mesh, a, dp, i0, nb, done, failed, tb);
}
void solve_narrow(const Mesh& mesh, const double* a, double* const* cols, int groups, int last_nr,
                  const int* first_rows, const int* sources, double* win, int width,
                  size_t stride) {
  switch ((last_nr + 1) / 2) {
#define TOVIK_CASE(p) \
  case p: solve_groups<8, p, lanes2>(mesh, a, cols, groups, last_nr, first_rows, sources, win, width, \
                               stride); \
    break;
    TOVIK_CASE(1) TOVIK_CASE(2) TOVIK_CASE(3) TOVIK_CASE(4)
    TOVIK_CASE(5) TOVIK_CASE(6) TOVIK_CASE(7) TOVIK_CASE(8)
#undef TOVIK_CASE
    default: break;
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
#define TOVIK_WIDE 1
__attribute__((target("avx2"))) bool factor_wide8(const Mesh& mesh, double* a, const int* dp,
                                                  int i0, int nb, std::atomic<int>& done,
                                                  std::atomic<int>& failed, double* tb) {
  return factor_block<8, lanes4>(mesh, a, dp, i0, nb, done, failed, tb);
}
__attribute__((target("avx2"))) bool factor_wide4(const Mesh& mesh, double* a, const int* dp,
                                                  int i0, int nb, std::atomic<int>& done,
                                                  std::atomic<int>& failed, double* tb) {
  return factor_block<4, lanes4>(mesh, a, dp, i0, nb, done, failed, tb);
}
__attribute__((target("avx2"))) void solve_wide(const Mesh& mesh, const double* a,
                                                double* const* cols, int groups, int last_nr,
                                                const int* first_rows, const int* sources,
                                                double* win, int width, size_t stride) {
  switch ((last_nr + 3) / 4) {
#define TOVIK_CASE(p) \
  case p: solve_groups<4, p, lanes4>(mesh, a, cols, groups, last_nr, first_rows, sources, win, width, \
                               stride); \
    break;
    TOVIK_CASE(1) TOVIK_CASE(2) TOVIK_CASE(3) TOVIK_CASE(4)
#undef TOVIK_CASE
    default: break;
  }
}
#else
#define TOVIK_WIDE 0
#endif

bool wide_supported() {
#if TOVIK_WIDE
  // (Also called while static storage is initialised, before main: the
  // processor's features must be read first. Reading them again is cheap,
  // and the answer is not kept, so no state outlives the call.)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}
}  // namespace

// The program runs the four-lane kernels where the processor has AVX2 and
// the two-lane ones otherwise (the same bits either way); set_solver_lanes
// chooses for the tests and benchmarks.
int default_solver_lanes() { return wide_supported() ? 4 : 2; }

int solver_lanes(const ForwardScratch& forward_scratch) { return forward_scratch.lanes_in_use; }

int set_solver_lanes(ForwardScratch& forward_scratch, int lanes) {
  forward_scratch.lanes_in_use = lanes >= 4 && wide_supported() ? 4 : 2;
  return forward_scratch.lanes_in_use;
}

long system_entries(const Mesh& mesh) { return mesh.numnp < 1 ? 0 : mesh.diag_ptr[mesh.numnp]; }

int factor_system_slot(const Mesh& mesh, const FastWork& fast,
                       const ForwardScratch& forward_scratch, WavenumberSlot& slot) {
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
  FactorFn factor = rows == 8 ? factor_narrow<8> : factor_narrow<4>;
#if TOVIK_WIDE
  if (forward_scratch.lanes_in_use == 4) factor = rows == 8 ? factor_wide8 : factor_wide4;
#endif
#pragma omp parallel num_threads(threads)
  {
    // The block's transposed rows live in the thread's work room, which
    // the substitutions use only after the factor is complete.
    const size_t per_room = (size_t)mnumnp * fast_block_rhs;
    double* tb = fast.window + per_room * (size_t)(slot.first_thread + omp_get_thread_num());
    for (;;) {
      const int b = next_block.fetch_add(1, std::memory_order_relaxed);
      if (b >= num_blocks) break;
      const int i0 = 2 + b * rows;
      const int nb = n - i0 + 1 < rows ? n - i0 + 1 : rows;
      const bool ok = factor(mesh, a, dp, i0, nb, done, failed, tb);
      if (!ok) break;
    }
  }
  slot.failed = failed.load() ? 1 : 0;
  return slot.failed;
}

int factor_system_fast(const Mesh& mesh, ForwardWork& fwd, FastWork& fast,
                       const ForwardScratch& forward_scratch) {
  WavenumberSlot& slot = fast.slot[0];
  slot.system_matrix = fwd.system_matrix;
  slot.num_threads = fast_threads(mesh, fast);
  fwd.forward_failed = factor_system_slot(mesh, fast, forward_scratch, slot);
  return fwd.forward_failed;
}

int solve_groups_fit(const Mesh& mesh) {
  const int width = window_rows(mesh);
  const int fit = mnumnp / (width > 0 ? width : 1);
  return std::max(1, std::min(max_solve_groups, fit));
}

void solve_system_blocks(const Mesh& mesh, const ForwardScratch& forward_scratch,
                         const double* factor, double* const* cols, int groups, int last_nr,
                         const int* first_rows, double* window, const int* sources) {
  if (groups < 1 || groups > max_solve_groups || last_nr < 1 || last_nr > fast_block_rhs) return;
  int first[max_solve_groups];
  for (int g = 0; g < groups; ++g) first[g] = first_rows[g] < 1 ? 1 : first_rows[g];
  if (sources) {  // first_row is then each block's first source row
    const int total = (groups - 1) * fast_block_rhs + last_nr;
    for (int r = 0; r < total; ++r)
      if (sources[r] < 1 || sources[r] > mesh.numnp) return;
    for (int g = 0; g < groups; ++g) {
      first[g] = mesh.numnp;
      for (int r = g * fast_block_rhs; r < std::min(total, (g + 1) * fast_block_rhs); ++r)
        first[g] = std::min(first[g], sources[r]);
    }
  }
  const int width = window_rows(mesh);
  if (groups > 1 && (long)groups * width > (long)mnumnp) return;
  // Each block's window holds width rows of fast_block_rhs lanes; a
  // multiple of 8 doubles, so every window stays on the room's 64-byte
  // boundary.
  const size_t stride = (size_t)width * fast_block_rhs;
  SolveFn solve = solve_narrow;
#if TOVIK_WIDE
  // Four-lane vectors need a window on a 32-byte boundary (the program's
  // work rooms are on 64).
  if (forward_scratch.lanes_in_use == 4 && reinterpret_cast<std::uintptr_t>(window) % 32 == 0)
    solve = solve_wide;
#endif
  solve(mesh, factor, cols, groups, last_nr, first, sources, window, width, stride);
}

void solve_system_block(const Mesh& mesh, const ForwardScratch& forward_scratch,
                        const double* factor, double* const* cols, int nr, int first_row,
                        double* window) {
  if (nr < 1 || nr > fast_block_rhs) return;
  solve_system_blocks(mesh, forward_scratch, factor, cols, 1, nr, &first_row, window);
}

// Element matrices are independent, so they are formed in parallel into the
// cache; the additions into the profile then run in element order, as in
// assemble_system, so every entry receives the same sums in the same order.
// A one-thread slot whose element matrices are not wanted afterwards
// (slot.skip_element_cache) adds each matrix as it is formed instead.
// The profile is cleared row by row just before the first element that
// reaches a row, rather than in a pass of its own: the rows are then still
// in the cache when the elements add to them (every entry still starts
// from +0 before its first term).
void assemble_system_slot(const Mesh& mesh, const FastWork& fast, WavenumberSlot& slot) {
  const int* dp = mesh.diag_ptr;
  double* a = slot.system_matrix;
  double* cache = slot.elem_cache;
  const double k = slot.k;
  const int size = dp[mesh.numnp];
  const int nv = mesh.nodes_per_element;
  const int numel = mesh.numel;
  const int team = slot.num_threads > 0 ? slot.num_threads : 1;
  const bool cached = !(slot.skip_element_cache && team == 1);
  const int batches = (numel + element_batch - 1) / element_batch;
  if (cached) {
#pragma omp parallel for schedule(static) num_threads(team)
    for (int b = 0; b < batches; ++b) {
      const int e0 = 1 + b * element_batch;
      const int count = std::min(element_batch, numel - e0 + 1);
      double em[25 * element_batch];
      element_matrices(mesh, e0, count, k, 4, em);
      for (int l = 0; l < count; ++l) {
        double* ce = cache + (size_t)(e0 + l - 1) * 16;
        for (int j = 1; j <= nv; ++j)
          for (int i = 1; i <= nv; ++i)
            ce[(i - 1) + 4 * (j - 1)] = em[25 * l + (i - 1) + 5 * (j - 1)];
      }
    }
  }
  int cleared = 0;  // positions 1..cleared hold +0 or their sums so far
  double em[25 * element_batch];
  for (int e = 1; e <= numel; ++e) {
    const double s = fast.elem_sigma[e];
    const int* nodes = mesh.elem_nodes[e];
    const double* m;  // (i, j) at (i-1) + ld (j-1)
    int ld;
    if (cached) {
      m = cache + (size_t)(e - 1) * 16;
      ld = 4;
    } else {
      const int l = (e - 1) % element_batch;
      if (l == 0) element_matrices(mesh, e, std::min(element_batch, numel - e + 1), k, 4, em);
      m = em + 25 * l;
      ld = 5;
    }
    int top = nodes[1];
    for (int i = 2; i <= nv; ++i) top = std::max(top, nodes[i]);
    if (dp[top] > cleared) {
      for (int q = cleared + 1; q <= dp[top]; ++q) a[q] = 0.0;
      cleared = dp[top];
    }
    for (int i = 1; i <= nv; ++i) {
      const int p = nodes[i];
      for (int j = 1; j <= nv; ++j) {
        const int q = nodes[j];
        if (q > p) continue;
        a[dp[p] - (p - q)] += s * m[(i - 1) + ld * (j - 1)];
      }
    }
  }
  for (int q = cleared + 1; q <= size; ++q) a[q] = 0.0;
  if (k == 0.0)  // only the k = 0 matrix is singular without the tie
    for (int n = 1; n <= mesh.numnp; ++n)
      if (mesh.fixed_node[n] == 1) a[dp[n]] *= node_penalty;
}

void assemble_system_fast(const Mesh& mesh, const ForwardWork& fwd, FastWork& fast, double k) {
  set_element_conductivities(mesh, fast);
  WavenumberSlot& slot = fast.slot[0];
  slot.system_matrix = fwd.system_matrix;
  slot.elem_cache = fast.elem_cache;
  slot.skip_element_cache = false;
  slot.k = k;
  slot.num_threads = fast_threads(mesh, fast);
  assemble_system_slot(mesh, fast, slot);
}
