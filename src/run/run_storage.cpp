// The run object and its working storage: a Run is mapped zero-filled
// (every record as before a run), and its large arrays are reserved once
// the problem is known and freed with it.
#include "run/run.h"

#include <omp.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/run_log.h"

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

static void* reserve_zeroed(RunStorage& storage, size_t count, size_t size, bool dense = false) {
  ReservedArray& r = storage.reserved[storage.next_reserved++];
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

void size_program_state(const RunState& s, long num_profile_entries, int num_electrodes,
                        int num_params, int numel) {
  auto at_least_1 = [](long v, long cap) { return (size_t)(v < 1 ? 1 : v > cap ? cap : v); };
  RunStorage& storage = s.storage;
  storage.profile_entries = at_least_1(num_profile_entries, mnsizea);
  // one more than the electrodes: the remote electrode's zero column
  storage.potential_columns = at_least_1(num_electrodes + 1, mnum_electrodes + 1);
  storage.jacobian_columns = at_least_1(num_params, mnum_params);
  storage.cached_elements = at_least_1(numel, mnumel);
  storage.sized = true;
}

// Node-indexed columns (stride mnumnp) are used from end to end when the
// mesh fills at least half of each.
static bool node_columns_dense(const Mesh& mesh) { return 2 * (long)mesh.numnp >= (long)mnumnp; }

static void reserve_wavenumber_slot(RunStorage& storage, const Mesh& mesh, WavenumberSlot& slot) {
  slot.system_matrix =
      static_cast<double*>(reserve_zeroed(storage, storage.profile_entries + 1, sizeof(double), true));
  slot.elec_potential = static_cast<double*>(reserve_zeroed(storage,
      (size_t)mnumnp * storage.potential_columns, sizeof(double), node_columns_dense(mesh)));
  slot.adjoint_potential = static_cast<double*>(reserve_zeroed(storage,
      (size_t)mnumnp * storage.potential_columns, sizeof(double), node_columns_dense(mesh)));
  slot.elem_cache =
      static_cast<double*>(reserve_zeroed(storage, storage.cached_elements * 16, sizeof(double), true));
}

void create_program_state(const RunState& s) {
  const RunSettings& settings = s.settings;
  const Mesh& mesh = s.mesh;
  double*& jac = s.jac;
  ForwardWork& fwd = s.fwd;
  FastWork& fast = s.fast;
  JacobianRows& jacobian_rows = s.jacobian_rows;
  CgTeamStorage& cg_team_storage = s.cg_team_storage;
  RunStorage& storage = s.storage;
  if (jac) return;
  if (!storage.sized) {  // full capacity
    storage.profile_entries = (size_t)mnsizea;
    storage.potential_columns = mnum_electrodes + 1;  // + the remote electrode's zero column
    storage.jacobian_columns = mnum_params;
    storage.cached_elements = mnumel;
  }
  storage.next_reserved = 0;
  fwd.system_matrix =
      static_cast<double*>(reserve_zeroed(storage, storage.profile_entries + 1, sizeof(double), true));
  fwd.elec_potential = static_cast<double*>(reserve_zeroed(storage,
      (size_t)mnumnp * storage.potential_columns, sizeof(double), node_columns_dense(mesh)));
  fwd.adjoint_potential = static_cast<double*>(reserve_zeroed(storage,
      (size_t)mnumnp * storage.potential_columns, sizeof(double), node_columns_dense(mesh)));
  // The ground around every node, for singularity removal.
  fwd.node_log_low = static_cast<double*>(reserve_zeroed(storage, (size_t)mnumnp + 1, sizeof(double)));
  fwd.node_log_high = static_cast<double*>(reserve_zeroed(storage, (size_t)mnumnp + 1, sizeof(double)));
  fwd.node_param = static_cast<int*>(reserve_zeroed(storage, (size_t)mnumnp + 1, sizeof(int)));
  jac = static_cast<double*>(
      reserve_zeroed(storage, (size_t)mnum_ind_meas * storage.jacobian_columns, sizeof(double)));
  // The inverse solver's row-wise copy: the same capacity, packed by the
  // solver to num_meas x num_params; it is only filled (and only then costs
  // memory) when it takes at most a quarter of what the machine has free.
  jacobian_rows.values = static_cast<double*>(
      reserve_zeroed(storage, (size_t)mnum_ind_meas * storage.jacobian_columns, sizeof(double)));
  jacobian_rows.budget_bytes = 0.25 * available_memory_bytes();
  // Room for every thread OMP_NUM_THREADS or the core count allows, and at
  // least 4 so that a small machine can still run the 4-thread checks.
  int slots = omp_get_max_threads();
  if (omp_get_num_procs() > slots) slots = omp_get_num_procs();
  if (slots < 4) slots = 4;
  fast.num_slots = slots;
  fast.min_nodes_per_thread = 250;
  fast.min_nodes_per_team_thread = 10000;
  fast.min_team_threads = 6;
  fast.elem_cache =
      static_cast<double*>(reserve_zeroed(storage, storage.cached_elements * 16, sizeof(double), true));
  const size_t per_slot = (size_t)mnumnp * fast_block_rhs;
  // The linear solver keeps vectors of 2 or 4 doubles in these work rooms:
  // each room starts on a 64-byte boundary (per_slot is a multiple of 8
  // doubles, and calloc's 16-byte alignment is raised by up to 48 bytes).
  double* rooms = static_cast<double*>(reserve_zeroed(storage, per_slot * slots + 8, sizeof(double)));
  fast.window = rooms + ((64 - reinterpret_cast<std::uintptr_t>(rooms) % 64) % 64) / sizeof(double);
  fast.primary_block = static_cast<double*>(reserve_zeroed(storage, per_slot * slots, sizeof(double)));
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
  for (int i = 1; i < wave_slots; ++i) reserve_wavenumber_slot(storage, mesh, fast.slot[i]);
  fast.memory_budget = 0.5 * available_memory_bytes();
  // The resolution columns run in blocks side by side, one solve per team
  // of threads; team 0 works in the solver's own arrays, every further
  // one here (seven parameter vectors and one reading vector per column of
  // a block).
  cg_team_storage = CgTeamStorage{};
  if (settings.job_type == 1 && settings.resolution_wanted && omp_get_max_threads() > 1) {
    cg_team_storage.teams = omp_get_max_threads() - 1;
    cg_team_storage.param_stride = (long)storage.jacobian_columns + 1;
    cg_team_storage.meas_stride = (long)mnum_ind_meas + 1;
    const size_t per_team = (size_t)max_trial_block * (7 * (size_t)cg_team_storage.param_stride +
                                                       (size_t)cg_team_storage.meas_stride);
    cg_team_storage.values = static_cast<double*>(
        reserve_zeroed(storage, per_team * (size_t)cg_team_storage.teams, sizeof(double)));
  }
  // Each wavenumber's team of threads runs inside the team of wavenumbers.
  omp_set_max_active_levels(2);
}

void reserve_chargeability_state(const RunState& s) {
  RunStorage& storage = s.storage;
  auto& ip = s.inverse_scratch.ip;
  if (ip.kept_jac || !s.jac) return;
  ip.kept_jac = static_cast<double*>(
      reserve_zeroed(storage, (size_t)mnum_ind_meas * storage.jacobian_columns, sizeof(double)));
}

void release_program_state(RunStorage& storage) {
  for (ReservedArray& r : storage.reserved) {
    std::free(r.p);
    r.p = nullptr;
    r.bytes = 0;
  }
}

void RunDeleter::operator()(Run* run) const {
  if (!run) return;
  close_unfinished_files(run->files);
  release_program_state(run->storage);
  run->~Run();
  munmap(run, sizeof(Run));
}

RunPtr new_run() {
  // Anonymous memory reads as zero and costs nothing until a page is
  // written: the records' capacities are mapped, not touched. Only the
  // members with initial values of their own are written here (no
  // value-initialisation, which would clear every page by hand).
  void* p = mmap(nullptr, sizeof(Run), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return RunPtr(new (p) Run);
}
