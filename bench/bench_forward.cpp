// Forward benchmarks on a 64-electrode surface line with 20 wavenumbers,
// side by side in one run:
// - per_wavenumber: one wavenumber of the near-capacity grid (700 x 114
//   nodes): assembly, factorisation and all 64 substitutions, with the
//   plain loops (one substitution per electrode) and with the fast path on
//   1 thread and on every core;
// - per_wavenumber_cholmod: CHOLMOD (supernodal, AMD) factor plus one
//   blocked solve of the same right-hand sides on the same matrix;
// - run_forward: whole forward runs (no Jacobian), plain and fast;
// - gauss_newton_forward_work: the forward share of one Gauss-Newton
//   iteration (Jacobian run and three trial runs) on the mid-size grid;
// - near_capacity_program: the built program itself, run as a user runs
//   it (a fresh process in a folder of input files) on the near-capacity
//   case of near_capacity_forward, beside it, so that what the whole run
//   adds to the kernels (reading, set-up, storage, writing, exit) shows.
// Threads argument 0 = every core. peak_MB is the peak resident memory of
// the process so far (it only grows: read each row against the ones before).
// Models are built outside the timed loops; nothing is allocated per call.
#include <benchmark/benchmark.h>
#include <cholmod.h>
#include <omp.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/run_settings.h"
#include "data/dataset.h"
#include "forward/forward.h"
#include "forward/linear_solver.h"
#include "grid_model.h"
#include "mesh/mesh.h"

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
  select_wavenumbers(wavenumbers, max_wavenumbers, 1.0, 1000.0);
}

double peak_resident_mb() {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss / 1024.0;  // kB on Linux
}

// Threads argument: 0 = every core (the default), otherwise that count.
void set_threads(int64_t threads) {
  omp_set_num_threads(threads > 0 ? (int)threads : omp_get_num_procs());
}

const double bench_k_index = 10;  // a mid-range wavenumber of the 20

// One wavenumber: assembly, factorisation and a substitution for every
// electrode. variant 0: the plain loops, one substitution per electrode;
// variant 1: the fast path (threads from the second argument).
void per_wavenumber(benchmark::State& state) {
  build_bench_model(700, 114, 0);
  const int variant = (int)state.range(0);
  set_threads(state.range(1));
  const double k = wavenumbers.wavenumber[(int)bench_k_index];
  double factor_s = 0.0, solve_s = 0.0;  // fast path: the two stages, summed over iterations
  for (auto _ : state) {
    if (variant == 0) {
      assemble_system(mesh, fwd, k);
      factor_profile(mesh, fwd);
      for (int e = 1; e <= electrodes.num_electrodes; ++e) {
        double* u = potential_column(e);
        for (int n = 1; n <= mesh.numnp; ++n) u[n] = 0.0;
        u[electrodes.elec_node[e]] = 1.0;
        solve_profile(mesh, fwd, u);
      }
    } else {
      assemble_system_fast(mesh, fwd, fast, k);
      const double t0 = omp_get_wtime();
      factor_system_fast(mesh, fwd, fast, forward_scratch);
      const double t1 = omp_get_wtime();
      solve_electrode_potentials(mesh, electrodes, fwd, fast, forward_scratch,
                                 fast.slot[0], false, fwd.elec_potential);
      factor_s += t1 - t0;
      solve_s += omp_get_wtime() - t1;
    }
    benchmark::DoNotOptimize(potential_column(1)[1]);
  }
  state.counters["threads"] = variant == 0 ? 1 : fast_threads(mesh, fast);
  state.counters["rhs"] = electrodes.num_electrodes;
  state.counters["peak_MB"] = peak_resident_mb();
  if (variant != 0 && state.iterations() > 0) {
    state.counters["factor_ms"] = 1e3 * factor_s / (double)state.iterations();
    state.counters["solve_ms"] = 1e3 * solve_s / (double)state.iterations();
  }
}

// The same matrix and right-hand sides with CHOLMOD: supernodal, AMD
// ordering, one blocked solve of all electrodes. Exact zeros inside the
// profile are left out so CHOLMOD sees the true sparsity. CHOLMOD's
// threads come from its BLAS and OpenMP.
void per_wavenumber_cholmod(benchmark::State& state) {
  build_bench_model(700, 114, 0);
  set_threads(state.range(0));
  const double k = wavenumbers.wavenumber[(int)bench_k_index];
  const int n = mesh.numnp, ne = electrodes.num_electrodes;
  const int* dp = mesh.diag_ptr;
  cholmod_common c;
  cholmod_start(&c);
  c.supernodal = CHOLMOD_SUPERNODAL;
  // Lower triangle by columns: entry (i, j), i >= j, from row i of the profile.
  assemble_system(mesh, fwd, k);
  std::vector<int> count(n + 1, 0);
  for (int i = 1; i <= n; ++i) {
    int fi = i == 1 ? 1 : i - (dp[i] - dp[i - 1]) + 1;
    for (int j = fi; j <= i; ++j)
      if (fwd.system_matrix[dp[i] - (i - j)] != 0.0) count[j]++;
  }
  size_t nnz = 0;
  for (int j = 1; j <= n; ++j) nnz += count[j];
  cholmod_sparse* A = cholmod_allocate_sparse(n, n, nnz, 1, 1, -1, CHOLMOD_REAL, &c);
  int* cp = (int*)A->p;
  int* ri = (int*)A->i;
  double* ax = (double*)A->x;
  cp[0] = 0;
  for (int j = 1; j <= n; ++j) cp[j] = cp[j - 1] + count[j];
  std::vector<int> fill(cp, cp + n);
  for (int i = 1; i <= n; ++i) {  // rows ascending within each column
    int fi = i == 1 ? 1 : i - (dp[i] - dp[i - 1]) + 1;
    for (int j = fi; j <= i; ++j) {
      double v = fwd.system_matrix[dp[i] - (i - j)];
      if (v == 0.0) continue;
      ri[fill[j - 1]] = i - 1;
      ax[fill[j - 1]++] = v;
    }
  }
  cholmod_dense* B = cholmod_zeros(n, ne, CHOLMOD_REAL, &c);
  double* bx = (double*)B->x;
  for (int e = 1; e <= ne; ++e) bx[(size_t)(e - 1) * n + electrodes.elec_node[e] - 1] = 1.0;
  for (auto _ : state) {
    cholmod_factor* L = cholmod_analyze(A, &c);
    cholmod_factorize(A, L, &c);
    cholmod_dense* X = cholmod_solve(CHOLMOD_A, L, B, &c);
    benchmark::DoNotOptimize(((double*)X->x)[0]);
    cholmod_free_dense(&X, &c);
    cholmod_free_factor(&L, &c);
  }
  cholmod_free_dense(&B, &c);
  cholmod_free_sparse(&A, &c);
  cholmod_finish(&c);
  state.counters["threads"] = omp_get_max_threads();
  state.counters["peak_MB"] = peak_resident_mb();
}

// Whole forward run; variant 0 the plain driver, 1 the fast one.
void run_forward(benchmark::State& state) {
  build_bench_model((int)state.range(0), (int)state.range(1), (int)state.range(2));
  const int variant = (int)state.range(3);
  set_threads(state.range(4));
  static double result[mnum_ind_meas + 1];
  for (auto _ : state) {
    int failed = variant == 0
                     ? forward_model_plain({settings, files, timers, mesh, electrodes, models,
                                            dataset, jac, wavenumbers, fwd, fast, forward_scratch},
                                           result, false)
                     : forward_model({settings, files, timers, mesh, electrodes, models, dataset,
                                      jac, wavenumbers, fwd, fast, forward_scratch},
                                     result, false);
    benchmark::DoNotOptimize(failed);
    benchmark::DoNotOptimize(result[1]);
  }
  state.counters["threads"] = variant == 0 ? 1 : fast_threads(mesh, fast);
  state.counters["peak_MB"] = peak_resident_mb();
  state.counters["nodes"] = mesh.numnp;
  state.counters["profile"] = mesh.diag_ptr[mesh.numnp];
  state.counters["wavenumbers"] = wavenumbers.num_wavenumbers;
  state.counters["readings"] = dataset.num_meas;
}

// The near-capacity case of a survey: 699 x 114 nodes, 64 electrodes,
// 1528 Wenner and dipole-dipole readings, 13 wavenumbers.
void build_near_capacity() {
  build_bench_model(699, 114, 0);
  dataset.num_meas = 0;
  for (int a = 1; a <= 10; ++a)
    for (int x = 0; x + 3 * a < 64; ++x) add_reading(x + 1, x + 3 * a + 1, x + a + 1, x + 2 * a + 1);
  // Longest dipole separations first, so that the longest spacing (32 m)
  // gives the program's own rule the same 13 wavenumbers as set below.
  for (int a = 1; a <= 4 && dataset.num_meas < 1528; ++a)
    for (int n = 6; n >= 1 && dataset.num_meas < 1528; --n)
      for (int i = 1; i + 2 * a + n * a <= 64 && dataset.num_meas < 1528; ++i)
        add_reading(i + a + n * a, i + 2 * a + n * a, i + a, i);
  select_wavenumbers(wavenumbers, max_wavenumbers, 1.0, 35.0);  // 9 + 4 points
}

// Whole forward run of the near-capacity case (no Jacobian): wavenumbers
// side by side on every core, or one thread.
// lanes: the width of the solver's vector kernels (4 needs AVX2).
void near_capacity_forward(benchmark::State& state) {
  build_near_capacity();
  set_threads(state.range(0));
  const int saved_lanes = solver_lanes(forward_scratch);
  set_solver_lanes(forward_scratch, (int)state.range(1));
  static double result[mnum_ind_meas + 1];
  for (auto _ : state) {
    int failed = forward_model({settings, files, timers, mesh, electrodes, models, dataset, jac,
                                wavenumbers, fwd, fast, forward_scratch},
                               result, false);
    benchmark::DoNotOptimize(failed);
    benchmark::DoNotOptimize(result[1]);
  }
  state.counters["threads"] = fast_threads(mesh, fast);
  state.counters["lanes"] = solver_lanes(forward_scratch);
  state.counters["wavenumbers"] = wavenumbers.num_wavenumbers;
  state.counters["readings"] = dataset.num_meas;
  state.counters["peak_MB"] = peak_resident_mb();
  set_solver_lanes(forward_scratch, saved_lanes);
}

// The near-capacity case as a run folder: Tovik.in (grid with the node
// depths of every column, forward mode, no singularity removal, the whole
// mesh written), start.dat (the resistivity of every element) and
// protocol.dat (the 1528 readings), from the in-memory model of
// build_near_capacity, node and element numbers as the program's grid.
void write_near_capacity_folder(const std::string& dir) {
  build_near_capacity();
  const int nx = mesh.numnp_x, ny = mesh.numnp_y;
  auto file = [&](const char* name) {
    FILE* f = std::fopen((dir + "/" + name).c_str(), "w");
    if (!f) std::abort();
    return f;
  };
  FILE* f = file("Tovik.in");
  std::fprintf(f, "Near-capacity forward: %d x %d nodes, 64 electrodes, %d readings\n", nx, ny,
               dataset.num_meas);
  std::fprintf(f, "0 5 3.0 0 0\n%d %d\n", nx, ny);
  for (int i = 1; i <= nx; ++i) std::fprintf(f, "%.17g%c", mesh.x[grid_node(i, 1)], i % 8 ? ' ' : '\n');
  std::fprintf(f, "\n");
  for (int i = 1; i <= nx; ++i) {
    for (int j = 1; j <= ny; ++j) std::fprintf(f, "%.17g%c", mesh.y[grid_node(i, j)], j % 8 ? ' ' : '\n');
    std::fprintf(f, "\n");
  }
  std::fprintf(f, "0\nstart.dat\n0\n%d\n", electrodes.num_electrodes);
  for (int e = 1; e <= electrodes.num_electrodes; ++e) {
    const int node = electrodes.elec_node[e];
    std::fprintf(f, "%d %d %d\n", e, (node - 1) / ny + 1, (node - 1) % ny + 1);
  }
  std::fclose(f);
  f = file("start.dat");
  for (int e = 1; e <= mesh.numel; ++e) std::fprintf(f, "0 0 %.17g\n", std::exp(-mesh.log_cond[e]));
  std::fclose(f);
  f = file("protocol.dat");
  std::fprintf(f, "%d\n", dataset.num_meas);
  for (int m = 1; m <= dataset.num_meas; ++m)
    std::fprintf(f, "%d %d %d %d %d\n", m, dataset.p_plus[m], dataset.p_minus[m], dataset.c_plus[m],
                 dataset.c_minus[m]);
  std::fclose(f);
}

// The program on that folder, one fresh process per iteration, with the
// threads of the argument (0 = every core) and the wait policy it chooses
// itself. TOVIK_BENCH_FOLDER=path keeps the folder there (for profiling);
// TOVIK_BENCH_PROGRAM=path runs another build of the program instead.
void near_capacity_program(benchmark::State& state) {
  const char* keep = std::getenv("TOVIK_BENCH_FOLDER");
  char tmp[] = "/tmp/tovik-near-capacity-XXXXXX";
  const std::string dir = keep && *keep ? keep : mkdtemp(tmp);
  write_near_capacity_folder(dir);
  const std::string threads = std::to_string(state.range(0) > 0 ? state.range(0) : omp_get_num_procs());
  double cpu_s = 0.0;
  for (auto _ : state) {
    // (The child's peak resident size is not reported: Linux carries the
    // peak of this process, 1.6 GB after the kernels' runs, into every
    // child it starts, exec or not. /usr/bin/time on a fresh shell shows it.)
    const char* other = std::getenv("TOVIK_BENCH_PROGRAM");
    const char* program = other && *other ? other : TOVIK_PROGRAM;
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "OMP_NUM_THREADS=", 16) != 0 && std::strncmp(*e, "OMP_WAIT_POLICY=", 16) != 0)
        env_text.push_back(*e);
    env_text.push_back("OMP_NUM_THREADS=" + threads);
    std::vector<char*> env;
    for (std::string& e : env_text) env.push_back(&e[0]);
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    char name[] = "tovik";
    char* argv[] = {name, nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program, &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      state.SkipWithError("the program could not be started");
      break;
    }
    int status = 0;
    struct rusage ru;
    wait4(pid, &status, 0, &ru);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the program did not end with All ok");
      break;
    }
    cpu_s += ru.ru_utime.tv_sec + 1e-6 * ru.ru_utime.tv_usec + ru.ru_stime.tv_sec + 1e-6 * ru.ru_stime.tv_usec;
  }
  state.counters["threads"] = std::stoi(threads);
  state.counters["cpu_s"] = state.iterations() > 0 ? cpu_s / (double)state.iterations() : 0.0;
  if (!(keep && *keep)) {
    for (const char* name : {"Tovik.in", "start.dat", "protocol.dat", "Tovik.out", "Tovik_forward.dat",
                             "electrodes.dat", "electrodes.vtk", "forward_model.dat", "forward_model.vtk"})
      std::remove((dir + "/" + name).c_str());
    rmdir(dir.c_str());
  }
}

// CHOLMOD on the same 13 systems: one symbolic analysis (the pattern is
// the same for every wavenumber), then per wavenumber a supernodal factor
// and one blocked solve of the 64 sources. The matrices are assembled
// and converted outside the timed loop.
void near_capacity_cholmod(benchmark::State& state) {
  build_near_capacity();
  set_threads(state.range(0));
  const int n = mesh.numnp, ne = electrodes.num_electrodes, nk = wavenumbers.num_wavenumbers;
  const int* dp = mesh.diag_ptr;
  cholmod_common c;
  cholmod_start(&c);
  c.supernodal = CHOLMOD_SUPERNODAL;
  std::vector<cholmod_sparse*> systems;
  for (int w = 1; w <= nk; ++w) {
    assemble_system(mesh, fwd, wavenumbers.wavenumber[w]);
    std::vector<int> count(n + 1, 0);
    for (int i = 1; i <= n; ++i) {
      int fi = i == 1 ? 1 : i - (dp[i] - dp[i - 1]) + 1;
      for (int j = fi; j <= i; ++j)
        if (fwd.system_matrix[dp[i] - (i - j)] != 0.0) count[j]++;
    }
    size_t nnz = 0;
    for (int j = 1; j <= n; ++j) nnz += count[j];
    cholmod_sparse* A = cholmod_allocate_sparse(n, n, nnz, 1, 1, -1, CHOLMOD_REAL, &c);
    int* cp = (int*)A->p;
    int* ri = (int*)A->i;
    double* ax = (double*)A->x;
    cp[0] = 0;
    for (int j = 1; j <= n; ++j) cp[j] = cp[j - 1] + count[j];
    std::vector<int> fill(cp, cp + n);
    for (int i = 1; i <= n; ++i) {
      int fi = i == 1 ? 1 : i - (dp[i] - dp[i - 1]) + 1;
      for (int j = fi; j <= i; ++j) {
        double v = fwd.system_matrix[dp[i] - (i - j)];
        if (v == 0.0) continue;
        ri[fill[j - 1]] = i - 1;
        ax[fill[j - 1]++] = v;
      }
    }
    systems.push_back(A);
  }
  cholmod_dense* B = cholmod_zeros(n, ne, CHOLMOD_REAL, &c);
  double* bx = (double*)B->x;
  for (int e = 1; e <= ne; ++e) bx[(size_t)(e - 1) * n + electrodes.elec_node[e] - 1] = 1.0;
  const bool side_by_side = state.range(1) != 0;
  for (auto _ : state) {
    if (!side_by_side) {
      cholmod_factor* L = cholmod_analyze(systems[0], &c);
      for (cholmod_sparse* A : systems) {
        cholmod_factorize(A, L, &c);
        cholmod_dense* X = cholmod_solve(CHOLMOD_A, L, B, &c);
        benchmark::DoNotOptimize(((double*)X->x)[0]);
        cholmod_free_dense(&X, &c);
      }
      cholmod_free_factor(&L, &c);
      continue;
    }
    // The wavenumbers side by side, as the forward model solves them: one
    // thread per wavenumber, each with its own CHOLMOD workspace, analysis
    // and factor (run with OPENBLAS_NUM_THREADS=1).
#pragma omp parallel
    {
      cholmod_common ct;
      cholmod_start(&ct);
      ct.supernodal = CHOLMOD_SUPERNODAL;
      cholmod_factor* L = nullptr;
#pragma omp for schedule(dynamic, 1)
      for (int w = 0; w < nk; ++w) {
        if (!L) L = cholmod_analyze(systems[0], &ct);
        cholmod_factorize(systems[w], L, &ct);
        cholmod_dense* X = cholmod_solve(CHOLMOD_A, L, B, &ct);
        benchmark::DoNotOptimize(((double*)X->x)[0]);
        cholmod_free_dense(&X, &ct);
      }
      if (L) cholmod_free_factor(&L, &ct);
      cholmod_finish(&ct);
    }
  }
  cholmod_free_dense(&B, &c);
  for (cholmod_sparse* A : systems) cholmod_free_sparse(&A, &c);
  cholmod_finish(&c);
  state.counters["threads"] = omp_get_max_threads();
  state.counters["wavenumbers"] = nk;
  state.counters["peak_MB"] = peak_resident_mb();
}

// Forward share of one Gauss-Newton iteration on the mid-size grid: the
// forward run with the Jacobian (every core cell its own parameter, log
// data) and three trial forward runs of the smoothing-parameter search.
// The inverse-side share is BM_InverseWorkOfOneIteration.
void gauss_newton_forward_work(benchmark::State& state) {
  build_bench_model(300, 60, 0);
  int p = 0;
  for (int e = 1; e <= mesh.numel; ++e) {
    const int n1 = mesh.elem_nodes[e][1];
    if (mesh.y[n1] >= 0 && mesh.y[n1] < 10 && mesh.x[n1] >= 0 && mesh.x[n1] < 0.5 * (300 - 25)) {
      mesh.elem_param[e] = ++p;
      models.current_model[p] = mesh.log_cond[e];
    }
  }
  mesh.num_params = p;
  settings.log_data = true;
  set_threads(state.range(0));
  static double result[mnum_ind_meas + 1];
  for (auto _ : state) {
    forward_model({settings, files, timers, mesh, electrodes, models, dataset, jac, wavenumbers,
                   fwd, fast, forward_scratch},
                  result, true);
    for (int trial = 0; trial < 3; ++trial)
      forward_model({settings, files, timers, mesh, electrodes, models, dataset, jac, wavenumbers,
                     fwd, fast, forward_scratch},
                    result, false);
    benchmark::DoNotOptimize(jac_at(1, 1));
  }
  state.counters["threads"] = fast_threads(mesh, fast);
  state.counters["params"] = mesh.num_params;
  state.counters["peak_MB"] = peak_resident_mb();
}

}  // namespace

// The near-capacity comparison first, side by side in one run: CHOLMOD
// on one thread and on every core, our forward on one thread and on every
// core, and CHOLMOD once more at the end to see the load drift.
// side 1: CHOLMOD with one thread per wavenumber (its fair best on many
// cores, since its own threads come only from the BLAS).
BENCHMARK(near_capacity_cholmod)->ArgNames({"threads", "side"})->Args({1, 0})->Args({0, 0})->Args({0, 1})->Unit(benchmark::kSecond)->Iterations(1)->Repetitions(2);
BENCHMARK(near_capacity_forward)->ArgNames({"threads", "lanes"})->Args({1, 2})->Args({1, 4})->Args({0, 2})->Args({0, 4})->Unit(benchmark::kSecond)->Iterations(1)->Repetitions(2);
// The whole program on the same case, a fresh process each time (the wall
// time is what a user waits; cpu_s the process's user + system time).
BENCHMARK(near_capacity_program)->ArgNames({"threads"})->Arg(1)->Arg(0)->Unit(benchmark::kSecond)->Iterations(1)->Repetitions(2)->UseRealTime();
BENCHMARK(gauss_newton_forward_work)
    ->ArgNames({"threads"})
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
BENCHMARK(per_wavenumber)
    ->ArgNames({"fast", "threads"})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(per_wavenumber_cholmod)
    ->ArgNames({"threads"})
    ->Args({1})
    ->Args({0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(run_forward)
    ->ArgNames({"nx", "ny", "singular", "fast", "threads"})
    ->Args({300, 60, 1, 1, 1})
    ->Args({300, 60, 1, 1, 0})
    ->Args({700, 114, 0, 1, 1})
    ->Args({700, 114, 0, 1, 0})
    ->Args({700, 114, 0, 0, 1})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

BENCHMARK_MAIN();
