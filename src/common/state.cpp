// Definitions of the program-wide state.
#include "common/state.h"

#include <omp.h>

#include <cstdio>
#include <cstdlib>

#include "common/run_log.h"

RunSettings settings;
Mesh mesh;
ElectrodeTable electrodes;
Dataset dataset;
ModelVectors models;
Wavenumbers wavenumbers;
Roughness roughness;
ForwardWork fwd;
FastWork fast;
RunFiles files;
double* jac = nullptr;

static void* reserve_zeroed(size_t count, size_t size) {
  void* p = std::calloc(count, size);
  if (!p) {
    char msg[160];
    std::snprintf(msg, sizeof msg, " FATAL: cannot reserve %zu bytes of working storage",
                  count * size);
    log_then_console(msg);
    fatal_stop();
  }
  return p;
}

void create_program_state() {
  if (jac) return;
  fwd.system_matrix = static_cast<double*>(reserve_zeroed((size_t)mnsizea + 1, sizeof(double)));
  fwd.elec_potential = static_cast<double*>(
      reserve_zeroed((size_t)mnumnp * (size_t)mnum_electrodes, sizeof(double)));
  fwd.adjoint_potential = static_cast<double*>(
      reserve_zeroed((size_t)mnumnp * (size_t)mnum_electrodes, sizeof(double)));
  jac = static_cast<double*>(
      reserve_zeroed((size_t)mnum_ind_meas * (size_t)mnum_params, sizeof(double)));
  // Room for every thread OMP_NUM_THREADS or the core count allows, and at
  // least 4 so that a small machine can still run the 4-thread checks.
  int slots = omp_get_max_threads();
  if (omp_get_num_procs() > slots) slots = omp_get_num_procs();
  if (slots < 4) slots = 4;
  fast.num_slots = slots;
  fast.min_nodes_per_thread = 250;
  fast.elem_cache = static_cast<double*>(reserve_zeroed((size_t)mnumel * 16, sizeof(double)));
  const size_t per_slot = (size_t)mnumnp * fast_block_rhs;
  fast.window = static_cast<double*>(reserve_zeroed(per_slot * slots, sizeof(double)));
  fast.primary_block = static_cast<double*>(reserve_zeroed(per_slot * slots, sizeof(double)));
}
