// Inverse-side cost of one Gauss-Newton iteration on a survey of 1000
// readings and a grid of 100 x 50 = 5000 parameters: residuals and
// misfit, the first smoothing parameter, and three or five smoothing-parameter
// solves by conjugate gradients (a typical search), with a seeded dense
// Jacobian. The forward computations of the trials are measured by the
// forward benchmarks.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdint>
#include <random>

#include "common/run_settings.h"
#include "data/dataset.h"
#include "inverse/inverse.h"
#include "mesh/mesh.h"

namespace {

void set_up_problem(int npx, int npy, int num_meas) {
  create_program_state();
  settings.mesh_type = 4;
  mesh.nodes_per_element = 4;
  settings.regularised = true;
  settings.log_data = true;
  settings.alpha_aniso = 1.0;
  settings.roughness_width = 5;
  settings.alpha_max = 1e11;
  settings.num_alpha = 10;
  mesh.npx = npx;
  mesh.npy = npy;
  mesh.num_params = npx * npy;
  mesh.numnp = (npx + 1) * (npy + 1);
  mesh.numel = npx * npy;
  for (int i = 1; i <= npx + 1; ++i)
    for (int j = 1; j <= npy + 1; ++j) {
      int n = (i - 1) * (npy + 1) + j;
      mesh.x[n] = 0.5 * (i - 1);
      mesh.y[n] = 0.25 * (j - 1);
    }
  for (int c = 1; c <= npx; ++c)
    for (int r = 1; r <= npy; ++r) {
      int e = (c - 1) * npy + r, n1 = (c - 1) * (npy + 1) + r;
      mesh.elem_nodes[e][1] = n1;
      mesh.elem_nodes[e][2] = n1 + npy + 1;
      mesh.elem_nodes[e][3] = n1 + npy + 2;
      mesh.elem_nodes[e][4] = n1 + 1;
      mesh.elem_param[e] = e;
    }
  for (int p = 1; p <= mesh.num_params; ++p) {
    settings.param_block[p] = 1.0;
    models.start_model[p] = models.iteration_model[p] = -4.6;
  }
  build_roughness(settings, mesh, roughness, inverse_scratch);
  std::mt19937 gen(12345u);
  auto uniform = [&gen]() { return double(gen()) / 4294967296.0; };
  dataset.num_meas = num_meas;
  for (int i = 1; i <= num_meas; ++i) {
    dataset.observed[i] = 1.0 + uniform();
    dataset.calculated[i] = dataset.observed[i] * (1.0 + 0.1 * (uniform() - 0.5));
    dataset.weight[i] = 50.0;
  }
  for (int p = 1; p <= mesh.num_params; ++p)
    for (int i = 1; i <= num_meas; ++i) jac_at(i, p) = 1e-3 * (uniform() - 0.5);
}

// Arguments: threads (0 = every core); together 0 = the three solves one
// after another, 1 = solved together over shared passes (as the search
// does, same bits); trials = how many smoothing parameters are solved.
void BM_InverseWorkOfOneIteration(benchmark::State& state) {
  set_up_problem(100, 50, 1000);
  omp_set_num_threads(state.range(0) > 0 ? (int)state.range(0) : omp_get_num_procs());
  const bool together = state.range(1) != 0;
  const int trials = (int)state.range(2);
  static double updates[max_trial_block][mnum_params + 1];
  for (auto _ : state) {
    build_residuals(settings, mesh, dataset, jac);
    inv.iteration = 1;
    inv.rms_start = rms_misfit(settings, dataset, dataset.calculated, dataset.weight);
    choose_alpha_top(settings, mesh, dataset, jac, inv, inverse_tuning, inverse_scratch);
    double alphas[max_trial_block];
    for (int k = 0; k < trials; ++k) alphas[k] = inv.alpha_top / (1 << k);
    if (together) {
      double* out[max_trial_block];
      SolveResult results[max_trial_block];
      for (int k = 0; k < trials; ++k) out[k] = updates[k];
      solve_inverse_trials(program_inverse_state(), alphas, trials, out, results);
      benchmark::DoNotOptimize(results[0]);
    } else {
      for (int k = 0; k < trials; ++k) {
        SolveResult r = solve_inverse(program_inverse_state(), alphas[k]);
        benchmark::DoNotOptimize(r);
      }
    }
    benchmark::DoNotOptimize(models.model_update[1]);
  }
  state.counters["threads"] = omp_get_max_threads();
}
BENCHMARK(BM_InverseWorkOfOneIteration)
    ->ArgNames({"threads", "together", "trials"})
    ->Args({1, 0, 3})
    ->Args({1, 1, 3})
    ->Args({0, 0, 3})
    ->Args({0, 1, 3})
    ->Args({1, 0, 5})
    ->Args({1, 1, 5})
    ->Args({0, 0, 5})
    ->Args({0, 1, 5})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
