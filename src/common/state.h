// The program-wide state: one instance of every shared record, created
// zero-filled once at start by create_program_state() and kept to the end.
//
// The fixed-capacity records are plain globals (zero-initialised storage:
// the system maps it lazily, so untouched capacity costs no memory). The
// three very large arrays -- the profile matrix, the electrode potentials
// and the Jacobian -- are reserved with calloc for the same reason, since
// they are too large for static storage.
#pragma once
#include <cstddef>
#include <cstdio>

#include "common/capacities.h"
#include "common/record_reader.h"
#include "data/dataset.h"
#include "mesh/mesh.h"
#include "run/run_settings.h"

struct Wavenumbers {
  int num_wavenumbers;                        // entries in use, 1..max_wavenumbers
  int num_legendre;                           // Gauss-Legendre points of the head, 2..16
  double wavenumber[max_wavenumbers + 1];     // 1/m, entries 1..num_wavenumbers
  double wavenumber_weight[max_wavenumbers + 1]; // quadrature weights incl. 1/pi
};

// ModelVectors: ln(conductivity) per parameter, entries 1..num_params.
struct ModelVectors {
  double start_model[mnum_params + 1];
  double current_model[mnum_params + 1];
  double iteration_model[mnum_params + 1];
  double model_update[mnum_params + 1];
  double best_update[mnum_params + 1];
};

// Regularisation operator: 13 slots per parameter row, slot 1 the diagonal.
struct Roughness {
  int rough_col[mnum_params + 1][mnum_roughness_slots + 1];   // [p][1..13], 0 = empty
  float rough_val[mnum_params + 1][mnum_roughness_slots + 1]; // single-precision coefficients
};

// Work storage of the forward subsystem.
struct ForwardWork {
  double* system_matrix;  // profile storage, positions 1..mnsizea
  double* adjoint_potential; // with singularity removal and a Jacobian: the plain
                             // point-source potentials, laid out as elec_potential
  double* elec_potential; // column-major, mnumnp rows x mnum_electrodes columns:
                          // node n (1-based), electrode e (1-based) at
                          // (e - 1) * mnumnp + (n - 1)
  double primary_pot[mnumnp + 1]; // primary potential of the current source, 1..numnp
  double elem_matrix[25];         // 5 x 5, column-major: (i, j) at (i-1) + 5 (j-1)
  int forward_failed;             // 0 success, 1 a pivot not positive and finite
};

// Work storage of one wavenumber of the threaded forward path. Several
// wavenumbers are solved side by side, each in its own slot with its own
// matrix, element matrices and potentials; slot 0's arrays are those of
// ForwardWork and FastWork, so after a call fwd.elec_potential holds the
// potentials of the last wavenumber, as with the plain loops.
struct WavenumberSlot {
  double* system_matrix;      // profile storage, positions 1..mnsizea: A, then its factor
  double* elec_potential;     // potentials, laid out as ForwardWork::elec_potential
  double* adjoint_potential;  // plain point-source potentials, the same layout
  double* elem_cache;         // element matrices without conductivity, as FastWork::elem_cache
  double k;                   // wavenumber, 1/m
  double g;                   // its quadrature weight
  int first_thread;           // first per-thread room (FastWork window) of its team, 0-based
  int num_threads;            // threads of its team
  int failed;                 // 0 success, 1 non-positive pivot
  int source_order[mnum_electrodes + 1];  // electrode positions by source node
  // This wavenumber's share of each reading, g (U(C+,P+) - U(C-,P+) -
  // U(C+,P-) + U(C-,P-)), entries 1..num_meas; added to the results in
  // wavenumber order once the wavenumbers beside it are done.
  double share[mnum_ind_meas + 1];
};

// Work storage of the threaded forward path. Reserved once at start with
// room for `num_slots` threads and `num_wavenumber_slots` wavenumbers and
// mapped lazily: a run touches only what its mesh, thread count and
// wavenumbers side by side need.
constexpr int fast_block_rhs = 16;  // right-hand sides substituted together
struct FastWork {
  // Element matrices of the current wavenumber (slot 0), without the
  // conductivity: element e's (i, j) at (e-1)*16 + (i-1) + 4 (j-1), 1 <= i, j <= nv.
  double* elem_cache;
  double elem_sigma[mnumel + 1];  // exp(log_cond(e)), conductivity S/m, of the current call
  // Per thread room t (0-based): a substitution window of up to
  // mnumnp x fast_block_rhs doubles at t * mnumnp * fast_block_rhs, and as
  // much again for the primary potentials of its block of sources.
  double* window;
  double* primary_block;
  int num_slots;  // threads the fast path may use
  // Fewest mesh nodes per thread: smaller meshes use fewer threads (a tiny
  // mesh one), since handing rows between threads then costs more than it
  // saves. Changes no result.
  int min_nodes_per_thread;
  // Fewest mesh nodes per thread of a wavenumber's team when wavenumbers
  // run side by side (smaller meshes give each wavenumber one thread).
  int min_nodes_per_team_thread;
  WavenumberSlot slot[max_wavenumbers];  // slot 0 aliases fwd's and fast's arrays
  int num_wavenumber_slots;              // slots reserved, 1..max_wavenumbers
  // Bytes the slots of wavenumbers side by side may use together: half the
  // memory available when the run starts (the smaller of the system's
  // available memory and what the process's memory limit leaves). The
  // slots beyond the first are used only while they fit in it.
  double memory_budget;
};

// Files of the run. The run sequence opens and closes them; every stop
// flushes and closes those still open.
struct RunFiles {
  InputFile control;        // Tovik.in
  InputFile protocol;       // protocol.dat (missing = empty)
  InputFile mesh_file;      // mesh.dat
  FILE* electrodes_dat;
  FILE* electrodes_vtk;
  FILE* forward_model_dat;
  FILE* forward_model_vtk;
  FILE* forward_data;       // Tovik_forward.dat
  FILE* res_dat;            // per dataset: <prefix>_res.dat
  FILE* res_vtk;            // <prefix>_res.vtk
  FILE* err_dat;            // <prefix>_err.dat
  FILE* diffres_dat;        // <prefix>_diffres.dat
  FILE* rad_dat;            // <prefix>_rad.dat
  FILE* sen_dat;            // <prefix>_sen.dat
  int dataset_number;       // 1-based dataset counter
  char dataset_prefix[16];  // "f001"; wider past dataset 999
};

extern RunSettings settings;
extern Mesh mesh;
extern ElectrodeTable electrodes;
extern Dataset dataset;
extern ModelVectors models;
extern Wavenumbers wavenumbers;
extern Roughness roughness;
extern ForwardWork fwd;
extern FastWork fast;
extern RunFiles files;
extern double* jac;  // Jacobian, column-major: (m, p) at (m-1) + mnum_ind_meas (p-1)

inline double& jac_at(int m, int p) {
  return jac[(size_t)(m - 1) + (size_t)mnum_ind_meas * (size_t)(p - 1)];
}
inline double* potential_column(int e) {
  return fwd.elec_potential + (size_t)(e - 1) * mnumnp - 1;  // index 1..numnp
}
inline double* adjoint_column(int e) {
  return fwd.adjoint_potential + (size_t)(e - 1) * mnumnp - 1;  // index 1..numnp
}

// Reserves the large arrays (zero-filled, lazily mapped). Called once at
// start; calling it again does nothing.
void create_program_state();
// Before create_program_state: reserve only what a run of this size uses
// (profile entries of the system matrix, electrodes, parameters, elements),
// so that a small run starts under a small address-space limit. Without it
// every array is reserved at full capacity (the unit tests rely on that).
void size_program_state(long num_profile_entries, int num_electrodes, int num_params, int numel);
