// The Jacobian accumulation (accumulate_jacobian_slots) against its
// one-reading-at-a-time reference, bit for bit (memcmp), on the potentials
// and element matrices of real forward runs: quadrilaterals and triangles
// under topography, log and true data, parameters of several elements that
// are not neighbours in the element numbering, elements of no parameter,
// readings of every fields choice (reading_pair 0 to 3) in runs that
// leave lanes and single readings over, and 1, 3 and 4 threads.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "common/run_settings.h"
#include "data/dataset.h"
#include "forward/forward.h"
#include "grid_model.h"
#include "mesh/mesh.h"

namespace {
using namespace grid_model;

// 10 x 4 core cells under a surface that rises and falls by 0.4 m (the
// nodes move down with it, less with depth); parameter of the pair of
// cells (2 c - 1, 2 c) in each row, so a parameter's two elements lie a
// whole column of elements apart; the padding has no parameter.
void build_ground(bool triangles) {
  build_grid(padded_axis(0, 10, 1, 3, 1.6, true, true), padded_axis(0, 4, 1, 3, 1.6, false, true), 100);
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> lr(std::log(10.0), std::log(1000.0));
  const int rows = mesh.numnp_y - 1;
  int columns = 0;
  for (int e = 1; e <= mesh.numel; ++e) {
    const int row = (e - 1) % rows + 1;  // 1 at the surface
    const double x = mesh.x[mesh.elem_nodes[e][1]], y = mesh.y[mesh.elem_nodes[e][1]];
    mesh.log_cond[e] = -lr(rng);
    if (x > -0.01 && x < 9.99 && y < 3.99) {
      mesh.elem_param[e] = ((int)std::lround(x) / 2) * 8 + row;  // rows 1..4: parameters 5..8 stay empty
      columns = std::max(columns, mesh.elem_param[e]);
    }
  }
  double depth = 0;
  for (int n = 1; n <= mesh.numnp; ++n) depth = std::max(depth, mesh.y[n]);
  auto surface = [](double x) { return 0.4 * std::sin(0.9 * x); };
  for (int n = 1; n <= mesh.numnp; ++n) mesh.y[n] += surface(mesh.x[n]) * (1.0 - mesh.y[n] / depth);
  mesh.num_params = columns;
  for (int p = 1; p <= columns; ++p) models.current_model[p] = 0.0;
  if (triangles) split_into_triangles();
  for (int i = 0; i <= 10; ++i) add_electrode(i, surface(i));
  add_electrode(5, 2);
  add_reading(2, 2, 4, 5);  // both currents on one electrode: no terms
  for (int a = 1; a <= 3; ++a)
    for (int x = 1; x + 3 * a <= 11; ++x) {
      add_reading(x, x + 3 * a, x + a, x + 2 * a);
      add_reading(x + a, x + 2 * a, x, x + 3 * a);
    }
  add_reading(12, 1, 6, 11);
  add_reading(3, 12, 1, 9);
  settings.flux_type = 3.0;
  settings.Singular_type = 0;
  choose_wavenumbers();
}

// The OpenMP thread count for one scope, letting this small mesh use all.
struct Threads {
  int saved, saved_min;
  explicit Threads(int n) : saved(omp_get_max_threads()), saved_min(fast.min_nodes_per_thread) {
    omp_set_num_threads(n);
    fast.min_nodes_per_thread = 1;
  }
  ~Threads() {
    omp_set_num_threads(saved);
    fast.min_nodes_per_thread = saved_min;
  }
};

// Columns 1..num_params of the Jacobian after one accumulation from the
// same non-zero start (the sums add to what the columns hold).
std::vector<double> accumulate(bool reference, const WavenumberSlot* const* slots, int count) {
  const int num_meas = dataset.num_meas, num_params = mesh.num_params;
  for (int p = 1; p <= num_params; ++p)
    for (int m = 1; m <= num_meas; ++m) jac_at(m, p) = 1e-3 * std::sin(0.37 * m + 1.9 * p);
  if (reference)
    accumulate_jacobian_slots_plain(settings, timers, mesh, dataset, jac, fwd, fast, slots, count);
  else
    accumulate_jacobian_slots(settings, timers, mesh, dataset, jac, fwd, fast, forward_scratch,
                              slots, count);
  std::vector<double> out;
  for (int p = 1; p <= num_params; ++p) out.insert(out.end(), &jac_at(1, p), &jac_at(1, p) + num_meas);
  return out;
}

TEST(JacobianKernel, EqualsOneReadingAtATimeBitForBit) {
  struct Case {
    bool triangles;
    bool log_data;
    bool separate_fields;  // potential pairs' fields differ from the current pairs'
    int pair_every;        // every n-th reading takes pair 1, the next ones pairs 2 and 3; 0 = none
  } cases[] = {{false, true, false, 0}, {false, false, true, 3}, {true, false, false, 0},
               {true, true, true, 4},   {false, true, true, 7}};
  for (const Case& c : cases) {
    create_program_state();
    build_ground(c.triangles);
    settings.log_data = c.log_data;
    // Three wavenumbers side by side, so three slots hold their own
    // potentials and element matrices.
    wavenumbers.num_wavenumbers = 3;
    fast.memory_budget = 1e12;
    std::vector<double> result(dataset.num_meas + 1);
    {
      Threads t(3);
      ASSERT_EQ(forward_model({settings, files, timers, mesh, electrodes, models, dataset, jac,
                               wavenumbers, fwd, fast, forward_scratch},
                              result.data(), false),
                0);
    }
    const WavenumberSlot* slots[3] = {&fast.slot[2], &fast.slot[1], &fast.slot[0]};
    ASSERT_NE(slots[0]->g, slots[1]->g);
    ASSERT_NE(slots[1]->g, slots[2]->g);
    if (c.separate_fields) {
      // As with singularity removal: other fields for the potential pairs.
      fwd.num_removal_sources = 1;
      for (int q = 0; q < 3; ++q)
        for (int e = 1; e <= electrodes.num_electrodes; ++e)
          for (int n = 1; n <= mesh.numnp; ++n) {
            const size_t at = (size_t)(e - 1) * mnumnp + (n - 1);
            fast.slot[q].adjoint_potential[at] = fast.slot[q].elec_potential[at] * (1.0 + 0.01 * ((n * 7 + e) % 13));
          }
    } else {
      fwd.num_removal_sources = 0;
    }
    for (int m = 1; m <= dataset.num_meas; ++m) {
      const int r = c.pair_every > 0 ? m % c.pair_every : 1;
      // pair 3 (plain fields of both pairs) where the potential pairs' fields differ
      fwd.reading_pair[m] = c.pair_every > 0 && r == 0                         ? 1
                            : c.pair_every > 0 && r == 1 && m > 1              ? 2
                            : c.pair_every > 3 && r == 2 && c.separate_fields ? 3
                                                                               : 0;
    }
    const std::vector<double> reference = accumulate(true, slots, 3);
    for (int threads : {1, 3, 4}) {
      Threads t(threads);
      for (int count : {1, 3}) {
        const std::vector<double> plain = count == 3 ? reference : accumulate(true, slots, count);
        const std::vector<double> fast_sums = accumulate(false, slots, count);
        SCOPED_TRACE(testing::Message() << "triangles " << c.triangles << " log " << c.log_data << " separate "
                                        << c.separate_fields << " pairs every " << c.pair_every
                                        << " threads " << threads << " wavenumbers " << count);
        ASSERT_EQ(plain.size(), fast_sums.size());
        EXPECT_EQ(std::memcmp(plain.data(), fast_sums.data(), plain.size() * sizeof(double)), 0);
      }
    }
  }
}

}  // namespace
