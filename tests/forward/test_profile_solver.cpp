// Profile Cholesky solver against a dense solve, and its failure flag.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "forward/forward.h"
#include "forward/linear_solver.h"
#include "grid_model.h"
#include "mesh/mesh.h"

namespace {

// Random symmetric positive definite matrix with row heights h(i) (entries
// left of the profile are zero), written into system_matrix and returned
// densely (row-major, 1-based n x n).
std::vector<double> make_profile_matrix(int n, unsigned seed, bool definite) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> val(-1.0, 1.0);
  mesh.numnp = n;
  mesh.diag_ptr[1] = 1;
  std::vector<int> first(n + 1, 1);
  for (int i = 2; i <= n; ++i) {
    int h = (int)(rng() % std::min(i, 7));  // 0..min(i-1, 6)
    first[i] = i - h;
    mesh.diag_ptr[i] = mesh.diag_ptr[i - 1] + h + 1;
  }
  std::vector<double> dense((n + 1) * (n + 1), 0.0);
  for (int i = 1; i <= n; ++i)
    for (int j = first[i]; j < i; ++j) dense[i * (n + 1) + j] = dense[j * (n + 1) + i] = val(rng);
  for (int i = 1; i <= n; ++i) {
    double off = 0.0;
    for (int j = 1; j <= n; ++j)
      if (j != i) off += std::fabs(dense[i * (n + 1) + j]);
    dense[i * (n + 1) + i] = off + 0.1 + std::fabs(val(rng));  // diagonally dominant
  }
  if (!definite) dense[(n / 2) * (n + 1) + n / 2] = -1.0;
  for (int i = 1; i <= n; ++i)
    for (int j = first[i]; j <= i; ++j)
      fwd.system_matrix[mesh.diag_ptr[i] - (i - j)] = dense[i * (n + 1) + j];
  return dense;
}

std::vector<double> dense_solve(std::vector<double> a, std::vector<double> b, int n) {
  for (int c = 1; c <= n; ++c) {
    int piv = c;
    for (int r = c + 1; r <= n; ++r)
      if (std::fabs(a[r * (n + 1) + c]) > std::fabs(a[piv * (n + 1) + c])) piv = r;
    for (int j = 1; j <= n; ++j) std::swap(a[c * (n + 1) + j], a[piv * (n + 1) + j]);
    std::swap(b[c], b[piv]);
    for (int r = c + 1; r <= n; ++r) {
      double f = a[r * (n + 1) + c] / a[c * (n + 1) + c];
      for (int j = c; j <= n; ++j) a[r * (n + 1) + j] -= f * a[c * (n + 1) + j];
      b[r] -= f * b[c];
    }
  }
  for (int r = n; r >= 1; --r) {
    for (int j = r + 1; j <= n; ++j) b[r] -= a[r * (n + 1) + j] * b[j];
    b[r] /= a[r * (n + 1) + r];
  }
  return b;
}

TEST(ProfileSolver, MatchesDenseSolve) {
  create_program_state();
  struct Case { int n; unsigned seed; };
  for (Case c : {Case{1, 1}, Case{2, 2}, Case{5, 3}, Case{40, 4}, Case{200, 5}}) {
    SCOPED_TRACE("n=" + std::to_string(c.n));
    std::vector<double> a = make_profile_matrix(c.n, c.seed, true);
    std::mt19937 rng(c.seed + 100);
    std::uniform_real_distribution<double> val(-1.0, 1.0);
    std::vector<double> b(c.n + 1, 0.0);
    for (int i = 1; i <= c.n; ++i) b[i] = val(rng);
    std::vector<double> expect = dense_solve(a, b, c.n);
    fwd.forward_failed = 0;
    ASSERT_EQ(factor_profile(mesh, fwd), 0);
    EXPECT_EQ(fwd.forward_failed, 0);
    std::vector<double> u = b;
    solve_profile(mesh, fwd, u.data());
    for (int i = 1; i <= c.n; ++i) EXPECT_NEAR(u[i], expect[i], 1e-12) << i;
  }
}

TEST(ProfileSolver, NonPositivePivotSetsFailure) {
  create_program_state();
  make_profile_matrix(30, 9, /*definite=*/false);
  fwd.forward_failed = 0;
  EXPECT_EQ(factor_profile(mesh, fwd), 1);
  EXPECT_EQ(fwd.forward_failed, 1);
  make_profile_matrix(30, 9, true);
  EXPECT_EQ(factor_profile(mesh, fwd), 0);  // a fresh factorisation clears the flag
  EXPECT_EQ(fwd.forward_failed, 0);
}

// A pivot that is no finite number fails like a non-positive one: an
// infinite or NaN diagonal entry would otherwise give a factor of NaNs.
TEST(ProfileSolver, NonFinitePivotSetsFailure) {
  create_program_state();
  const struct {
    const char* label;
    int row;
    double value;
  } cases[] = {{"Inf first", 1, HUGE_VAL}, {"Inf later", 12, HUGE_VAL}, {"NaN later", 12, std::nan("")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    make_profile_matrix(30, 9, true);
    fwd.system_matrix[mesh.diag_ptr[c.row]] = c.value;
    EXPECT_EQ(factor_profile(mesh, fwd), 1);
    EXPECT_EQ(fwd.forward_failed, 1);
  }
}

TEST(ProfileSolver, AssembledGridSystemIsSolvedAtZeroWavenumber) {
  using namespace grid_model;
  build_grid(padded_axis(0, 6, 1, 0, 1, false, false), padded_axis(0, 3, 0.5, 0, 1, false, false), 30);
  mesh.log_cond[5] = std::log(2.0);
  // Keep a copy of the assembled matrix to multiply the solution back.
  assemble_system(mesh, fwd, 0.0);
  const int size = mesh.diag_ptr[mesh.numnp];
  std::vector<double> a(fwd.system_matrix, fwd.system_matrix + size + 1);
  ASSERT_EQ(factor_profile(mesh, fwd), 0);
  std::vector<double> b(mesh.numnp + 1, 0.0), u;
  b[17] = 1.0;
  b[30] = -0.25;
  u = b;
  solve_profile(mesh, fwd, u.data());
  // r = A u - b, A symmetric from its lower profile
  std::vector<double> r(mesh.numnp + 1, 0.0);
  for (int i = 1; i <= mesh.numnp; ++i) {
    int f = i == 1 ? 1 : i - (mesh.diag_ptr[i] - mesh.diag_ptr[i - 1]) + 1;
    for (int j = f; j <= i; ++j) {
      double v = a[mesh.diag_ptr[i] - (i - j)];
      r[i] += v * u[j];
      if (j != i) r[j] += v * u[i];
    }
  }
  for (int i = 1; i <= mesh.numnp; ++i) EXPECT_NEAR(r[i], b[i], 1e-9) << i;
  EXPECT_NEAR(u[1], 0.0, 1e-8 * std::fabs(u[17]));  // node 1 is the potential reference
}

TEST(ProfileSolver, ReversedElementOrientationFails) {
  using namespace grid_model;
  build_grid(padded_axis(0, 4, 1, 0, 1, false, false), padded_axis(0, 2, 1, 0, 1, false, false), 10);
  for (int e = 1; e <= mesh.numel; ++e) std::swap(mesh.elem_nodes[e][2], mesh.elem_nodes[e][4]);
  assemble_system(mesh, fwd, 0.3);
  EXPECT_EQ(factor_profile(mesh, fwd), 1);
}

}  // namespace
