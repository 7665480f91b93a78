// The fast forward path against the plain loops, bit for bit (memcmp), with
// 1 and with 4 threads: the factor, block substitutions of every width, and
// whole forward runs with and without singularity removal and Jacobian, on
// grids and triangles.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "common/run_settings.h"
#include "data/dataset.h"
#include "forward/forward.h"
#include "forward/linear_solver.h"
#include "grid_model.h"
#include "mesh/mesh.h"

namespace {
using namespace grid_model;

// Sets the OpenMP thread count for one scope, and lets even these small
// meshes use every thread.
struct Threads {
  int saved, saved_min, saved_team;
  explicit Threads(int n)
      : saved(omp_get_max_threads()),
        saved_min((create_program_state(), fast.min_nodes_per_thread)),
        saved_team(fast.min_nodes_per_team_thread) {
    omp_set_num_threads(n);
    fast.min_nodes_per_thread = 1;
    fast.min_nodes_per_team_thread = 1;
  }
  ~Threads() {
    omp_set_num_threads(saved);
    fast.min_nodes_per_thread = saved_min;
    fast.min_nodes_per_team_thread = saved_team;
  }
};

bool same_bits(const double* a, const double* b, size_t n) {
  return n == 0 || std::memcmp(a, b, n * sizeof(double)) == 0;
}

// Runs the solver's vector kernels with `lanes` lanes for one scope (both
// widths must give the plain loops' bits; 4 only where the processor has
// AVX2, else the narrow kernels run twice).
struct Lanes {
  int saved;
  explicit Lanes(int lanes) : saved(solver_lanes(forward_scratch)) {
    set_solver_lanes(forward_scratch, lanes);
  }
  ~Lanes() { set_solver_lanes(forward_scratch, saved); }
};

// Random diagonally dominant profile matrix of n rows, heights up to
// max_height (one row reaching back to column 1, the widest case), into
// system_matrix; returns a copy of positions 0..diag_ptr(n). With a
// `jitter` >= 0 the heights are max_height minus up to jitter, as in a
// mesh numbered across its short side, where consecutive rows start close
// together and a block of rows shares most of its columns.
std::vector<double> random_profile(int n, int max_height, unsigned seed, int jitter = -1) {
  create_program_state();
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> val(-1.0, 1.0);
  mesh.numnp = n;
  mesh.diag_ptr[1] = 1;
  for (int i = 2; i <= n; ++i) {
    int h = (int)(rng() % (unsigned)std::min(i, max_height + 1));
    if (jitter >= 0) h = std::min(i - 1, std::max(0, max_height - (int)(rng() % (unsigned)(jitter + 1))));
    if (i == n - 3) h = i - 1;  // a full row
    mesh.diag_ptr[i] = mesh.diag_ptr[i - 1] + h + 1;
  }
  double* a = fwd.system_matrix;
  for (int i = 1; i <= n; ++i) {
    int len = mesh.diag_ptr[i] - (i > 1 ? mesh.diag_ptr[i - 1] : 0);
    for (int p = mesh.diag_ptr[i] - len + 1; p < mesh.diag_ptr[i]; ++p) a[p] = val(rng);
    a[mesh.diag_ptr[i]] = 2.0 * n + val(rng);  // dominant for any row sums
  }
  return std::vector<double>(a, a + mesh.diag_ptr[n] + 1);
}

TEST(FastFactor, EqualsPlainFactorBitForBit) {
  for (int lanes : {2, 4}) {
    Lanes l(lanes);
    for (int threads : {1, 4}) {
      for (int n : {1, 2, 5, 9, 200}) {
        for (int h : {1, 3, 40}) {
          for (int jitter : {-1, 0, 2}) {
            Threads t(threads);
            std::vector<double> a0 = random_profile(n, h, 11u * n + h, jitter);
            if (jitter == 2)  // entries of -0, which a sum must keep as the plain loops do
              for (size_t q = 5; q < a0.size(); q += 7)
                if (a0[q] < 0.5) fwd.system_matrix[q] = a0[q] = -0.0;
            ASSERT_EQ(factor_profile(mesh, fwd), 0);
            std::vector<double> plain(fwd.system_matrix, fwd.system_matrix + a0.size());
            std::copy(a0.begin(), a0.end(), fwd.system_matrix);
            ASSERT_EQ(factor_system_fast(mesh, fwd, fast, forward_scratch), 0);
            EXPECT_TRUE(same_bits(plain.data(), fwd.system_matrix, a0.size()))
                << "n " << n << " height " << h << " jitter " << jitter << " threads "
                << threads << " lanes " << lanes;
          }
        }
      }
    }
  }
}

TEST(FastFactor, NonPositivePivotFails) {
  for (int threads : {1, 4}) {
    Threads t(threads);
    Lanes l(threads == 1 ? 2 : 4);
    for (int bad : {1, 2, 57, 200}) {
      random_profile(200, 20, 3);
      fwd.system_matrix[mesh.diag_ptr[bad]] = -1.0;
      EXPECT_EQ(factor_system_fast(mesh, fwd, fast, forward_scratch), 1) << bad;
      EXPECT_EQ(fwd.forward_failed, 1);
    }
  }
}

// Every block width 1..fast_block_rhs, dense right-hand sides and point sources whose
// substitution starts at the source row.
TEST(BlockSolve, EqualsPlainSubstitutionBitForBit) {
  const int n = 300;
  random_profile(n, 25, 5);
  ASSERT_EQ(factor_profile(mesh, fwd), 0);
  std::mt19937 rng(9);
  std::uniform_real_distribution<double> val(-1.0, 1.0);
  for (int lanes : {2, 4})
  for (bool point : {false, true}) {
    Lanes l(lanes);
    for (int nr = 1; nr <= fast_block_rhs; ++nr) {
      std::vector<std::vector<double>> plain(nr, std::vector<double>(n + 1, 0.0));
      int first_row = n;
      for (int r = 0; r < nr; ++r) {
        if (point) {
          int s = 1 + (int)(rng() % n);
          plain[r][s] = 1.0;
          first_row = std::min(first_row, s);
        } else {
          for (int i = 1; i <= n; ++i) plain[r][i] = val(rng);
          first_row = 1;
        }
      }
      std::vector<std::vector<double>> block = plain;
      double* cols[fast_block_rhs];
      for (int r = 0; r < nr; ++r) {
        solve_profile(mesh, fwd, plain[r].data());
        cols[r] = block[r].data();
      }
      solve_system_block(mesh, forward_scratch, fwd.system_matrix, cols, nr, first_row,
                         fast.window);
      for (int r = 0; r < nr; ++r)
        EXPECT_TRUE(same_bits(plain[r].data() + 1, block[r].data() + 1, n))
            << "width " << nr << " rhs " << r << (point ? " point" : " dense") << " lanes "
            << lanes;
    }
  }
}

// Groups of blocks that take turns over stretches of rows: each column must
// still get the plain substitution's bits, whichever block it is in, when the
// blocks start at rows far apart (a block's first source several stretches
// after another's), a full last block or a short one, and meshes shorter
// than one stretch; and so must unit point sources that the solver makes
// itself, in columns that hold only NaN beforehand.
TEST(BlockSolve, GroupsOfBlocksEqualPlainSubstitutionBitForBit) {
  struct Case {
    int n, height, groups, last_nr;
  } cases[] = {{300, 25, 2, fast_block_rhs}, {300, 25, 4, 3}, {700, 40, 3, 1},
               {40, 6, 4, fast_block_rhs}, {9, 3, 2, 2}};
  std::mt19937 rng(17);
  for (const Case& c : cases) {
    random_profile(c.n, c.height, 7u * c.n + c.groups);
    ASSERT_EQ(factor_profile(mesh, fwd), 0);
    ASSERT_GE(solve_groups_fit(mesh), c.groups);
    const int total = (c.groups - 1) * fast_block_rhs + c.last_nr;
    for (int lanes : {2, 4})
      for (bool made : {false, true}) {
        Lanes l(lanes);
        std::vector<std::vector<double>> plain(total, std::vector<double>(c.n + 1, 0.0));
        std::vector<int> first_rows(c.groups, c.n), sources(total);
        for (int r = 0; r < total; ++r) {
          // Block g's sources lie in the g-th part of the rows, the last
          // block's source of all on row n (a block that only starts there).
          const int g = r / fast_block_rhs;
          const int lo = 1 + c.n * g / c.groups, hi = c.n * (g + 1) / c.groups;
          sources[r] = r == total - 1 ? c.n : lo + (int)(rng() % (unsigned)(hi - lo + 1));
          plain[r][sources[r]] = 1.0;
          first_rows[g] = std::min(first_rows[g], sources[r]);
        }
        std::vector<std::vector<double>> grouped = plain;
        std::vector<double*> cols(total);
        for (int r = 0; r < total; ++r) {
          solve_profile(mesh, fwd, plain[r].data());
          if (made) std::fill(grouped[r].begin(), grouped[r].end(), std::nan(""));
          cols[r] = grouped[r].data();
        }
        solve_system_blocks(mesh, forward_scratch, fwd.system_matrix, cols.data(), c.groups,
                            c.last_nr, first_rows.data(), fast.window,
                            made ? sources.data() : nullptr);
        for (int r = 0; r < total; ++r)
          EXPECT_TRUE(same_bits(plain[r].data() + 1, grouped[r].data() + 1, c.n))
              << "n " << c.n << " groups " << c.groups << " last " << c.last_nr << " rhs " << r
              << " lanes " << lanes << (made ? " sources made" : " sources in the columns");
      }
  }
}

// A small inversion-style model: the core cells are parameters with a
// random model, electrodes on the surface and one buried, readings that
// share electrodes in every role. With `buried_rows`, rows of buried
// electrodes below the surface ones as well (three rows: 45 electrodes, so
// a wavenumber's sources make several blocks of substitutions).
void build_case(bool triangles, int singular, bool log_data, int buried_rows = 0) {
  build_grid(padded_axis(0, 10, 1, 4, 1.6, true, true), padded_axis(0, 4, 1, 4, 1.6, false, true), 100);
  std::mt19937 rng(21);
  std::uniform_real_distribution<double> lr(std::log(10.0), std::log(1000.0));
  int p = 0;
  for (int e = 1; e <= mesh.numel; ++e) {
    double x = mesh.x[mesh.elem_nodes[e][1]], y = mesh.y[mesh.elem_nodes[e][1]];
    if (x >= 0 && x < 10 && y < 4) {
      mesh.elem_param[e] = ++p;
      models.current_model[p] = -lr(rng);
      mesh.log_cond[e] = models.current_model[p];
    }
  }
  mesh.num_params = p;
  if (triangles) split_into_triangles();
  for (int i = 0; i <= 10; ++i) add_electrode(i, 0);
  add_electrode(5, 2);
  for (int y = 1; y <= buried_rows; ++y)
    for (int i = 0; i <= 10; ++i)
      if (!(i == 5 && y == 2)) add_electrode(i, y);
  for (int a = 1; a <= 3; ++a)
    for (int x = 1; x + 3 * a <= 11; ++x) add_reading(x, x + 3 * a, x + a, x + 2 * a);
  add_reading(12, 1, 6, 11);
  add_reading(3, 12, 1, 9);
  add_reading(2, 0, 4, 5);  // pole readings: the remote electrode is position 0
  add_reading(7, 3, 9, 0);
  add_reading(4, 0, 8, 0);
  settings.flux_type = 3.0;
  settings.Singular_type = singular;
  settings.log_data = log_data;
  choose_wavenumbers();
}

struct Snapshot {
  std::vector<double> result, potentials, jacobian;
};

Snapshot run(bool fast_path, bool want_jacobian) {
  Snapshot s;
  s.result.assign(dataset.num_meas + 1, 0.0);
  int failed = fast_path
                   ? forward_model({settings, files, timers, mesh, electrodes, models, dataset, jac,
                                    wavenumbers, fwd, fast, forward_scratch},
                                   s.result.data(), want_jacobian)
                   : forward_model_plain({settings, files, timers, mesh, electrodes, models,
                                          dataset, jac, wavenumbers, fwd, fast, forward_scratch},
                                         s.result.data(), want_jacobian);
  EXPECT_EQ(failed, 0);
  for (int e = 1; e <= electrodes.num_electrodes; ++e)
    s.potentials.insert(s.potentials.end(), potential_column(e) + 1, potential_column(e) + mesh.numnp + 1);
  if (want_jacobian)
    for (int p = 1; p <= mesh.num_params; ++p)
      s.jacobian.insert(s.jacobian.end(), &jac_at(1, p), &jac_at(1, p) + dataset.num_meas);
  return s;
}

TEST(FastForward, EqualsPlainDriverBitForBit) {
  struct Case {
    bool triangles;
    int singular;
    bool log_data;
    bool jacobian;
  } cases[] = {{false, 0, true, true}, {false, 1, false, true}, {true, 0, false, true},
               {true, 1, true, true}, {false, 0, false, false}};
  for (const Case& c : cases) {
    build_case(c.triangles, c.singular, c.log_data);
    Snapshot plain = run(false, c.jacobian);
    for (int threads : {1, 4}) {
      Threads t(threads);
      Snapshot fast_run = run(true, c.jacobian);
      SCOPED_TRACE(testing::Message() << "triangles " << c.triangles << " singular " << c.singular
                                      << " log " << c.log_data << " threads " << threads);
      EXPECT_TRUE(same_bits(plain.result.data(), fast_run.result.data(), plain.result.size()));
      EXPECT_TRUE(same_bits(plain.potentials.data(), fast_run.potentials.data(), plain.potentials.size()));
      ASSERT_EQ(plain.jacobian.size(), fast_run.jacobian.size());
      EXPECT_TRUE(same_bits(plain.jacobian.data(), fast_run.jacobian.data(), plain.jacobian.size()));
    }
  }
}

// Wavenumbers side by side: whatever the batches (set by the thread count
// and the memory budget: one slot, two, three, as many as fit), whether
// they are factored by teams or one thread each with the substitutions
// taken by any thread (several blocks of sources per wavenumber with the
// buried rows, a slot's blocks then falling to different threads), the
// results, the last wavenumber's potentials and the Jacobian are the plain
// loops' bits, with and without the Jacobian.
TEST(FastForward, WavenumbersSideBySideEqualPlainInEveryBatching) {
  struct Case {
    bool triangles;
    int singular;
    bool log_data;
    int num_wavenumbers;  // 0: as chosen for the readings (10)
    int buried_rows;
    bool jacobian;
  } cases[] = {{false, 0, true, 0, 0, true}, {false, 1, false, 0, 0, true},
               {true, 1, true, 3, 0, true},  {true, 0, false, 2, 0, true},
               {false, 1, true, 0, 3, true}, {true, 0, false, 0, 3, false},
               {false, 1, false, 5, 3, false}};
  for (const Case& c : cases) {
    build_case(c.triangles, c.singular, c.log_data, c.buried_rows);
    if (c.num_wavenumbers > 0) wavenumbers.num_wavenumbers = c.num_wavenumbers;
    Snapshot plain = run(false, c.jacobian);
    const double slot = wavenumber_slot_bytes(mesh, electrodes, c.singular == 1);
    const double saved_budget = fast.memory_budget;
    const int saved_team = fast.min_team_threads;
    for (int team : {1, 6})
      for (double slots_in_budget : {1.5, 2.0, 3.0, 100.0}) {
        Threads t(4);
        fast.memory_budget = slots_in_budget * slot;
        fast.min_team_threads = team;
        Snapshot side = run(true, c.jacobian);
        fast.memory_budget = saved_budget;
        fast.min_team_threads = saved_team;
        SCOPED_TRACE(testing::Message() << "triangles " << c.triangles << " singular " << c.singular
                                        << " wavenumbers " << wavenumbers.num_wavenumbers
                                        << " electrodes " << electrodes.num_electrodes
                                        << " slots in budget " << slots_in_budget
                                        << " fewest team threads " << team);
        EXPECT_TRUE(same_bits(plain.result.data(), side.result.data(), plain.result.size()));
        EXPECT_TRUE(same_bits(plain.potentials.data(), side.potentials.data(), plain.potentials.size()));
        ASSERT_EQ(plain.jacobian.size(), side.jacobian.size());
        EXPECT_TRUE(same_bits(plain.jacobian.data(), side.jacobian.data(), plain.jacobian.size()));
      }
  }
}

// A forward call that gets fewer threads than it asks for (here one: it is
// called from inside a parallel region that allows no nested team) still
// solves every wavenumber of its batch, with the plain loops' bits.
TEST(FastForward, WavenumbersSideBySideInASmallerTeamEqualPlain) {
  build_case(false, 1, true, 3);
  Snapshot plain = run(false, true);
  Threads t(4);
  const int saved_levels = omp_get_max_active_levels();
  omp_set_max_active_levels(1);
  Snapshot inner;
#pragma omp parallel num_threads(2)
  {
#pragma omp single
    inner = run(true, true);
  }
  omp_set_max_active_levels(saved_levels);
  EXPECT_TRUE(same_bits(plain.result.data(), inner.result.data(), plain.result.size()));
  EXPECT_TRUE(same_bits(plain.potentials.data(), inner.potentials.data(), plain.potentials.size()));
  ASSERT_EQ(plain.jacobian.size(), inner.jacobian.size());
  EXPECT_TRUE(same_bits(plain.jacobian.data(), inner.jacobian.data(), plain.jacobian.size()));
}

// How many wavenumbers go side by side: never more than threads, slots or
// the memory budget allow, and evened out over the batches.
TEST(FastForward, WavenumbersSideBySideFollowThreadsAndBudget) {
  struct Case {
    int num_k, threads;
    double slot_bytes, budget;
    int slots, expected;
    const char* label;
  } cases[] = {
      {13, 15, 1e8, 1e10, 20, 13, "all wavenumbers at once"},
      {20, 15, 1e8, 1e10, 20, 10, "two even batches, not 15 + 5"},
      {20, 4, 1e8, 1e10, 20, 4, "one per thread"},
      {13, 15, 1e8, 4.5e8, 20, 4, "budget of 4.5 slots: 4 batches of 4, 4, 4, 1"},
      {13, 15, 1e8, 0.5e8, 20, 1, "budget below one slot: one at a time"},
      {13, 15, 1e8, 1e10, 3, 3, "reserved slots"},
      {1, 15, 1e8, 1e10, 20, 1, "one wavenumber: the threaded factor"},
      {10, 1, 1e8, 1e10, 20, 1, "one thread"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(wavenumbers_side_by_side(c.num_k, c.threads, c.slot_bytes, c.budget, c.slots), c.expected)
        << c.label;
}

// Two-dimensional flow (flux 2): one solve with k = 0.
TEST(FastForward, LineSourcesEqualPlain) {
  build_case(false, 1, false);
  settings.flux_type = 2.0;
  Snapshot plain = run(false, true);
  Threads t(4);
  Snapshot fast_run = run(true, true);
  EXPECT_TRUE(same_bits(plain.result.data(), fast_run.result.data(), plain.result.size()));
  EXPECT_TRUE(same_bits(plain.jacobian.data(), fast_run.jacobian.data(), plain.jacobian.size()));
}

TEST(FastForward, MisorientedMeshFailsLikePlain) {
  build_case(false, 0, false);
  for (int e = 1; e <= mesh.numel; ++e) std::swap(mesh.elem_nodes[e][2], mesh.elem_nodes[e][4]);
  std::vector<double> result(dataset.num_meas + 1);
  Threads t(4);
  EXPECT_EQ(forward_model_plain({settings, files, timers, mesh, electrodes, models, dataset, jac,
                                 wavenumbers, fwd, fast, forward_scratch},
                                result.data(), true),
            1);
  EXPECT_EQ(forward_model({settings, files, timers, mesh, electrodes, models, dataset, jac,
                           wavenumbers, fwd, fast, forward_scratch},
                          result.data(), true),
            1);
  EXPECT_EQ(fwd.forward_failed, 1);
}

}  // namespace
