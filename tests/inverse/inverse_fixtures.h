// Small in-process set-ups for the inversion tests: a uniform grid of
// parameter cells, a seeded Jacobian and dense linear algebra to compare
// the iterative solvers with.
#pragma once
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "common/run_settings.h"
#include "data/dataset.h"
#include "inverse/inverse.h"
#include "mesh/mesh.h"

// Uniform grid of npx x npy cells of size dx x dy, one parameter per cell,
// numbered down the columns. Nodes are numbered down the node columns.
inline void make_grid(int npx, int npy, double dx, double dy) {
  create_program_state();
  static const RunSettings fresh{};
  settings = fresh;
  settings.mesh_type = 4;
  mesh.nodes_per_element = 4;
  settings.roughness_width = 5;
  settings.regularised = true;
  settings.alpha_aniso = 1.0;
  mesh.numnp_x = npx + 1;
  mesh.numnp_y = npy + 1;
  mesh.numnp = (npx + 1) * (npy + 1);
  for (int i = 1; i <= npx + 1; ++i)
    for (int j = 1; j <= npy + 1; ++j) {
      int n = (i - 1) * (npy + 1) + j;
      mesh.x[n] = (i - 1) * dx;
      mesh.y[n] = (j - 1) * dy;
    }
  mesh.numel = npx * npy;
  for (int c = 1; c <= npx; ++c)
    for (int r = 1; r <= npy; ++r) {
      int e = (c - 1) * npy + r;
      int n1 = (c - 1) * (npy + 1) + r;
      mesh.elem_nodes[e][1] = n1;
      mesh.elem_nodes[e][2] = n1 + npy + 1;
      mesh.elem_nodes[e][3] = n1 + npy + 2;
      mesh.elem_nodes[e][4] = n1 + 1;
      mesh.elem_param[e] = e;
    }
  mesh.npx = npx;
  mesh.npy = npy;
  mesh.num_params = npx * npy;
  for (int p = 1; p <= mesh.num_params; ++p) settings.param_block[p] = 1.0;
}

// Uniform deviates in [-1, 1) from a fixed-seed generator (portable).
struct Deviates {
  std::mt19937 gen;
  explicit Deviates(uint32_t seed) : gen(seed) {}
  double next() { return (double(gen()) / 4294967296.0) * 2.0 - 1.0; }
};

// Fills jac(1..m, 1..n), weights, residuals and both models.
inline void fill_problem(int m, uint32_t seed) {
  Deviates d(seed);
  dataset.num_meas = m;
  for (int i = 1; i <= m; ++i) {
    dataset.weight[i] = 1.0 + 0.5 * d.next();
    dataset.residual[i] = d.next();
    dataset.ignored[i] = 0;
  }
  for (int p = 1; p <= mesh.num_params; ++p) {
    for (int i = 1; i <= m; ++i) jac_at(i, p) = d.next();
    models.iteration_model[p] = -4.6 + 0.3 * d.next();
    models.start_model[p] = -4.6;
  }
}

// J = A diag(s) B on the 8 x 5 grid (40 parameters, 60 readings) with
// random A, B and s over seven decades, so J^T J spans fourteen, which no
// diagonal scaling evens out; the residuals r = A diag(1/s) c give the
// right-hand side a share in every mode.
inline void fill_ill_conditioned() {
  const int n = 40, m = 60;
  fill_problem(m, 5);
  Deviates d(17);
  std::vector<double> a(m * n), b(n * n), sv(n);
  for (double& v : a) v = d.next();
  for (double& v : b) v = d.next();
  for (int k = 0; k < n; ++k) sv[k] = std::pow(10.0, -7.0 * k / (n - 1));
  for (int i = 1; i <= m; ++i) {
    dataset.weight[i] = 1.0;
    dataset.residual[i] = 0.0;
    for (int k = 0; k < n; ++k) dataset.residual[i] += a[(i - 1) * n + k] / sv[k] * d.next();
    for (int p = 1; p <= n; ++p) {
      double s = 0.0;
      for (int k = 0; k < n; ++k) s += a[(i - 1) * n + k] * sv[k] * b[k * n + p - 1];
      jac_at(i, p) = s;
    }
  }
}

// Dense n x n matrix (row-major, 0-based) of the roughness operator over
// the first `width` slots.
inline std::vector<double> dense_roughness(int width) {
  int n = mesh.num_params;
  std::vector<double> r(size_t(n) * n, 0.0);
  for (int j = 1; j <= n; ++j)
    for (int k = 1; k <= width; ++k) {
      int c = roughness.rough_col[j][k];
      if (c) r[size_t(j - 1) * n + (c - 1)] += roughness.rough_val[j][k];
    }
  return r;
}

// J^T W^2 J, dense.
inline std::vector<double> dense_normal() {
  int n = mesh.num_params, m = dataset.num_meas;
  std::vector<double> a(size_t(n) * n, 0.0);
  for (int j = 1; j <= n; ++j)
    for (int k = 1; k <= n; ++k) {
      double s = 0.0;
      for (int i = 1; i <= m; ++i)
        s += jac_at(i, j) * dataset.weight[i] * dataset.weight[i] * jac_at(i, k);
      a[size_t(j - 1) * n + (k - 1)] = s;
    }
  return a;
}

// Solves a x = b for symmetric positive definite a by Cholesky.
inline std::vector<double> cholesky_solve(std::vector<double> a, std::vector<double> b) {
  int n = int(b.size());
  for (int j = 0; j < n; ++j) {
    double d = a[size_t(j) * n + j];
    for (int k = 0; k < j; ++k) d -= a[size_t(j) * n + k] * a[size_t(j) * n + k];
    d = std::sqrt(d);
    a[size_t(j) * n + j] = d;
    for (int i = j + 1; i < n; ++i) {
      double s = a[size_t(i) * n + j];
      for (int k = 0; k < j; ++k) s -= a[size_t(i) * n + k] * a[size_t(j) * n + k];
      a[size_t(i) * n + j] = s / d;
    }
  }
  for (int i = 0; i < n; ++i) {  // L y = b
    for (int k = 0; k < i; ++k) b[i] -= a[size_t(i) * n + k] * b[k];
    b[i] /= a[size_t(i) * n + i];
  }
  for (int i = n - 1; i >= 0; --i) {  // L^T x = y
    for (int k = i + 1; k < n; ++k) b[i] -= a[size_t(k) * n + i] * b[k];
    b[i] /= a[size_t(i) * n + i];
  }
  return b;
}
