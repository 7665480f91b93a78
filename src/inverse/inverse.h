// Inversion: roughness operator, inverse equation solver, smoothing
// parameter search and step length, Gauss-Newton iteration, weight update.
//
// Models are ModelVectors (mesh/mesh.h): ln(conductivity) per parameter,
// entries 1..num_params. Every function takes the records it reads and
// writes as parameters named like the records (the larger steps take them
// bundled in an InverseState); none allocates, none stops the run.
#pragma once
#include <cstdio>

#include "common/capacities.h"
#include "forward/forward.h"

struct RunSettings;
struct RunFiles;
struct Timers;
struct Mesh;
struct ElectrodeTable;
struct ModelVectors;
struct Dataset;
struct ChargeabilityData;
struct Wavenumbers;
struct ForwardWork;
struct FastWork;
struct OutputScratch;

// Regularisation operator: 13 slots per parameter row, slot 1 the diagonal.
struct Roughness {
  int rough_col[mnum_params + 1][mnum_roughness_slots + 1];   // [p][1..13], 0 = empty
  float rough_val[mnum_params + 1][mnum_roughness_slots + 1]; // single-precision coefficients
};

// How the solver's passes over the Jacobian share the threads. None of
// these changes a value the inversion computes.
struct InverseTuning {
  // Conjugate gradients end a vector at their tolerance or their limit;
  // with stall_window k > 0 also when its relative residual has not fallen
  // below 0.9 of its lowest within k iterations (set only around the
  // chargeability step's solves).
  int stall_window = 0;
  // Fewest Jacobian entries a thread of the solver's passes takes (smaller
  // systems use fewer threads).
  long cg_entries_per_thread = 500000;
  // Cores the passes may take (0: no limit beyond OpenMP's), updated from
  // the cores other work leaves free (common/free_cores.h) before the
  // solves and the appraisal start.
  int pass_core_limit = 0;
  // When false the passes ignore the free cores (the tests' fixed thread counts).
  bool passes_follow_free_cores = true;
  // Largest Jacobian (bytes) whose resolution blocks run one thread per
  // team, every team reading it from a shared cache.
  double resolution_shared_cache_bytes = 8e6;
  // Fewest resolution blocks per thread for which every team is one thread
  // whatever the Jacobian's size (fewer blocks of a larger one: teams of
  // the solver's thread rule).
  int resolution_blocks_per_thread = 4;
  // When false the solver never makes the row-wise copy of the Jacobian
  // (the tests' column-only form).
  bool cg_row_copy_allowed = true;
  // When false the resistivity inversion keeps no Jacobian of its final
  // model, and the chargeability step makes its own forward solution with
  // it (the form the tests compare the kept one with, bit for bit).
  bool keep_final_jacobian = true;
};

struct InverseScratch;
struct IterationState;
struct JacobianRows;
struct CgTeamStorage;

// The records of one inversion, for the steps that use most of them (the
// Gauss-Newton iteration, the search, the appraisal, the solves). A step
// binds the ones it uses to their own names at its top.
struct InverseState {
  RunSettings& settings;
  RunFiles& files;
  Timers& timers;
  Mesh& mesh;
  const ElectrodeTable& electrodes;
  ModelVectors& models;
  Dataset& dataset;
  double* jac;
  ChargeabilityData& charge;
  Wavenumbers& wavenumbers;
  ForwardWork& fwd;
  FastWork& fast;
  Roughness& roughness;
  IterationState& inv;
  JacobianRows& jacobian_rows;
  CgTeamStorage& cg_team_storage;
  ForwardScratch& forward_scratch;
  OutputScratch& output_scratch;
  InverseTuning& inverse_tuning;
  InverseScratch& inverse_scratch;
};

// The records of the forward model out of an inversion's.
inline ForwardState forward_state(const InverseState& s) {
  return ForwardState{s.settings, s.files, s.timers, s.mesh, s.electrodes, s.models,
                      s.dataset,  s.jac,   s.wavenumbers, s.fwd, s.fast, s.forward_scratch};
}

// Fills `roughness` for the inverse type and mesh kind (identity for the
// Marquardt type, edge couplings on triangles, five- or thirteen-point
// stencils on grids). Cannot fail; writes no messages.
void build_roughness(RunSettings& settings, const Mesh& mesh, Roughness& roughness,
                     InverseScratch& inverse_scratch);
// Blocky type: every coupling of p with q takes its built value times
// eps / sqrt((model_p - model_q)^2 + eps^2), eps = 0.1 (ln resistivity),
// and the diagonal minus the sum of the couplings, so that the quadratic
// penalty approximates an L1 norm of the model's steps around `model`
// (1..num_params). A model without steps gives the operator as built.
void reweight_roughness(RunSettings& settings, const Mesh& mesh, Roughness& roughness,
                        InverseScratch& inverse_scratch, const double* model);

// Regularised normal equations for smoothing parameter alpha (> 0); the
// update goes to models.model_update[1..num_params]. A parameter with no
// sensitivity and no roughness diagonal gets a zero update; a zero
// right-hand side gives a zero update. Writes no messages.
struct SolveResult {
  bool cg_not_converged;  // the iteration limit cg_iteration_limit(num_params) was reached
  double cg_residual;     // relative residual reached (when not converged)
};
SolveResult solve_inverse(const InverseState& s, double alpha);

// The same for the alphas[0..count-1] of a block (count <= max_trial_block)
// at once, update v into updates[v][1..num_params] and its result into
// results[v]: every update and result is bit for bit that of
// solve_inverse(alphas[v]). No stopwatch marks (the caller times it).
constexpr int max_trial_block = 8;
// Threads for one pass over `work` Jacobian entries by the rule of
// inverse_tuning (at least 1, at most the OpenMP limit). Every pass gives
// each output entry to one thread and keeps its sum in the serial order,
// so results do not depend on the count.
int jacobian_threads(const InverseTuning& inverse_tuning, long work);
// Sets pass_core_limit from the cores other work leaves free now.
void limit_passes_to_free_cores(InverseTuning& inverse_tuning);

// The conjugate-gradient kernel of the update and of the resolution
// columns: for vectors v = 0..count-1 it solves the Jacobi-scaled system
//   D (J^T W^2 J + alpha_v R_slots (+ alpha_s I when joint)) D x = b
// with D = diag(cg_work.precond[v]) and b = cg_work.rhs[v] (cg_work of
// inverse_scratch; both filled by the caller, entries 1..num_params) from
// x = 0, into cg_work.x[v], to a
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
void cg_solve_block(const InverseState& s, const double* alphas, int count, int slots,
                    bool joint, CgEnd* ends, double* rel_residual);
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
CgVectors cg_main_vectors(InverseScratch& inverse_scratch);  // cg_work and the kernel's own arrays
void cg_solve_block(const InverseState& s, const double* alphas, int count, int slots,
                    bool joint, CgEnd* ends, double* rel_residual, const CgVectors& w,
                    int max_threads);
// Storage of the extra solves side by side (the first runs in
// cg_main_vectors()): `teams` blocks of team_stride doubles from `values`,
// reserved at start for the runs that ask for the resolution diagonal.
struct CgTeamStorage {
  double* values;
  int teams;
  long param_stride;  // doubles per parameter vector (num_params + 1 or more)
  long meas_stride;   // doubles per reading vector (mnum_ind_meas + 1)
};
// Vectors of extra solve `team` (1..cg_team_storage.teams) in that storage.
CgVectors cg_team_vectors(const CgTeamStorage& cg_team_storage, int team);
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
void copy_jacobian_rows(const Mesh& mesh, const Dataset& dataset, double* jac,
                        JacobianRows& jacobian_rows, const InverseTuning& inverse_tuning);
void drop_jacobian_rows(JacobianRows& jacobian_rows);
// out_v[i] = sum over j = 1..n of row_i[j] sv[v][j] (from 0, column order)
// for readings i = i0..i1 and vectors v < nv <= max_trial_block, rows from
// jacobian_rows (which must be ready): the row form of J s, bit for bit the
// column sweeps add_column_products_plain over j = 1..n when no sv[v][j]
// is 0 (the sweeps skip a column whose factor is 0; otherwise both add the
// same terms in the same order).
void row_products(const JacobianRows& jacobian_rows, int i0, int i1, int nv,
                  const double* const* sv, double* const* out);
// out[v][q] = sum over readings i = 1..m of J(i, j0 + q) tv[v][i], q < nc,
// nc = 2 or 4, v < nv <= max_trial_block: the columns read once for all
// vectors, each sum from 0 in reading order (transpose_product_plain).
void transpose_block(double* jac, const double* const* tv, int m, int j0, int nc, int nv,
                     double (*out)[4]);
// Sums of the Jacobian's columns j0 .. j0 + nj - 1 (nj <= 4) against the
// reading vector tv (1..m): the kernel of the products J^T t, and its plain
// one-column form, which the fast one equals bit for bit.
void transpose_products(double* jac, const double* tv, int m, int j0, int nj, double* out);
double transpose_product_plain(double* jac, const double* tv, int m, int j);
// tv[i] += J(i, j0 + q) sv[q], q = 0..nj-1 (nj <= 4), readings i0..i1,
// columns with sv[q] = 0 skipped: the kernel of J s, and its plain form.
void add_column_products(double* jac, double* tv, int i0, int i1, int j0, int nj,
                         const double* sv);
void add_column_products_plain(double* jac, double* tv, int i0, int i1, int j0, int nj,
                               const double* sv);
void solve_inverse_trials(const InverseState& s, const double* alphas, int count,
                          double* const* updates, SolveResult* results);

// Largest number of conjugate-gradient iterations for an n-parameter
// system: n, the count that solves it in exact arithmetic.
inline int cg_iteration_limit(int n) { return n; }

// One dataset's inversion (or the qualitative single pass); writes that
// dataset's result files. Never stops the run.
void invert_dataset(const InverseState& s);

// The chargeability step of the dataset just inverted (chargeability.dat
// read): eta from the apparent chargeabilities with the sensitivities of
// the final resistivity model in models.current_model; writes the
// <prefix>_ip.dat, _ip.vtk and _iperr.dat files and the misfit of every
// iteration to the run log. resistivity_seconds (the time the resistivity
// inversion took) is reported beside its own. Never stops the run.
void invert_chargeability(const InverseState& s, double resistivity_seconds);
// The same for the qualitative type: an image of the chargeabilities with
// the normalised sensitivities of the start model, which the qualitative
// pass left in the Jacobian and the calculated data; writes the _ip.dat
// and _ip.vtk files (no data fit: an image fits no data).
void image_chargeability(const InverseState& s, double resistivity_seconds);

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
  bool converged;       // the dataset ended with a converged ending
  bool ended_with_model; // the dataset ended by writing a model with its data fit
  // inverse_scratch.ip.kept_jac holds the Jacobian of kept_model, computed
  // by a forward solution of this dataset (run_trial_forward).
  bool final_jacobian_kept;
};

// Physical bounds of every model tried or written: resistivities from
// 1e-3 to 1e7 ohm-m, i.e. ln(conductivity) from -ln(1e7) to ln(1e3). A
// trial beyond them is rejected like a trial whose forward solution failed.
constexpr double min_model_resistivity = 1e-3;  // ohm-m
constexpr double max_model_resistivity = 1e7;   // ohm-m
// True when every parameter of current_model lies within the bounds.
bool current_model_in_bounds(const Mesh& mesh, const ModelVectors& models);

// current_model := iteration_model + step * model_update, spread to the
// elements' log_cond.
void set_trial_model(Mesh& mesh, ModelVectors& models, double step);
// Every parameter element takes its value from current_model.
void spread_current_model(Mesh& mesh, const ModelVectors& models);
// forward_model of the elements' log_cond without the Jacobian into
// dataset.calculated, minus background_calc in difference mode.
// With keep_jacobian (and inverse_scratch.ip.kept_jac reserved) the
// Jacobian too, into kept_jac, with the model and its transfer
// resistances before the background is subtracted (kept_model,
// kept_resistance); inv.final_jacobian_kept tells that they belong
// together. Returns nonzero when the forward solution failed.
int run_trial_forward(const InverseState& s, bool keep_jacobian = false);

// First trial alpha of the iteration (sets alpha_decay in iteration 1).
// Returns false when the data have no sensitivity to any parameter (the
// largest sens_sum is 0 or not finite), so no alpha can be chosen.
bool choose_alpha_top(const RunSettings& settings, const Mesh& mesh, const Dataset& dataset,
                      double* jac, IterationState& inv, const InverseTuning& inverse_tuning,
                      InverseScratch& inverse_scratch);
// Trials of alpha falling from alpha_top; false when every trial failed.
// On success the best trial is in best_update, dataset.best_calculated,
// inv.best_alpha and inv.best_misfit.
bool search_alpha(const InverseState& s);
// Shorter steps 1/2, 1/4, ... until the misfit falls below rms_start.
enum HalvingResult { halving_done, halving_step_too_small, halving_failed };
HalvingResult halve_step(const InverseState& s);
// Moves back to the step whose misfit is just `tolerance` (only called
// when rms_final < tolerance). Never fails; a failed forward solution
// keeps the step found before.
void refine_step(const InverseState& s);
// Blocky type, after refine_step of a converged iteration: up to four
// passes that reweight the roughness around the accepted model and solve
// the same linearised system again at the chosen alpha; each kept while
// its misfit stays within 1.1 times the tolerance. One line per pass.
void sharpen_blocky_model(const InverseState& s);

// "Step length set to" and "Final RMS Misfit:" lines (console, then log).
void write_step_line(RunFiles& files, double step);
void write_final_misfit_line(RunFiles& files, double misfit);

// Re-weighting of the data after an iteration (error_mod >= 1). Returns
// true when the new weights were adopted, false for the overshoot (the
// candidate weights are left in dataset.new_weight).
bool update_weights(const RunSettings& settings, RunFiles& files, Dataset& dataset,
                    InverseScratch& inverse_scratch);
// Robust scale of the normalised residuals weight_i r_i of the readings not
// ignored (r as update_weights takes it): 1.4826 times their median
// absolute value, never below 1 (one stated error); 1 when no reading is
// left.
double robust_residual_scale(const RunSettings& settings, const Dataset& dataset,
                             InverseScratch& inverse_scratch, const double* weight);

// Appraisal after a converged inversion: one value per parameter into
// out[1..num_params]. The resolution returns the number of columns whose
// iteration did not converge.
void compute_sensitivity_map(RunFiles& files, Timers& timers, const Mesh& mesh,
                             const Dataset& dataset, double* jac, InverseTuning& inverse_tuning,
                             double* out);
// Depth-of-investigation index after a converged inversion, per parameter
// into out[1..num_params]: the share of a change of the reference model
// that the final model follows, |m1_p - m2_p| / |r1_p - r2_p| of two
// inversions about the final model (its Jacobian, weights, roughness and
// last alpha) pulled towards references r1 and r2; about 0 where the data
// decide the parameter, about 1 where the reference does. Changes nothing
// of the dataset's state. Returns false, out not filled, when its solve
// does not converge.
bool compute_doi_index(const InverseState& s, double* out);
int compute_resolution_diagonal(const InverseState& s, double alpha, double* out);
// The same values with the plain loop of one column at a time (the
// reference the blocked columns must match bit for bit); writes no
// messages and no stopwatch marks.
int compute_resolution_diagonal_plain(const Mesh& mesh, const Dataset& dataset, double* jac,
                                      const Roughness& roughness,
                                      const InverseTuning& inverse_tuning,
                                      InverseScratch& inverse_scratch, double alpha,
                                      double* out);

// --- working storage of the layer ---------------------------------------

// Arrays sized to the capacities that the steps above fill and read within
// one call (or, for the solver's vectors, within one solve); nothing in
// them carries a value from one dataset to the next. Indexing as in each
// array's comment: per parameter 1..num_params, per reading 1..num_meas,
// per element 1..numel, per node 1..numnp.
struct InverseScratch {
  // The conjugate-gradient kernel and its callers (vector v at [v]).
  CgBlockWork cg_work;
  double rho[max_trial_block][mnum_params + 1];
  double dir[max_trial_block][mnum_params + 1];
  double prod[max_trial_block][mnum_params + 1];
  double scaled[max_trial_block][mnum_params + 1];
  double rough_prod[max_trial_block][mnum_params + 1];
  double t[max_trial_block][mnum_ind_meas + 1];
  double diff[mnum_params + 1];
  double regularisation[mnum_params + 1];  // R (m - m_ref), the same for every alpha
  double jr[mnum_params + 1];              // (J^T W^2 r)_j, the same for every alpha
  double weight_sq[mnum_ind_meas + 1];

  // The roughness operator's construction: the elements of each node
  // (node_elems[node_start[n] .. node_start[n + 1] - 1]), its fill
  // positions, and the extents (m) and bounding boxes of grid cells.
  struct {
    int node_start[mnumnp + 2];
    int node_elems[3 * mnumel + 1];
    int fill[mnumnp + 1];
    double cell_dx[mnum_params + 1];
    double cell_dy[mnum_params + 1];
    double xmin[mnum_params + 1], xmax[mnum_params + 1];
    double ymin[mnum_params + 1], ymax[mnum_params + 1];
  } rough;

  // The weight update: sizes of the normalised residuals, sorted.
  double residual_size[mnum_ind_meas + 1];

  // The search and the step length.
  double sens_sum[mnum_params + 1];
  double trial_update[max_trial_block][mnum_params + 1];
  double refine_kept_calculated[mnum_ind_meas + 1];
  int refine_kept_ignored[mnum_ind_meas + 1];

  // The iteration's result files: per-element values, per-parameter
  // appraisal, the data of the qualitative image, and the slot of the
  // iteration's model file (open files are registered by the address of
  // their slot, so it must outlive the call that opens it).
  double element_values[mnumel + 1];
  double appraisal[mnum_params + 1];
  double image_data[mnum_ind_meas + 1];
  FILE* iteration_file;

  // The plain resolution loop: scale(j) = 1 / sqrt(alpha R_jj + sum (J w)^2)
  // and the vectors of one column's solve.
  struct {
    double scale[mnum_params + 1];
    double g[mnum_params + 1];
    double r[mnum_params + 1];
    double p[mnum_params + 1];
    double q[mnum_params + 1];
    double y[mnum_params + 1];
    double bp[mnum_params + 1];
    double w2t[mnum_ind_meas + 1];
  } resolution;

  // The depth-of-investigation index: the scaling, the conjugate-gradient
  // vectors (per parameter) and the weighted product (per reading) of its
  // solve.
  struct {
    double scale[mnum_params + 1];
    double x[mnum_params + 1], r[mnum_params + 1], p[mnum_params + 1], q[mnum_params + 1];
    double bp[mnum_params + 1];
    double w2t[mnum_ind_meas + 1];
  } doi;

  // The chargeability step: models as u = -ln(1 - eta) per parameter, data
  // d = -ln(1 - m_a) per reading (0 for readings not used), the number of
  // readings used.
  struct {
    double eta[mnum_params + 1];        // current model
    double trial_eta[mnum_params + 1];  // model of the trial being measured
    double best_eta[mnum_params + 1];   // best trial of the search
    double best_step[mnum_params + 1];  // update of the best trial
    double ip_update[1][mnum_params + 1];
    double observed[mnum_ind_meas + 1];
    double modelled[mnum_ind_meas + 1]; // A eta of the last misfit
    double element_values[mnumel + 1];
    double element_sens[mnumel + 1];
    double param_sens[mnum_params + 1];
    int num_used;
    // The Jacobian the resistivity inversion's refined step computed
    // (run_trial_forward), laid out as jac, for the model kept_model, whose
    // transfer resistances (ohm, as forward_model gives them) are
    // kept_resistance. Reserved only in runs with chargeability.dat.
    double* kept_jac;
    double kept_model[mnum_params + 1];
    double kept_resistance[mnum_ind_meas + 1];
  } ip;
};
