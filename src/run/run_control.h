// Run control: the run sequence, the control-file header and the inverse
// settings. (Timers and the timing report: common/timers.h.)
#pragma once

#include "common/run_files.h"
#include "common/run_settings.h"
#include "common/timers.h"
#include "data/chargeability.h"
#include "data/dataset.h"
#include "forward/forward.h"
#include "inverse/inverse.h"
#include "mesh/mesh.h"
#include "output/results.h"

struct RunStorage;

// The records of one run, by reference, in the order every function takes
// them. The run sequence binds the ones it uses at the top of a function
// (`auto& mesh = s.mesh;`), so the body reads as it would with the records
// as separate parameters. `jac` is a reference to the pointer because the
// working storage is reserved after the records are bound. The layers'
// scratch records follow the records.
struct RunState {
  RunSettings& settings;
  RunFiles& files;
  Timers& timers;
  Mesh& mesh;
  ElectrodeTable& electrodes;
  ModelVectors& models;
  Dataset& dataset;
  double*& jac;
  ChargeabilityData& charge;
  Wavenumbers& wavenumbers;
  ForwardWork& fwd;
  FastWork& fast;
  Roughness& roughness;
  IterationState& inv;
  JacobianRows& jacobian_rows;
  CgTeamStorage& cg_team_storage;
  MeshScratch& mesh_scratch;
  DataScratch& data_scratch;
  ForwardScratch& forward_scratch;
  OutputScratch& output_scratch;
  InverseTuning& inverse_tuning;
  InverseScratch& inverse_scratch;
  RunStorage& storage;  // the run's large arrays (run/run_storage.h)
};

// The program version, as the banner shows it.
inline constexpr const char* tovik_version = "2.7";

// Entry: runs in the current folder to its stop (" All ok" or a FATAL
// stop: console, Tovik.out and standard error written, every file closed)
// and returns the exit status the process ends with (0 or 1). It makes the
// run's records (a Run, run/run.h) and frees them at the end; run_tovik(Run&)
// there runs on records given.
int run_tovik();
// The whole run on the records of `s`. Every end is a stop, thrown
// (RunStop) for the entry to complete.
[[noreturn]] void run_program(const RunState& s);

// The reading part of a run, for a caller that models a folder without
// writing into it (the public core's forward response): open_run_inputs
// opens Tovik.in and protocol.dat (a FATAL stop when either is refused);
// read_run_inputs writes the banner and reads the whole control file (and
// mesh.dat), from the title to the electrodes, as run_tovik does before it
// sizes the working storage. The electrode files must be open (or point at
// a sink) before it.
void open_run_inputs(RunFiles& files);
void read_run_inputs(const RunState& s);

// Called first in main: unless OMP_WAIT_POLICY is set, sets it to passive
// and restarts the program (execv, argv as main received it) so that the
// OpenMP runtime starts with idle threads that sleep instead of spinning.
// Returns only when nothing needs doing or the restart failed.
void adopt_passive_wait_policy(char** argv);

// Control-file header.
void write_banner(RunFiles& files);
void read_title(RunSettings& settings, RunFiles& files);
void read_job_record(RunSettings& settings, RunFiles& files);
void check_job_settings(RunSettings& settings);  // Singular_type and res_calc
// flux_type, then num_wavenumbers
void check_flux_type(const RunSettings& settings, Wavenumbers& wavenumbers);
// triangles: scale record, coordinates scaled
void read_mesh_scale(RunSettings& settings, RunFiles& files, Mesh& mesh);

// Inverse settings (inverse mode, after regions and parameters).
void read_inverse_settings(RunSettings& settings, RunFiles& files, const Mesh& mesh);
