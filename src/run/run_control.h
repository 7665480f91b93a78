// Run control: the run sequence, the control-file header and the inverse
// settings. (Timers and the timing report: common/timers.h.)
#pragma once

// Entry: runs in the current folder; never returns (every end is a stop).
// The program version, as the banner shows it.
inline constexpr const char* tovik_version = "2.7";

[[noreturn]] void run_tovik();

// The reading part of a run, for a caller that models a folder without
// writing into it (the public core's forward response): open_run_inputs
// opens Tovik.in and protocol.dat (a FATAL stop when either is refused);
// read_run_inputs writes the banner and reads the whole control file (and
// mesh.dat), from the title to the electrodes, as run_tovik does before it
// sizes the working storage. The electrode files must be open (or point at
// a sink) before it.
void open_run_inputs();
void read_run_inputs();

// For a process that runs the program more than once in itself (the folder
// fuzzer, with a stop hook that throws; common/run_log.h): after a run has
// stopped, everything it left is cleared -- open files and the folder lock,
// the program state, what the readers note across datasets -- so that the
// next run_tovik starts as a fresh process would. The program never calls it.
void reset_for_another_run();

// Called first in main: unless OMP_WAIT_POLICY is set, sets it to passive
// and restarts the program (execv, argv as main received it) so that the
// OpenMP runtime starts with idle threads that sleep instead of spinning.
// Returns only when nothing needs doing or the restart failed.
void adopt_passive_wait_policy(char** argv);

// Control-file header.
void write_banner();
void read_title();
void read_job_record();
void check_job_settings();  // Singular_type and res_calc
void check_flux_type();     // flux_type, then num_wavenumbers
void read_mesh_scale();     // triangles: scale record, coordinates scaled

// Inverse settings (inverse mode, after regions and parameters).
void read_inverse_settings();
