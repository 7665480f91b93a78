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
void assemble_system(double k);   // fwd.system_matrix for wavenumber k
// Cholesky factor in place; sets and returns fwd.forward_failed (1 at the
// first non-positive pivot; the factor is then unusable).
int factor_profile();
void solve_profile(double* b);    // b[1..numnp] := A^-1 b with the factor

// --- singularity removal -----------------------------------------------
// Area-weighted geometric mean of the element conductivities (S/m), times
// 0.95 when the model is uniform (all within 1e-6 S/m of the mean).
double background_conductivity();
// Half-space potential of a unit source at node s into primary_pot[1..numnp]:
// point source in the wavenumber domain for k > 0, line source for k = 0;
// 0 at s itself.
void primary_potential(int s, double k, double sigma_bg, double* primary_pot);
// b[1..numnp] := -(A(sigma) - A(sigma_bg)) primary_pot, element by element,
// without the node-1 penalty. Uses fwd.elem_matrix as work storage.
void build_secondary_rhs(double k, double sigma_bg, const double* primary_pot, double* b);
double bessel_k0(double z);
double bessel_i0(double z);

// --- driver -------------------------------------------------------------
// Transfer resistances of all readings of `dataset` for the current
// log_cond into result[1..num_meas]; with want_jacobian also `jac`.
// Returns fwd.forward_failed (0 success; on failure result and jac are
// incomplete and must not be used).
int forward_model(double* result, bool want_jacobian);

// --- Jacobian (steps of forward_model) ---------------------------------
// Adds the share of wavenumber k (weight g) to jac(1..num_meas, 1..num_params)
// from the potentials in fwd.elec_potential.
void accumulate_jacobian(double k, double g);
// Log data only: jac(m, p) *= sigma_p / result[m]; a row whose result is
// exactly 0 becomes 0.
void finish_jacobian(const double* result);
