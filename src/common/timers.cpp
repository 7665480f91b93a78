// Timers and the timing report.
//
// One total clock and five stopwatches, selected by four-character names.
// The clock is wall time from a monotonic source, counted in units of
// 100 ns; the timers count from their "init" (Timers::origin), so that the
// single-precision times keep their resolution however long the machine
// has been up.
#include <chrono>
#include <cstring>

#include "common/run_log.h"
#include "common/number_format.h"
#include "common/timers.h"

double clock_seconds() {
  using namespace std::chrono;
  // The integer division drops any part tick before the conversion to double: 1234 ns becomes 12
  // ticks, or 1.2e-6 s.
  long long ticks = duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count() / 100;
  return (double)ticks * 1e-7;
}

// Seconds since the timers' "init".
static double run_seconds(const Timers& timers) { return clock_seconds() - timers.origin; }

// Rows follow the Stopwatch enum, as do both label tables of the report, so a new stopwatch needs
// the same place in all four.
static const char stopwatch_names[num_stopwatches][4] = {"ele", "for", "jac", "sol", "res"};

void timer(Timers& timers, const char* name) {
  if (std::strcmp(name, "init") == 0) {
    timers.origin = clock_seconds();
    timers.total = 0.0f;
    for (int s = 0; s < num_stopwatches; ++s) {
      timers.count[s] = 0;
      timers.accum[s] = 0.0f;
    }
    return;
  }
  if (std::strcmp(name, "stop") == 0) {
    // "init" left total at 0, so the first "stop" stores the whole run time. A second one without
    // a new "init" would subtract that stored time.
    timers.total = (float)(run_seconds(timers) - (double)timers.total);
    return;
  }
  // Exactly four characters makes name[3] safe to read below and keeps longer names with a
  // matching prefix out.
  if (std::strlen(name) != 4) return;
  for (int s = 0; s < num_stopwatches; ++s) {
    if (std::strncmp(name, stopwatch_names[s], 3) != 0) continue;
    if (name[3] == '0') {
      timers.start[s] = (float)run_seconds(timers);
    } else if (name[3] == '1') {
      timers.count[s] += 1;
      // The subtraction is done in double and only the result is narrowed. A start at 2.5 s and an
      // end at 4.0 s give 1.5 s.
      float interval = (float)(run_seconds(timers) - (double)timers.start[s]);
      // The interval overwrites the start time, so each "1" call needs its own "0" call before it.
      timers.start[s] = interval;
      timers.accum[s] += interval;
    }
    return;
  }
}

// Works in place, so it can run only once per "init": a second call would take the percentages for
// seconds.
void write_timing_report(RunFiles& files, Timers& timers) {
  // Averages replace the last intervals, percentages the sums.
  for (int s = 0; s < num_stopwatches; ++s) {
    if (timers.count[s] > 0) {
      // The average must come first, because the next line overwrites the sum. With 4 calls, 2 s
      // summed and a total of 50 s, the average is 0.5 s and the share 4 %.
      timers.start[s] = timers.accum[s] / (float)timers.count[s];
      timers.accum[s] = timers.total != 0.0f ? timers.accum[s] * 100.0f / timers.total : 0.0f;
    } else {
      timers.start[s] = 0.0f;
      timers.accum[s] = 0.0f;
    }
  }
  static const char percent_labels[num_stopwatches][64] = {
      "     Percent time taken forming element equations: ",
      "     Percent time taken solving forward  equations:",
      "     Percent time taken forming Jacobian:          ",
      "     Percent time taken solving inverse equations: ",
      "     Percent time taken calculating res. matrix:   "};
  static const char count_labels[num_stopwatches][64] = {
      "     Number of calls to form element equations:     ",
      "     Number of calls to solve forward equations:    ",
      "     Number of calls to form Jacobian:              ",
      "     Number of calls to solve inverse equations:    ",
      "     Number of calls to calculate res. matrix:      "};
  Text t;
  log_line(files, "");
  log_line(files, "");
  log_line(files, "                     Timing Summary");
  log_line(files, "                     ==============");
  text_clear(t);
  text_add(t, "     Total time taken:                    ");
  text_fixed(t, timers.total, 15, 0);
  log_line(files, text_add(t, " s").s);
  for (int s = 0; s < num_stopwatches; ++s) {
    text_clear(t);
    text_add(t, percent_labels[s]);
    text_fixed(t, timers.accum[s], 6, 1);
    log_line(files, text_add(t, " %").s);
  }
  log_line(files, "");
  log_line(files, "                     Timing Details");
  log_line(files, "                     ==============");
  for (int s = 0; s < num_stopwatches; ++s) {
    text_clear(t);
    text_add(t, count_labels[s]);
    log_line(files, text_int(t, timers.count[s], 5).s);
    text_clear(t);
    text_add(t, "     Average time taken in call:          ");
    // start holds the average by now, not a clock time.
    text_fixed(t, timers.start[s], 15, 1);
    log_line(files, text_add(t, " s").s);
  }
}

void end_of_data_stop(RunFiles& files, Timers& timers) {
  // The report divides by total, which is set only here.
  timer(timers, "stop");
  write_timing_report(files, timers);
  normal_stop(files);
}
