// Progress line on a terminal (see progress.h). Redraws are limited to ten
// per second so that the line costs nothing measurable in the forward
// loops; each redraw is a carriage return, the text and an erase-to-end.
#include "common/progress.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

static bool enabled = false;
static bool shown = false;
static double started = 0.0;
static double last_draw = -1.0;
static int cur_dataset = 0, cur_iteration = 0, cur_trial = 0, cur_w = 0, cur_n = 0;

static double now_seconds() {
  using namespace std::chrono;
  return duration_cast<duration<double>>(steady_clock::now().time_since_epoch()).count();
}

void progress_start() {
  enabled = isatty(2) == 1;
  started = now_seconds();
  last_draw = -1.0;
}

static void draw(bool force) {
  if (!enabled) return;
  double t = now_seconds();
  if (!force && last_draw >= 0.0 && t - last_draw < 0.1) return;
  last_draw = t;
  char line[160];
  int n = std::snprintf(line, sizeof line, "\r ");
  if (cur_dataset > 0) n += std::snprintf(line + n, sizeof line - n, "dataset %d  ", cur_dataset);
  if (cur_iteration > 0)
    n += std::snprintf(line + n, sizeof line - n, "iteration %d  ", cur_iteration);
  if (cur_trial > 0) n += std::snprintf(line + n, sizeof line - n, "trial %d  ", cur_trial);
  if (cur_n > 0) n += std::snprintf(line + n, sizeof line - n, "wavenumber %d/%d  ", cur_w, cur_n);
  std::snprintf(line + n, sizeof line - n, "%.1f s\x1b[K", t - started);
  std::fputs(line, stderr);
  std::fflush(stderr);
  shown = true;
}

void progress_dataset(int dataset) {
  cur_dataset = dataset;
  cur_iteration = cur_trial = cur_w = cur_n = 0;
  draw(true);
}

void progress_iteration(int iteration) {
  cur_iteration = iteration;
  cur_trial = 0;
  draw(true);
}

void progress_trial(int trial) {
  cur_trial = trial;
  draw(false);
}

void progress_wavenumber(int w, int n) {
  cur_w = w;
  cur_n = n;
  draw(false);
}

void progress_erase() {
  if (!enabled || !shown) return;
  std::fputs("\r\x1b[K", stderr);
  std::fflush(stderr);
  shown = false;
  last_draw = -1.0;  // the next update redraws at once
}
