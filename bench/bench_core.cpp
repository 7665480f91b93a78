// The public core's forward calls, timed in the process that calls them:
// the reference for the cost of the same calls from Python
// (bench/python_forward_cost.py writes the case and runs these). The case
// comes from the folder TOVIK_BENCH_CORE_CASE: a forward-mode run folder,
// and beside its inputs `arrays.txt`, the same grid, model and survey as
// five lines of numbers (node x; node depths; cell resistivities in element
// order; label, column, row per electrode; P+ P- C+ C- per reading).
// Without it the cases are skipped.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tovik/tovik.h"

namespace {

const char* core_case() { return std::getenv("TOVIK_BENCH_CORE_CASE"); }

template <typename T>
std::vector<T> numbers(const std::string& line) {
  std::istringstream in(line);
  std::vector<T> v;
  for (T x; in >> x;) v.push_back(x);
  return v;
}

void core_forward_folder(benchmark::State& state) {
  if (!core_case()) return state.SkipWithError("TOVIK_BENCH_CORE_CASE is not set");
  const std::string folder = core_case();
  for (auto _ : state) benchmark::DoNotOptimize(tovik::forward_folder(folder));
}

void core_forward_arrays(benchmark::State& state) {
  if (!core_case()) return state.SkipWithError("TOVIK_BENCH_CORE_CASE is not set");
  std::ifstream in(std::string(core_case()) + "/arrays.txt");
  std::string line[5];
  for (auto& l : line) std::getline(in, l);
  tovik::GridModel grid;
  grid.x = numbers<double>(line[0]);
  grid.depth = numbers<double>(line[1]);
  grid.resistivity = numbers<double>(line[2]);
  tovik::Survey survey;
  std::vector<int> e = numbers<int>(line[3]);
  for (size_t k = 0; k + 2 < e.size(); k += 3) survey.electrodes.push_back({e[k], e[k + 1], e[k + 2]});
  survey.readings = numbers<int>(line[4]);
  for (auto _ : state) benchmark::DoNotOptimize(tovik::forward(grid, survey));
}

}  // namespace

BENCHMARK(core_forward_folder)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(core_forward_arrays)->Unit(benchmark::kMillisecond)->UseRealTime();
