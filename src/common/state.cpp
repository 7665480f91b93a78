// Definitions of the program-wide state: the one place where the
// instances declared in the subsystem headers live (see common/state.h).
// It includes every record header but calls no code of the subsystems
// above common.
#include "common/state.h"

#include <omp.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/run_files.h"
#include "common/run_log.h"
#include "common/run_settings.h"
#include "common/timers.h"
#include "data/chargeability.h"
#include "data/dataset.h"
#include "forward/forward.h"
#include "inverse/inverse.h"
#include "mesh/mesh.h"

RunSettings settings;
Mesh mesh;
ElectrodeTable electrodes;
Dataset dataset;
ChargeabilityData charge;
ModelVectors models;
Wavenumbers wavenumbers;
Roughness roughness;
ForwardWork fwd;
FastWork fast;
RunFiles files;
Timers timers;
IterationState inv;
JacobianRows jacobian_rows;
CgTeamStorage cg_team_storage;
double* jac = nullptr;

// The large arrays of the run, in the order create_program_state reserves
// them. A run reserves each once; a process that runs the program again in
// itself (reset_program_state) keeps them, zeroed, and the next run takes
// each back when it is large enough.
struct ReservedArray {
  void* p;
  size_t bytes;
};
constexpr int max_reserved_arrays = 16 + 4 * max_wavenumbers;
static ReservedArray reserved[max_reserved_arrays];
static int next_reserved = 0;  // index of the next array create_program_state asks for

// Arrays the run will fill from end to end (dense) and that are large are
// mapped in 2 MiB pages where the system offers them: near the capacity
// the wavenumber slots take 1.6 GB, and taking it in 4 KiB pages costs
// 400 000 page faults, about 1.4 s of system time spread over the threads
// of a 15-thread run, and as much again in unmapping it at exit. An array
// the run uses only in pieces (potential columns of a small mesh, each a
// few pages at the start of its 640 KB) keeps small pages, so a small run
// stays small in memory. The advice changes no value.
static const size_t huge_page = (size_t)2 << 20;
static const size_t huge_page_threshold = (size_t)8 << 20;

static void advise_huge_pages(void* p, size_t bytes) {
  if (bytes < huge_page_threshold) return;
  const uintptr_t begin = ((uintptr_t)p + huge_page - 1) & ~(uintptr_t)(huge_page - 1);
  const uintptr_t end = ((uintptr_t)p + bytes) & ~(uintptr_t)(huge_page - 1);
  if (end > begin) madvise((void*)begin, end - begin, MADV_HUGEPAGE);  // advice only: failure is harmless
}

static void* reserve_zeroed(size_t count, size_t size, bool dense = false) {
  ReservedArray& r = reserved[next_reserved++];
  if (r.p && r.bytes >= count * size) return r.p;  // zero since reset_program_state
  std::free(r.p);
  r.p = nullptr;
  void* p = std::calloc(count, size);
  if (!p) {
    char msg[160];
    std::snprintf(msg, sizeof msg, " FATAL: cannot reserve %zu bytes of working storage",
                  count * size);
    fatal(fatal_log_then_console, msg);
  }
  r.p = p;
  r.bytes = count * size;
  if (dense) advise_huge_pages(p, r.bytes);
  return p;
}

// Memory available to this process, in bytes: the system's available
// memory (MemAvailable) and, under a control-group limit (a batch
// scheduler's job), what that limit leaves; 0 when neither can be read.
static double available_memory_bytes() {
  double avail = 0.0;
  if (FILE* f = std::fopen("/proc/meminfo", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      double kb;
      if (std::sscanf(line, "MemAvailable: %lf kB", &kb) == 1) avail = kb * 1024.0;
    }
    std::fclose(f);
  }
  if (avail <= 0.0) {
    long pages = sysconf(_SC_AVPHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    if (pages > 0 && page > 0) avail = (double)pages * (double)page;
  }
  double limit = 0.0, used = 0.0;
  if (FILE* f = std::fopen("/sys/fs/cgroup/memory.max", "r")) {  // "max" = no limit
    if (std::fscanf(f, "%lf", &limit) != 1) limit = 0.0;
    std::fclose(f);
  }
  if (limit > 0.0) {
    if (FILE* f = std::fopen("/sys/fs/cgroup/memory.current", "r")) {
      if (std::fscanf(f, "%lf", &used) != 1) used = 0.0;
      std::fclose(f);
    }
    const double left = limit > used ? limit - used : 0.0;
    if (avail <= 0.0 || left < avail) avail = left;
  }
  return avail;
}

// Extents of the large arrays (the strides stay those of the capacities,
// so indexing never changes; only the number of columns or entries
// reserved does). Full capacity unless the run sized them from its inputs.
static size_t profile_entries = (size_t)mnsizea;   // system matrix positions 1..n
static size_t potential_columns = mnum_electrodes + 1; // electrodes with a potential column, + remote
static size_t jacobian_columns = mnum_params;      // parameters with a Jacobian column
static size_t cached_elements = mnumel;            // elements with a cached matrix

void size_program_state(long num_profile_entries, int num_electrodes, int num_params,
                        int numel) {
  auto at_least_1 = [](long v, long cap) { return (size_t)(v < 1 ? 1 : v > cap ? cap : v); };
  profile_entries = at_least_1(num_profile_entries, mnsizea);
  // one more than the electrodes: the remote electrode's zero column
  potential_columns = at_least_1(num_electrodes + 1, mnum_electrodes + 1);
  jacobian_columns = at_least_1(num_params, mnum_params);
  cached_elements = at_least_1(numel, mnumel);
}

// Node-indexed columns (stride mnumnp) are used from end to end when the
// mesh fills at least half of each.
static bool node_columns_dense() { return 2 * (long)mesh.numnp >= (long)mnumnp; }

static void reserve_wavenumber_slot(WavenumberSlot& s) {
  s.system_matrix =
      static_cast<double*>(reserve_zeroed(profile_entries + 1, sizeof(double), true));
  s.elec_potential = static_cast<double*>(reserve_zeroed(
      (size_t)mnumnp * potential_columns, sizeof(double), node_columns_dense()));
  s.adjoint_potential = static_cast<double*>(reserve_zeroed(
      (size_t)mnumnp * potential_columns, sizeof(double), node_columns_dense()));
  s.elem_cache =
      static_cast<double*>(reserve_zeroed(cached_elements * 16, sizeof(double), true));
}

void create_program_state() {
  if (jac) return;
  next_reserved = 0;
  fwd.system_matrix =
      static_cast<double*>(reserve_zeroed(profile_entries + 1, sizeof(double), true));
  fwd.elec_potential = static_cast<double*>(reserve_zeroed(
      (size_t)mnumnp * potential_columns, sizeof(double), node_columns_dense()));
  fwd.adjoint_potential = static_cast<double*>(reserve_zeroed(
      (size_t)mnumnp * potential_columns, sizeof(double), node_columns_dense()));
  // The ground around every node, for singularity removal.
  fwd.node_log_low = static_cast<double*>(reserve_zeroed((size_t)mnumnp + 1, sizeof(double)));
  fwd.node_log_high = static_cast<double*>(reserve_zeroed((size_t)mnumnp + 1, sizeof(double)));
  fwd.node_mean_sigma = static_cast<double*>(reserve_zeroed((size_t)mnumnp + 1, sizeof(double)));
  fwd.node_param = static_cast<int*>(reserve_zeroed((size_t)mnumnp + 1, sizeof(int)));
  fwd.node_elements = static_cast<int*>(reserve_zeroed((size_t)mnumnp + 1, sizeof(int)));
  jac = static_cast<double*>(
      reserve_zeroed((size_t)mnum_ind_meas * jacobian_columns, sizeof(double)));
  // The inverse solver's row-wise copy: the same capacity, packed by the
  // solver to num_meas x num_params; it is only filled (and only then costs
  // memory) when it takes at most a quarter of what the machine has free.
  jacobian_rows.values = static_cast<double*>(
      reserve_zeroed((size_t)mnum_ind_meas * jacobian_columns, sizeof(double)));
  jacobian_rows.budget_bytes = 0.25 * available_memory_bytes();
  // Room for every thread OMP_NUM_THREADS or the core count allows, and at
  // least 4 so that a small machine can still run the 4-thread checks.
  int slots = omp_get_max_threads();
  if (omp_get_num_procs() > slots) slots = omp_get_num_procs();
  if (slots < 4) slots = 4;
  fast.num_slots = slots;
  fast.min_nodes_per_thread = 250;
  fast.min_nodes_per_team_thread = 10000;
  fast.elem_cache =
      static_cast<double*>(reserve_zeroed(cached_elements * 16, sizeof(double), true));
  const size_t per_slot = (size_t)mnumnp * fast_block_rhs;
  // The linear solver keeps vectors of 2 or 4 doubles in these work rooms:
  // each room starts on a 64-byte boundary (per_slot is a multiple of 8
  // doubles, and calloc's 16-byte alignment is raised by up to 48 bytes).
  double* rooms = static_cast<double*>(reserve_zeroed(per_slot * slots + 8, sizeof(double)));
  fast.window = rooms + ((64 - reinterpret_cast<std::uintptr_t>(rooms) % 64) % 64) / sizeof(double);
  fast.primary_block = static_cast<double*>(reserve_zeroed(per_slot * slots, sizeof(double)));
  // Wavenumbers side by side: one slot per thread the run may use (the
  // OMP_NUM_THREADS setting, at least 4 as above), at most one per
  // wavenumber. Slot 0 is the storage above.
  int wave_slots = omp_get_max_threads();
  if (wave_slots < 4) wave_slots = 4;
  if (wave_slots > slots) wave_slots = slots;
  if (wave_slots > max_wavenumbers) wave_slots = max_wavenumbers;
  fast.num_wavenumber_slots = wave_slots;
  fast.slot[0].system_matrix = fwd.system_matrix;
  fast.slot[0].elec_potential = fwd.elec_potential;
  fast.slot[0].adjoint_potential = fwd.adjoint_potential;
  fast.slot[0].elem_cache = fast.elem_cache;
  for (int i = 1; i < wave_slots; ++i) reserve_wavenumber_slot(fast.slot[i]);
  fast.memory_budget = 0.5 * available_memory_bytes();
  // The resolution columns run in blocks side by side, one solve per team
  // of threads; team 0 works in the solver's own arrays, every further
  // one here (seven parameter vectors and one reading vector per column of
  // a block).
  cg_team_storage = CgTeamStorage{};
  if (settings.job_type == 1 && settings.resolution_wanted && omp_get_max_threads() > 1) {
    cg_team_storage.teams = omp_get_max_threads() - 1;
    cg_team_storage.param_stride = (long)jacobian_columns + 1;
    cg_team_storage.meas_stride = (long)mnum_ind_meas + 1;
    const size_t per_team = (size_t)max_trial_block * (7 * (size_t)cg_team_storage.param_stride +
                                                       (size_t)cg_team_storage.meas_stride);
    cg_team_storage.values = static_cast<double*>(
        reserve_zeroed(per_team * (size_t)cg_team_storage.teams, sizeof(double)));
  }
  // Each wavenumber's team of threads runs inside the team of wavenumbers.
  omp_set_max_active_levels(2);
}

// Zero-fills a record: whole pages go back to the system (they read as
// zero again and cost nothing until touched), the parts of pages it shares
// with its neighbours are cleared by hand.
static void zero_storage(void* p, size_t size) {
  const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
  uintptr_t begin = (uintptr_t)p, end = begin + size;
  uintptr_t first = (begin + page - 1) & ~(page - 1), last = end & ~(page - 1);
  if (first >= last || madvise((void*)first, last - first, MADV_DONTNEED) != 0) {
    std::memset(p, 0, size);
    return;
  }
  std::memset(p, 0, first - begin);
  std::memset((void*)last, 0, end - last);
}

void reset_program_state() {
  for (int i = 0; i < max_reserved_arrays; ++i)
    if (reserved[i].p) zero_storage(reserved[i].p, reserved[i].bytes);
  jac = nullptr;
  zero_storage(&settings, sizeof settings);
  zero_storage(&mesh, sizeof mesh);
  zero_storage(&electrodes, sizeof electrodes);
  zero_storage(&dataset, sizeof dataset);
  zero_storage(&charge, sizeof charge);
  zero_storage(&models, sizeof models);
  zero_storage(&wavenumbers, sizeof wavenumbers);
  zero_storage(&roughness, sizeof roughness);
  zero_storage(&fwd, sizeof fwd);
  zero_storage(&fast, sizeof fast);
  zero_storage(&files, sizeof files);
  zero_storage(&timers, sizeof timers);
  zero_storage(&inv, sizeof inv);
  zero_storage(&jacobian_rows, sizeof jacobian_rows);
  zero_storage(&cg_team_storage, sizeof cg_team_storage);
  profile_entries = (size_t)mnsizea;
  potential_columns = mnum_electrodes + 1;
  jacobian_columns = mnum_params;
  cached_elements = mnumel;
}
