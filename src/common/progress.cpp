// Progress line on a terminal (see progress.h). Redraws are limited to ten
// per second so that the line costs nothing measurable in the forward
// loops; each redraw is a carriage return, the text and an erase-to-end.
#include "common/progress.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "common/run_files.h"
#include "common/run_log.h"

static double now_seconds() {
  using namespace std::chrono;
  return duration_cast<duration<double>>(steady_clock::now().time_since_epoch()).count();
}

void progress_start(RunFiles& files) {
  ProgressLine& p = files.progress;
  // Only on a terminal: a run whose error text goes to memory shows none.
  const int fd = fileno(error_stream(files));
  p.enabled = fd >= 0 && isatty(fd) == 1;
  p.started = now_seconds();
  p.last_draw = -1.0;
}

static void draw(RunFiles& files, bool force) {
  ProgressLine& p = files.progress;
  if (!p.enabled) return;
  double t = now_seconds();
  if (!force && p.last_draw >= 0.0 && t - p.last_draw < 0.1) return;
  p.last_draw = t;
  char line[160];
  int n = std::snprintf(line, sizeof line, "\r ");
  if (p.dataset > 0) n += std::snprintf(line + n, sizeof line - n, "dataset %d  ", p.dataset);
  if (p.iteration > 0)
    n += std::snprintf(line + n, sizeof line - n, "iteration %d  ", p.iteration);
  if (p.trial > 0) n += std::snprintf(line + n, sizeof line - n, "trial %d  ", p.trial);
  if (p.n > 0) n += std::snprintf(line + n, sizeof line - n, "wavenumber %d/%d  ", p.w, p.n);
  std::snprintf(line + n, sizeof line - n, "%.1f s\x1b[K", t - p.started);
  std::fputs(line, error_stream(files));
  std::fflush(error_stream(files));
  p.shown = true;
}

void progress_dataset(RunFiles& files, int dataset) {
  ProgressLine& p = files.progress;
  p.dataset = dataset;
  p.iteration = p.trial = p.w = p.n = 0;
  draw(files, true);
}

void progress_iteration(RunFiles& files, int iteration) {
  ProgressLine& p = files.progress;
  p.iteration = iteration;
  p.trial = 0;
  draw(files, true);
}

void progress_trial(RunFiles& files, int trial) {
  files.progress.trial = trial;
  draw(files, false);
}

void progress_wavenumber(RunFiles& files, int w, int n) {
  files.progress.w = w;
  files.progress.n = n;
  draw(files, false);
}

void progress_erase(RunFiles& files) {
  ProgressLine& p = files.progress;
  if (!p.enabled || !p.shown) return;
  std::fputs("\r\x1b[K", error_stream(files));
  std::fflush(error_stream(files));
  p.shown = false;
  p.last_draw = -1.0;  // the next update redraws at once
}
