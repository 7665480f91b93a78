// One forward run (transfer resistances, no Jacobian) of a 64-electrode
// surface line with 20 wavenumbers, on a grid near the capacity
// (700 x 114 nodes) and on a mid-size grid (300 x 60 nodes). The model is
// built once outside the timed loop; forward_model allocates nothing.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "common/state.h"
#include "forward/forward.h"
#include "grid_model.h"

namespace {
using namespace grid_model;

// nx x ny nodes: a core of nx - 2 pad columns at 0.5 m and ny - pad rows,
// padding growing by 1.3; 64 electrodes at 1 m spacing centred in the core;
// Wenner a = 1..10 readings; 20 wavenumbers (ratio 1000, head capped).
void build_bench_model(int nx, int ny, int singular) {
  const int pad = 12;
  const int core_x = nx - 2 * pad;  // nodes
  const int core_y = ny - pad;
  build_grid(padded_axis(0, 0.5 * (core_x - 1), 0.5, pad, 1.3, true, true),
             padded_axis(0, 0.5 * (core_y - 1), 0.5, pad, 1.3, false, true), 100);
  for (int e = 1; e <= mesh.numel; ++e)
    if (e % 7 == 0) mesh.log_cond[e] = -std::log(30.0);
  const double x0 = 0.25 * (core_x - 1) - 31.5;
  for (int i = 0; i < 64; ++i) add_electrode(std::round(x0) + i, 0);
  for (int a = 1; a <= 10; ++a)
    for (int x = 0; x + 3 * a < 64; ++x) add_reading(x + 1, x + 3 * a + 1, x + a + 1, x + 2 * a + 1);
  settings.flux_type = 3.0;
  settings.Singular_type = singular;
  settings.log_data = false;
  select_wavenumbers(max_wavenumbers, 1.0, 1000.0);
}

void run_forward(benchmark::State& state) {
  build_bench_model((int)state.range(0), (int)state.range(1), (int)state.range(2));
  static double result[mnum_ind_meas + 1];
  for (auto _ : state) {
    int failed = forward_model(result, false);
    benchmark::DoNotOptimize(failed);
    benchmark::DoNotOptimize(result[1]);
  }
  state.counters["nodes"] = mesh.numnp;
  state.counters["profile"] = mesh.diag_ptr[mesh.numnp];
  state.counters["wavenumbers"] = wavenumbers.num_wavenumbers;
  state.counters["readings"] = dataset.num_meas;
}

}  // namespace

BENCHMARK(run_forward)
    ->ArgNames({"nx", "ny", "singular"})
    ->Args({300, 60, 0})
    ->Args({300, 60, 1})
    ->Args({700, 114, 0})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

BENCHMARK_MAIN();
