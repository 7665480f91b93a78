// Assembly of the finite-element system of one wavenumber into profile
// storage, its Cholesky factorisation in place, and the substitutions.
//
// Storage: the lower triangle row by row, each row i from its first stored
// column f(i) up to the diagonal; positions 1-based, diagonal of row i at
// diag_ptr(i), entry (i, j) at diag_ptr(i) - (i - j). So a row is one
// contiguous segment and every inner loop below runs along one or two such
// segments. Only positions 1..diag_ptr(numnp) are touched.
//
// Boundary: natural (zero normal current) everywhere. For k = 0 (line
// sources) node 1 is held near zero potential by multiplying its diagonal
// by node_penalty: that makes the matrix positive definite and returns the
// current of a point source through node 1. For k > 0 the k^2 sigma term
// makes the matrix positive definite already and no node is tied.
#include <cassert>
#include <cfloat>
#include <cmath>

#include "common/run_settings.h"
#include "forward/forward.h"
#include "forward/linear_solver.h"
#include "mesh/mesh.h"

namespace {
// First stored column of row i.
inline int first_column(const int* dp, int i) { return i == 1 ? 1 : i - (dp[i] - dp[i - 1]) + 1; }
}  // namespace

void assemble_system(const Mesh& mesh, ForwardWork& fwd, double k) {
  const int* dp = mesh.diag_ptr;
  double* a = fwd.system_matrix;
  const int size = dp[mesh.numnp];
  for (int i = 1; i <= size; ++i) a[i] = 0.0;

  const int nv = mesh.nodes_per_element;
  for (int e = 1; e <= mesh.numel; ++e) {
    const double s = std::exp(mesh.log_cond[e]);  // conductivity, S/m
    const int* nodes = mesh.elem_nodes[e];
    element_matrix(mesh.x, mesh.y, nodes, nv, k, fwd.elem_matrix);
    for (int i = 1; i <= nv; ++i) {
      const int p = nodes[i];
      for (int j = 1; j <= nv; ++j) {
        const int q = nodes[j];
        if (q > p) continue;  // the mirror pair is added when i and j swap
        a[dp[p] - (p - q)] += s * fwd.elem_matrix[(i - 1) + 5 * (j - 1)];
      }
    }
  }
  if (k == 0.0)  // only the k = 0 matrix is singular without the tie
    for (int n = 1; n <= mesh.numnp; ++n)
      if (mesh.fixed_node[n] == 1) a[dp[n]] *= node_penalty;
}

int factor_profile(const Mesh& mesh, ForwardWork& fwd) {
  const int* dp = mesh.diag_ptr;
  double* a = fwd.system_matrix;
  const int n = mesh.numnp;
  fwd.forward_failed = 0;
  if (!(a[1] > 0.0 && a[1] <= DBL_MAX)) {  // NaN, 0, negative or infinite
    fwd.forward_failed = 1;
    return 1;
  }
  a[1] = std::sqrt(a[1]);
  for (int i = 2; i <= n; ++i) {
    const int fi = first_column(dp, i);
    const int row_i = dp[i] - i;  // a[row_i + c] = L(i, c)
    for (int j = fi; j < i; ++j) {
      const int fj = first_column(dp, j);
      const int row_j = dp[j] - j;
      const int c0 = fi > fj ? fi : fj;
      double t = a[row_i + j];
      for (int c = c0; c < j; ++c) t -= a[row_i + c] * a[row_j + c];  // t -= L(i,c) L(j,c)
      a[row_i + j] = t / a[dp[j]];
    }
    double d = a[dp[i]];
    for (int c = fi; c < i; ++c) d -= a[row_i + c] * a[row_i + c];  // d -= L(i,c)^2
    if (!(d > 0.0 && d <= DBL_MAX)) {
      fwd.forward_failed = 1;
      return 1;
    }
    a[dp[i]] = std::sqrt(d);
  }
  return 0;
}

void solve_profile(const Mesh& mesh, const ForwardWork& fwd, double* b) {
  const int* dp = mesh.diag_ptr;
  const double* a = fwd.system_matrix;
  const int n = mesh.numnp;
  // L y = b
  b[1] = b[1] / a[1];
  for (int i = 2; i <= n; ++i) {
    const int fi = first_column(dp, i);
    const int row_i = dp[i] - i;
    double t = b[i];
    for (int c = fi; c < i; ++c) t -= a[row_i + c] * b[c];
    b[i] = t / a[dp[i]];
  }
  // L^T u = y, column i of L^T is row i of L
  for (int i = n; i >= 2; --i) {
    const int fi = first_column(dp, i);
    const int row_i = dp[i] - i;
    b[i] = b[i] / a[dp[i]];
    const double bi = b[i];
    for (int c = fi; c < i; ++c) b[c] -= a[row_i + c] * bi;
  }
  b[1] = b[1] / a[1];
}
