// Timers and the timing report.
//
// One total clock and five stopwatches, selected by four-character names.
// The clock is wall time from a monotonic source, counted in units of
// 100 ns and measured from its first reading in the process.
#include <chrono>
#include <cstring>

#include "common/run_log.h"
#include "common/number_format.h"
#include "common/timers.h"

// Measures the elapsed time of a run and the time spent in five kinds of step, and prints both to
// the run log. timer() reads clock_seconds() and keeps its results in the shared `timers` record:
// "init" comes first, start/stop pairs follow, and "stop" must precede write_timing_report(),
// which turns the sums into averages and percentages in place. end_of_data_stop() runs that
// closing sequence and ends the run.
double clock_seconds() {
  using namespace std::chrono;
  static bool started = false;
  static long long origin = 0;
  long long ticks = duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count() / 100;
  if (!started) {
    started = true;
    origin = ticks;
  }
  return (double)(ticks - origin) * 1e-7;
}

// Same order as the Stopwatch enum and the two label tables in write_timing_report; change them
// together.
static const char* const stopwatch_names[num_stopwatches] = {"ele", "for", "jac", "sol", "res"};

void timer(const char* name) {
  if (std::strcmp(name, "init") == 0) {
    timers.total = (float)clock_seconds();
    for (int s = 0; s < num_stopwatches; ++s) {
      timers.count[s] = 0;
      timers.accum[s] = 0.0f;
    }
    return;
  }
  if (std::strcmp(name, "stop") == 0) {
    // total held the clock at "init" and becomes a duration here, so a second "stop" needs a new
    // "init" first.
    timers.total = (float)(clock_seconds() - (double)timers.total);
    return;
  }
  // Guarantees that name[3], the start/stop digit, exists; "for1" selects index 1 and ends its
  // interval.
  if (std::strlen(name) != 4) return;
  for (int s = 0; s < num_stopwatches; ++s) {
    if (std::strncmp(name, stopwatch_names[s], 3) != 0) continue;
    if (name[3] == '0') {
      timers.start[s] = (float)clock_seconds();
    } else if (name[3] == '1') {
      timers.count[s] += 1;
      float interval = (float)(clock_seconds() - (double)timers.start[s]);
      // The interval overwrites the start reading, so each "1" needs its own "0" before it.
      timers.start[s] = interval;
      timers.accum[s] += interval;
    }
    return;
  }
}

// Call once per run: the conversion overwrites its own input. With 4 calls summing to 30 s in a
// 120 s run, start becomes 7.5 and accum 25.
void write_timing_report() {
  // Averages replace the last intervals, percentages the sums.
  for (int s = 0; s < num_stopwatches; ++s) {
    if (timers.count[s] > 0) {
      timers.start[s] = timers.accum[s] / (float)timers.count[s];
      timers.accum[s] = timers.total != 0.0f ? timers.accum[s] * 100.0f / timers.total : 0.0f;
    } else {
      // Without a completed interval, start may still hold a clock reading, which would print as
      // an average.
      timers.start[s] = 0.0f;
      timers.accum[s] = 0.0f;
    }
  }
  static const char* const percent_labels[num_stopwatches] = {
      "     Percent time taken forming element equations: ",
      "     Percent time taken solving forward  equations:",
      "     Percent time taken forming Jacobian:          ",
      "     Percent time taken solving inverse equations: ",
      "     Percent time taken calculating res. matrix:   "};
  static const char* const count_labels[num_stopwatches] = {
      "     Number of calls to form element equations:     ",
      "     Number of calls to solve forward equations:    ",
      "     Number of calls to form Jacobian:              ",
      "     Number of calls to solve inverse equations:    ",
      "     Number of calls to calculate res. matrix:      "};
  Text t;
  log_line("");
  log_line("");
  log_line("                     Timing Summary");
  log_line("                     ==============");
  text_clear(t);
  text_add(t, "     Total time taken:                    ");
  text_fixed(t, timers.total, 15, 0);
  log_line(text_add(t, " s").s);
  for (int s = 0; s < num_stopwatches; ++s) {
    text_clear(t);
    text_add(t, percent_labels[s]);
    text_fixed(t, timers.accum[s], 6, 1);
    log_line(text_add(t, " %").s);
  }
  log_line("");
  log_line("                     Timing Details");
  log_line("                     ==============");
  for (int s = 0; s < num_stopwatches; ++s) {
    text_clear(t);
    text_add(t, count_labels[s]);
    log_line(text_int(t, timers.count[s], 5).s);
    text_clear(t);
    text_add(t, "     Average time taken in call:          ");
    text_fixed(t, timers.start[s], 15, 1);
    log_line(text_add(t, " s").s);
  }
}

// The order matters: percentages need the elapsed total, and normal_stop() does not return.
void end_of_data_stop() {
  timer("stop");
  write_timing_report();
  normal_stop();
}
