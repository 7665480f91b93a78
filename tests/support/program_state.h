// The records of one run for the tests, benchmarks and fuzz harnesses that
// call the program's functions directly: a Run of their own, and its
// members under the names the program's functions take them by, so that a
// test reads `mesh.numnp = 6;` and passes `mesh` on as the run sequence
// does. CMake includes this header first in every test and benchmark
// source (tests/CMakeLists.txt, bench/CMakeLists.txt).
#pragma once
#include "run/run.h"

// The process's test run: zero before the first test, as a new run is.
Run& test_run();
// Its records bound as the run sequence takes them.
inline RunState test_run_state() { return state_of(test_run()); }

extern RunSettings& settings;
extern RunFiles& files;
extern Timers& timers;
extern Mesh& mesh;
extern ElectrodeTable& electrodes;
extern ModelVectors& models;
extern Dataset& dataset;
extern double*& jac;
extern ChargeabilityData& charge;
extern Wavenumbers& wavenumbers;
extern ForwardWork& fwd;
extern FastWork& fast;
extern Roughness& roughness;
extern IterationState& inv;
extern JacobianRows& jacobian_rows;
extern CgTeamStorage& cg_team_storage;
extern MeshScratch& mesh_scratch;
extern DataScratch& data_scratch;
extern ForwardScratch& forward_scratch;
extern OutputScratch& output_scratch;
extern InverseTuning& inverse_tuning;
extern InverseScratch& inverse_scratch;

// The working storage of the test run, reserved as the program reserves a
// run's (at full capacity unless sized first).
inline void size_program_state(long num_profile_entries, int num_electrodes, int num_params,
                               int numel) {
  size_program_state(test_run_state(), num_profile_entries, num_electrodes, num_params, numel);
}
inline void create_program_state() { create_program_state(test_run_state()); }

// Short forms on the test run's records.
inline void set_fixed_inverse_values() { set_fixed_inverse_values(settings); }
inline double& jac_at(int m, int p) { return jac_at(jac, m, p); }
inline double* potential_column(int e) { return potential_column(fwd, e); }
inline double* adjoint_column(int e) { return adjoint_column(fwd, e); }
inline InverseState program_inverse_state() {
  return InverseState{settings,       files,          timers,        mesh,
                      electrodes,     models,         dataset,       jac,
                      charge,         wavenumbers,    fwd,           fast,
                      roughness,       inv,            jacobian_rows, cg_team_storage,
                      forward_scratch, output_scratch, inverse_tuning, inverse_scratch};
}
