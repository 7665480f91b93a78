// Timers, the timing report and the end-of-data stop.
//
// One total clock and five stopwatches (ele, for, jac, sol, res), read
// around the expensive steps of every subsystem; the report goes to the
// run log only.
#pragma once

struct RunFiles;
struct Timers;

// Timers: "init", "stop", and the start/stop names of the stopwatches
// ele, for, jac, sol, res ("ele0"/"ele1", ...). Other names do nothing.
void timer(Timers& timers, const char* name);
void write_timing_report(RunFiles& files, Timers& timers);  // to the run log, after timer("stop")

// End of data: timer "stop", timing report, stop with "All ok".
[[noreturn]] void end_of_data_stop(RunFiles& files, Timers& timers);

// Stopwatch indices of Timers: ele, for, jac, sol, res.
enum Stopwatch { sw_ele = 0, sw_for, sw_jac, sw_sol, sw_res, num_stopwatches };

// Program-wide timers, single precision as they are reported.
struct Timers {
  float total;                   // clock at "init"; elapsed run seconds after "stop"
  float start[num_stopwatches];  // clock at the last start; length of the last interval
  int count[num_stopwatches];    // completed intervals
  float accum[num_stopwatches];  // summed seconds
  double origin;                 // clock_seconds() at "init": the times above count from it
};

// Seconds on a monotonic clock, in steps of 100 ns. Its origin is arbitrary:
// only differences mean something.
double clock_seconds();
