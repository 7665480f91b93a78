// Definitions of the program-wide state.
#include "common/state.h"

#include <cstdlib>

RunSettings settings;
Mesh mesh;
ElectrodeTable electrodes;
Dataset dataset;
ModelVectors models;
Wavenumbers wavenumbers;
Roughness roughness;
ForwardWork fwd;
RunFiles files;
double* jac = nullptr;

static void* reserve_zeroed(size_t count, size_t size) {
  void* p = std::calloc(count, size);
  if (!p) {
    std::fprintf(stderr, " FATAL: cannot reserve %zu bytes of working storage\n", count * size);
    std::exit(1);
  }
  return p;
}

void create_program_state() {
  if (jac) return;
  fwd.system_matrix = static_cast<double*>(reserve_zeroed((size_t)mnsizea + 1, sizeof(double)));
  fwd.elec_potential = static_cast<double*>(
      reserve_zeroed((size_t)mnumnp * (size_t)mnum_electrodes, sizeof(double)));
  jac = static_cast<double*>(
      reserve_zeroed((size_t)mnum_ind_meas * (size_t)mnum_params, sizeof(double)));
}
