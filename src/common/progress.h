// A progress line on a terminal: when standard error is a terminal, one
// line (dataset, iteration, trial, wavenumber, elapsed time) is rewritten
// in place as the run advances and erased at the end; otherwise nothing is
// shown. Standard output and the run log are never touched by it.
#pragma once

void progress_start();                    // once at start: is standard error a terminal?
void progress_dataset(int dataset);       // a new dataset (clears iteration and trial)
void progress_iteration(int iteration);   // a new Gauss-Newton iteration (clears trial)
void progress_trial(int trial);           // smoothing-parameter trial, 1-based
void progress_wavenumber(int w, int n);   // wavenumber w of n in the forward model
void progress_erase();                    // before console output and at every stop
