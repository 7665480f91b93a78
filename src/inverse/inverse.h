// Inversion: roughness operator, inverse equation solver, smoothing
// parameter search and step length, Gauss-Newton iteration, weight update.
#pragma once

void build_roughness();

// Regularised normal equations for smoothing parameter alpha; the update
// goes to models.model_update.
struct SolveResult {
  bool cg_not_converged;  // the iteration limit was reached
  double cg_residual;     // relative residual reached (when not converged)
};
SolveResult solve_inverse(double alpha);

// One dataset's inversion (or the qualitative single pass); writes and
// closes that dataset's result files. Never stops the run.
void invert_dataset();
