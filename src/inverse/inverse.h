// Inversion: roughness operator, inverse equation solver, smoothing
// parameter search and step length, Gauss-Newton iteration, weight update.
//
// Models are ModelVectors (mesh/mesh.h): ln(conductivity) per parameter,
// entries 1..num_params. Every function here works on the program-wide
// state; none allocates, none stops the run.
#pragma once
#include "common/capacities.h"

// Regularisation operator: 13 slots per parameter row, slot 1 the diagonal.
struct Roughness {
  int rough_col[mnum_params + 1][mnum_roughness_slots + 1];   // [p][1..13], 0 = empty
  float rough_val[mnum_params + 1][mnum_roughness_slots + 1]; // single-precision coefficients
};

#ifndef TOVIK_EXPLICIT_STATE
extern Roughness roughness;
#endif

// Fills `roughness` for the inverse type and mesh kind (identity for the
// Marquardt type, edge couplings on triangles, five- or thirteen-point
// stencils on grids). Cannot fail; writes no messages.
void build_roughness();
// Blocky type: every coupling of p with q takes its built value times
// eps / sqrt((model_p - model_q)^2 + eps^2), eps = 0.1 (ln resistivity),
// and the diagonal minus the sum of the couplings, so that the quadratic
// penalty approximates an L1 norm of the model's steps around `model`
// (1..num_params). A model without steps gives the operator as built.
void reweight_roughness(const double* model);

// Regularised normal equations for smoothing parameter alpha (> 0); the
// update goes to models.model_update[1..num_params]. A parameter with no
// sensitivity and no roughness diagonal gets a zero update; a zero
// right-hand side gives a zero update. Writes no messages.
struct SolveResult {
  bool cg_not_converged;  // the iteration limit cg_iteration_limit(num_params) was reached
  double cg_residual;     // relative residual reached (when not converged)
};
SolveResult solve_inverse(double alpha);

// The same for the alphas[0..count-1] of a block (count <= max_trial_block)
// at once, update v into updates[v][1..num_params] and its result into
// results[v]: every update and result is bit for bit that of
// solve_inverse(alphas[v]). No stopwatch marks (the caller times it).
constexpr int max_trial_block = 8;
// Fewest Jacobian entries a thread of the solver's passes takes (smaller
// systems use fewer threads; results do not depend on it).
#ifndef TOVIK_EXPLICIT_STATE
extern long cg_entries_per_thread;
#endif
// Threads for one pass over `work` Jacobian entries by that rule (at least
// 1, at most the OpenMP limit). Every pass gives each output entry to one
// thread and keeps its sum in the serial order, so results do not depend
// on the count.
int jacobian_threads(long work);
// Cores the passes may take (0: no limit beyond OpenMP's), and its update
// from the cores other work leaves free now (common/free_cores.h); the
// solves and the appraisal update it before they start.
#ifndef TOVIK_EXPLICIT_STATE
extern int pass_core_limit;
#endif
void limit_passes_to_free_cores();
// When false the passes ignore the free cores (the tests' fixed thread counts).
#ifndef TOVIK_EXPLICIT_STATE
extern bool passes_follow_free_cores;
#endif

// The conjugate-gradient kernel of the update and of the resolution
// columns: for vectors v = 0..count-1 it solves the Jacobi-scaled system
//   D (J^T W^2 J + alpha_v R_slots (+ alpha_s I when joint)) D x = b
// with D = diag(cg_work.precond[v]) and b = cg_work.rhs[v] (both filled by
// the caller, entries 1..num_params) from x = 0, into cg_work.x[v], to a
// relative residual of 1e-4 or cg_iteration_limit(num_params) iterations.
// R_slots is the roughness operator over its first `slots` slots. The
// vectors share every pass over the Jacobian; each gets exactly the
// operations it would get alone. ends[v] says how vector v ended and
// rel_residual[v] the relative residual reached (0 for cg_zero_rhs).
enum CgEnd { cg_converged, cg_limit, cg_no_descent, cg_zero_rhs };
struct CgBlockWork {
  double precond[max_trial_block][mnum_params + 1];
  double rhs[max_trial_block][mnum_params + 1];
  double x[max_trial_block][mnum_params + 1];
};
#ifndef TOVIK_EXPLICIT_STATE
extern CgBlockWork cg_work;
#endif
void cg_solve_block(const double* alphas, int count, int slots, bool joint, CgEnd* ends,
                    double* rel_residual);
// The same with the vectors of the solve in `w` (the caller's precond, rhs
// and x, and the kernel's own work vectors: per parameter 1..num_params,
// t per reading 1..num_meas) and at most max_threads threads, so that
// several solves can run side by side, each in its own storage. Every
// value is that of the solve in cg_work: the storage changes no operation.
struct CgVectors {
  double* precond[max_trial_block];
  double* rhs[max_trial_block];
  double* x[max_trial_block];
  double* rho[max_trial_block];
  double* dir[max_trial_block];
  double* prod[max_trial_block];
  double* scaled[max_trial_block];
  double* t[max_trial_block];
};
CgVectors cg_main_vectors();  // cg_work and the kernel's own arrays
void cg_solve_block(const double* alphas, int count, int slots, bool joint, CgEnd* ends,
                    double* rel_residual, const CgVectors& w, int max_threads);
// Storage of the extra solves side by side (the first runs in
// cg_main_vectors()): `teams` blocks of team_stride doubles from `values`,
// reserved at start for the runs that ask for the resolution diagonal.
struct CgTeamStorage {
  double* values;
  int teams;
  long param_stride;  // doubles per parameter vector (num_params + 1 or more)
  long meas_stride;   // doubles per reading vector (mnum_ind_meas + 1)
};
#ifndef TOVIK_EXPLICIT_STATE
extern CgTeamStorage cg_team_storage;
#endif
// Vectors of extra solve `team` (1..cg_team_storage.teams) in that storage.
CgVectors cg_team_vectors(int team);
// Largest Jacobian (bytes) whose resolution blocks run one thread per team,
// every team reading it from a shared cache (larger ones: teams of the
// solver's thread rule). Results do not depend on it.
#ifndef TOVIK_EXPLICIT_STATE
extern double resolution_shared_cache_bytes;
#endif
// Row-wise copy of the Jacobian for the products J s: reading i's row is
// values[(i-1) num_params + (j-1)], j = 1..num_params, so a thread's
// readings are one contiguous stretch of memory instead of a short piece of
// every column. Made by copy_jacobian_rows and dropped by drop_jacobian_rows
// around the solves that use it (J does not change in between); while it
// is not ready, or when it would take more than budget_bytes (a quarter of
// the memory free at start), the solver reads the columns: same bits.
struct JacobianRows {
  double* values;       // capacity mnum_ind_meas x the run's parameters
  double budget_bytes;  // largest copy allowed, bytes
  int num_meas, num_params;
  bool ready;
};
#ifndef TOVIK_EXPLICIT_STATE
extern JacobianRows jacobian_rows;
#endif
void copy_jacobian_rows();
void drop_jacobian_rows();
// When false the solver never makes the copy (the tests' column-only form).
#ifndef TOVIK_EXPLICIT_STATE
extern bool cg_row_copy_allowed;
#endif
// out_v[i] = sum over j = 1..n of row_i[j] sv[v][j] (from 0, column order)
// for readings i = i0..i1 and vectors v < nv <= max_trial_block, rows from
// jacobian_rows (which must be ready): the row form of J s, bit for bit the
// column sweeps add_column_products_plain over j = 1..n when no sv[v][j]
// is 0 (the sweeps skip a column whose factor is 0; otherwise both add the
// same terms in the same order).
void row_products(int i0, int i1, int nv, const double* const* sv, double* const* out);
// out[v][q] = sum over readings i = 1..m of J(i, j0 + q) tv[v][i], q < nc,
// nc = 2 or 4, v < nv <= max_trial_block: the columns read once for all
// vectors, each sum from 0 in reading order (transpose_product_plain).
void transpose_block(const double* const* tv, int m, int j0, int nc, int nv, double (*out)[4]);
// Sums of the Jacobian's columns j0 .. j0 + nj - 1 (nj <= 4) against the
// reading vector tv (1..m): the kernel of the products J^T t, and its plain
// one-column form, which the fast one equals bit for bit.
void transpose_products(const double* tv, int m, int j0, int nj, double* out);
double transpose_product_plain(const double* tv, int m, int j);
// tv[i] += J(i, j0 + q) sv[q], q = 0..nj-1 (nj <= 4), readings i0..i1,
// columns with sv[q] = 0 skipped: the kernel of J s, and its plain form.
void add_column_products(double* tv, int i0, int i1, int j0, int nj, const double* sv);
void add_column_products_plain(double* tv, int i0, int i1, int j0, int nj, const double* sv);
void solve_inverse_trials(const double* alphas, int count, double* const* updates,
                          SolveResult* results);

// Largest number of conjugate-gradient iterations for an n-parameter
// system: n, the count that solves it in exact arithmetic.
inline int cg_iteration_limit(int n) { return n; }

// One dataset's inversion (or the qualitative single pass); writes that
// dataset's result files. Never stops the run.
void invert_dataset();

// The chargeability step of the dataset just inverted (chargeability.dat
// read): eta from the apparent chargeabilities with the sensitivities of
// the final resistivity model in models.current_model; writes the
// <prefix>_ip.dat, _ip.vtk and _iperr.dat files and the misfit of every
// iteration to the run log. resistivity_seconds (the time the resistivity
// inversion took) is reported beside its own. Never stops the run.
void invert_chargeability(double resistivity_seconds);

// --- pieces of one Gauss-Newton iteration ------------------------------

// Values of the iteration of the dataset being inverted.
struct IterationState {
  int iteration;        // 1-based iteration number
  double rms_start;     // misfit of iteration_model with the current weights
  double rms_final;     // misfit of the model the iteration accepts
  double alpha;         // chosen smoothing parameter, carried to the next iteration
  double alpha_decay;   // fixed in iteration 1
  double alpha_top;     // first trial value of the iteration
  double step_length;   // factor on model_update
  double best_alpha;    // best trial of the search
  double best_misfit;   // -1 = no best trial yet
  bool hold_alpha;      // the last iteration halved its step: the next search starts at alpha
  bool quiet;           // an inversion of the depth-of-investigation index: no result files
  double smallness_per_alpha;  // quiet runs: alpha_s of an iteration is this times the alpha the last iteration chose
  bool converged;       // the dataset ended with a converged ending
  bool ended_with_model; // the dataset ended by writing a model with its data fit
};
#ifndef TOVIK_EXPLICIT_STATE
extern IterationState inv;
#endif

// Physical bounds of every model tried or written: resistivities from
// 1e-3 to 1e7 ohm-m, i.e. ln(conductivity) from -ln(1e7) to ln(1e3). A
// trial beyond them is rejected like a trial whose forward solution failed.
constexpr double min_model_resistivity = 1e-3;  // ohm-m
constexpr double max_model_resistivity = 1e7;   // ohm-m
// True when every parameter of current_model lies within the bounds.
bool current_model_in_bounds();

// current_model := iteration_model + step * model_update, spread to the
// elements' log_cond.
void set_trial_model(double step);
// Every parameter element takes its value from current_model.
void spread_current_model();
// forward_model of the elements' log_cond without the Jacobian into
// dataset.calculated, minus background_calc in difference mode.
// Returns nonzero when the forward solution failed.
int run_trial_forward();

// First trial alpha of the iteration (sets alpha_decay in iteration 1).
// Returns false when the data have no sensitivity to any parameter (the
// largest sens_sum is 0 or not finite), so no alpha can be chosen.
bool choose_alpha_top();
// Trials of alpha falling from alpha_top; false when every trial failed.
// On success the best trial is in best_update, dataset.best_calculated,
// inv.best_alpha and inv.best_misfit.
bool search_alpha();
// Shorter steps 1/2, 1/4, ... until the misfit falls below rms_start.
enum HalvingResult { halving_done, halving_step_too_small, halving_failed };
HalvingResult halve_step();
// Moves back to the step whose misfit is just `tolerance` (only called
// when rms_final < tolerance). Never fails; a failed forward solution
// keeps the step found before.
void refine_step();
// Blocky type, after refine_step of a converged iteration: up to four
// passes that reweight the roughness around the accepted model and solve
// the same linearised system again at the chosen alpha; each kept while
// its misfit stays within 1.1 times the tolerance. One line per pass.
void sharpen_blocky_model();

// "Step length set to" and "Final RMS Misfit:" lines (console, then log).
void write_step_line(double step);
void write_final_misfit_line(double misfit);

// Re-weighting of the data after an iteration (error_mod >= 1). Returns
// true when the new weights were adopted, false for the overshoot (the
// candidate weights are left in dataset.new_weight).
bool update_weights();
// Robust scale of the normalised residuals weight_i r_i of the readings not
// ignored (r as update_weights takes it): 1.4826 times their median
// absolute value, never below 1 (one stated error); 1 when no reading is
// left.
double robust_residual_scale(const double* weight);

// Appraisal after a converged inversion: one value per parameter into
// out[1..num_params]. The resolution returns the number of columns whose
// iteration did not converge.
void compute_sensitivity_map(double* out);
// Depth-of-investigation index after a converged inversion: the dataset is
// inverted twice more, from and towards reference models a factor of 2
// apart (the start model times 2^-1/2 and 2^1/2), and
// out[p] = |m1_p - m2_p| / ln 2, 0 where both end alike (the data decide
// the parameter) and near 1 where each follows its reference. Leaves the
// final model, the weights and the calculated data as they were. Returns
// false when either inversion ends without fitting the data within 1.2
// times the target (or the main inversion's misfit); out is then not
// filled.
bool compute_doi_index(double* out);
int compute_resolution_diagonal(double alpha, double* out);
// The same values with the plain loop of one column at a time (the
// reference the blocked columns must match bit for bit); writes no
// messages and no stopwatch marks.
int compute_resolution_diagonal_plain(double alpha, double* out);
