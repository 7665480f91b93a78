// Run control: the run sequence, the control-file header and inverse
// settings, the timers and the timing report.
#pragma once

// Entry: runs in the current folder; never returns (every end is a stop).
// The program version, as the banner shows it.
inline constexpr const char* tovik_version = "2.7";

[[noreturn]] void run_tovik();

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

// Timers: "init", "stop", and the start/stop names of the stopwatches
// ele, for, jac, sol, res ("ele0"/"ele1", ...). Other names do nothing.
void timer(const char* name);
void write_timing_report();  // to the run log, after timer("stop")

// End of data: timer "stop", timing report, stop with "All ok".
[[noreturn]] void end_of_data_stop();

// Stopwatch indices of Timers: ele, for, jac, sol, res.
enum Stopwatch { sw_ele = 0, sw_for, sw_jac, sw_sol, sw_res, num_stopwatches };

// Program-wide timers, single precision as they are reported.
struct Timers {
  float total;                   // clock at "init"; elapsed run seconds after "stop"
  float start[num_stopwatches];  // clock at the last start; length of the last interval
  int count[num_stopwatches];    // completed intervals
  float accum[num_stopwatches];  // summed seconds
};
extern Timers timers;

// Seconds since the first reading in this process (the first returns 0).
double clock_seconds();
