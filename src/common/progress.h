// A progress line on a terminal: when standard error is a terminal, one
// line (dataset, iteration, trial, wavenumber, elapsed time) is rewritten
// in place as the run advances and erased at the end; otherwise nothing is
// shown. Standard output and the run log are never touched by it.
#pragma once

struct RunFiles;

// Once at start: is standard error a terminal?
void progress_start(RunFiles& files);
// A new dataset (clears iteration and trial).
void progress_dataset(RunFiles& files, int dataset);
// A new Gauss-Newton iteration (clears trial).
void progress_iteration(RunFiles& files, int iteration);
// Smoothing-parameter trial, 1-based.
void progress_trial(RunFiles& files, int trial);
// Wavenumber w of n in the forward model.
void progress_wavenumber(RunFiles& files, int w, int n);
// Before console output and at every stop.
void progress_erase(RunFiles& files);
