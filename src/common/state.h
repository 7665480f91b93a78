// The program-wide state: one instance of every shared record, created
// zero-filled once at start by create_program_state() and kept to the end.
//
// Each record is defined, and its instance declared, in the header of the
// subsystem that owns it; common/state.cpp is the one place that defines
// the instances:
//   settings             common/run_settings.h   RunSettings
//   files                common/run_files.h      RunFiles
//   timers               common/timers.h         Timers
//   mesh, electrodes,    mesh/mesh.h             Mesh, ElectrodeTable,
//   models                                       ModelVectors
//   dataset, jac         data/dataset.h          Dataset, the Jacobian
//   wavenumbers, fwd,    forward/forward.h       Wavenumbers, ForwardWork,
//   fast                                         FastWork
//   roughness, inv       inverse/inverse.h       Roughness, IterationState
//
// A library whose functions take every record they use as arguments is
// compiled with TOVIK_EXPLICIT_STATE defined: the headers then hide the
// instances from it, so a use that slipped back does not compile.
//
// The fixed-capacity records are plain globals (zero-initialised storage:
// the system maps it lazily, so untouched capacity costs no memory). The
// very large arrays -- the profile matrix, the electrode potentials, the
// Jacobian and the threaded path's work storage -- are reserved with
// calloc at start for the same reason, since they are too large for static
// storage.
#pragma once

// Reserves the large arrays (zero-filled, lazily mapped). Called once at
// start; calling it again does nothing.
void create_program_state();
// Before create_program_state: reserve only what a run of this size uses
// (profile entries of the system matrix, electrodes, parameters, elements),
// so that a small run starts under a small address-space limit. Without it
// every array is reserved at full capacity (the unit tests rely on that).
void size_program_state(long num_profile_entries, int num_electrodes, int num_params, int numel);
// Back to the state before the first run, for a process that runs the
// program more than once in itself (the folder fuzzer): every record zero
// again, the extents at full capacity, and the large arrays zeroed and kept
// for the next create_program_state, which takes each back when it is large
// enough (else reserves it afresh). A program run never calls it. Costs
// about what the last run touched, not the size of the records.
void reset_program_state();
