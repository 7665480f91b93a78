// One run of the program: every record it reads and writes, owned by one
// object, created per run and passed down explicitly.
//
// A Run is large (the records have fixed capacities: tens of MB) and is
// created zero-filled and lazily mapped, so a run touches only the pages
// its problem uses; the very large arrays (profile matrix, potentials,
// Jacobian, the threaded path's work rooms) are reserved once the problem
// is known (create_program_state) and freed with the run.
#pragma once
#include <cstddef>
#include <memory>

#include "common/run_files.h"
#include "common/run_settings.h"
#include "common/timers.h"
#include "data/chargeability.h"
#include "data/dataset.h"
#include "forward/forward.h"
#include "inverse/inverse.h"
#include "mesh/mesh.h"
#include "output/results.h"
#include "run/run_control.h"
#include "run/run_storage.h"

struct Run {
  RunSettings settings;
  RunFiles files;
  Timers timers;
  Mesh mesh;
  ElectrodeTable electrodes;
  ModelVectors models;
  Dataset dataset;
  double* jac;
  ChargeabilityData charge;
  Wavenumbers wavenumbers;
  ForwardWork fwd;
  FastWork fast;
  Roughness roughness;
  IterationState inv;
  JacobianRows jacobian_rows;
  CgTeamStorage cg_team_storage;
  // The layers' scratch records.
  MeshScratch mesh_scratch;
  DataScratch data_scratch;
  ForwardScratch forward_scratch;
  OutputScratch output_scratch;
  InverseTuning inverse_tuning;
  InverseScratch inverse_scratch;
  RunStorage storage;
};

// Frees a run's reserved arrays, then the run.
struct RunDeleter {
  void operator()(Run* run) const;
};
using RunPtr = std::unique_ptr<Run, RunDeleter>;
// A new run: every record zero (the state before a run), mapped lazily.
RunPtr new_run();
// The records of `run` bound as the run sequence takes them.
RunState state_of(Run& run);


// The whole run in the current folder, from its start-up files to its stop
// (console, Tovik.out and standard error written, every file closed);
// returns the exit status (0 or 1).
int run_tovik(Run& run);
