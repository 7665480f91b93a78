// Forward model: wavenumbers, element matrices, profile solver,
// singularity removal, forward driver and Jacobian. Works on the
// program-wide state (common/state.h); all arrays are 1-based.
#pragma once

// --- wavenumbers ------------------------------------------------------
// Shortest and longest current-to-potential electrode distance (m) over
// the readings of `dataset`. Zero distances (a potential electrode on a
// current electrode's node) are left out; when no reading has a positive
// distance (or there are no readings) both are 0.
void electrode_spacing(double& min_spacing, double& max_spacing);
// Fills `wavenumbers` for the given spacings: num_legendre head points
// (2..max_wavenumbers-4) and 4 tail points. Requires min_spacing > 0 and
// finite (the caller checks); otherwise `wavenumbers` is left unchanged.
// A max_spacing below min_spacing counts as equal to it.
void select_wavenumbers(int max_wavenumbers, double min_spacing, double max_spacing);
// n-point Gauss-Legendre rule on [a, b]: abscissa[1..n], weight[1..n].
void gauss_legendre(double a, double b, int n, double* abscissa, double* weight);
// n-point Gauss-Laguerre rule for z^alpha e^-z on [0, inf): abscissa[1..n], weight[1..n].
// At most 10 Newton steps per root; a root not converged by then is used
// as it stands after "too many iterations in gaulag" on the console and,
// only when standard input is a terminal, a wait for Enter.
void gaulag(int n, double alpha, double* abscissa, double* weight);
double log_gamma(double x);

// --- element matrices ---------------------------------------------------
// Condensed matrix of one element (nv = 3 or 4 nodes, node numbers in
// nodes[1..nv]) for wavenumber k, without the conductivity, into
// elem_matrix (5 x 5 column-major; the leading nv x nv block is meaningful).
void element_matrix(const double* x, const double* y, const int* nodes, int nv, double k,
                    double* elem_matrix);

// --- assembly and profile solver ---------------------------------------
constexpr double node_penalty = 1e10;  // factor on the diagonal of the fixed node 1
// fwd.system_matrix for wavenumber k. The fixed node is tied only for
// k = 0, where the matrix without the tie is singular (constant potential);
// for k > 0 it is positive definite as it stands, and a tie would ground
// the section at node 1.
void assemble_system(double k);
// Cholesky factor in place; sets and returns fwd.forward_failed (1 at the
// first non-positive pivot; the factor is then unusable).
int factor_profile();
void solve_profile(double* b);    // b[1..numnp] := A^-1 b with the factor

// --- fast solver: the same results bit for bit, threaded ---------------
// assemble_system for k through the element-matrix cache (fast.elem_cache,
// filled in parallel; kept for the rest of the wavenumber) and
// fast.elem_sigma.
void assemble_system_fast(double k);
// factor_profile, rows interleaved and spread over the threads.
int factor_profile_fast();
// solve_profile on nr (1..fast_block_rhs) right-hand sides at once:
// cols[r][1..numnp]. Entries 1..first_row-1 of every column must be +0
// (a point source at node s allows first_row = s; 1 is always correct).
// `window` holds mnumnp * fast_block_rhs doubles of one thread.
void solve_profile_block(double* const* cols, int nr, int first_row, double* window);
// Every column of elec_potential for wavenumber k from the factor in
// system_matrix (after assemble_system_fast and factor_profile_fast), the
// electrodes spread over the threads in blocks.
// With `removal`, electrode e's source uses singularity removal when
// fwd.source_sigma[e] > 0 (choose_removal_sources); otherwise every source
// is a plain point source. `potentials` is fwd.elec_potential, or
// fwd.adjoint_potential for the plain point-source fields of the Jacobian
// with singularity removal.
void solve_electrode_potentials(double k, bool removal, double* potentials);
// Plain point-source potentials of every electrode into adjoint_potential.
void solve_adjoint_potentials();
// Threads the fast path uses: omp_get_max_threads(), at most fast.num_slots
// and at most numnp / fast.min_nodes_per_thread (at least 1).
int fast_threads();

// --- singularity removal -----------------------------------------------
// Which sources the current call solves with singularity removal, into
// fwd.source_sigma[1..num_electrodes] (background conductivity in S/m, 0 =
// plain point source) and fwd.num_removal_sources, which it returns. None
// without Singular_type 1 or when the ground surface is not plane
// (mesh.surface_plane); otherwise every electrode whose surrounding
// elements have one conductivity (and, in an inversion, belong to one
// parameter), with that conductivity. With line_sources (k = 0) all or none.
int choose_removal_sources(bool line_sources);
// Half-space potential of a unit source at electrode e into
// primary_pot[1..numnp]: point source in the wavenumber domain for k > 0,
// line source for k = 0, image in the ground plane (elec_surface_y/slope);
// 0 at the electrode's node itself.
void primary_potential(int e, double k, double sigma_bg, double* primary_pot);
// With Singular_type 1, run-log lines on the sources the current model
// solves without removal (not plane ground, electrodes on contacts);
// nothing when every source uses it.
void report_singularity_removal();
// b[1..numnp] := -(A(sigma) - A(sigma_bg)) primary_pot, element by element,
// without the node-1 penalty. Uses fwd.elem_matrix as work storage.
void build_secondary_rhs(double k, double sigma_bg, const double* primary_pot, double* b);
// The same from the element-matrix cache of the current wavenumber and
// fast.elem_sigma (after assemble_system_fast); thread-safe.
void build_secondary_rhs_cached(double sigma_bg, const double* primary_pot, double* b);
double bessel_k0(double z);
double bessel_i0(double z);

// --- driver -------------------------------------------------------------
// Transfer resistances of all readings of `dataset` for the current
// log_cond into result[1..num_meas]; with want_jacobian also `jac`.
// Returns fwd.forward_failed (0 success; on failure result and jac are
// incomplete and must not be used).
int forward_model(double* result, bool want_jacobian);
// The same with the plain loops, one substitution per electrode (the
// reference the fast path must match bit for bit).
int forward_model_plain(double* result, bool want_jacobian);

// --- Jacobian (steps of forward_model) ---------------------------------
// Adds the share of wavenumber k (weight g) to jac(1..num_meas, 1..num_params)
// from the potentials in fwd.elec_potential (current pairs) and, with
// singularity removal, fwd.adjoint_potential (potential pairs).
void accumulate_jacobian(double k, double g);
// The same from the element-matrix cache, readings spread over the threads.
void accumulate_jacobian_fast(double g);
// Log data only: jac(m, p) *= sigma_p / result[m]; a row whose result is
// exactly 0 becomes 0.
void finish_jacobian(const double* result);
