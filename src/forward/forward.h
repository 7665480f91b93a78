// Forward model: wavenumbers, element matrices, profile solver,
// singularity removal, forward driver and Jacobian. Works on the
// program-wide state (common/state.h); all arrays are 1-based.
#pragma once

// --- wavenumbers ------------------------------------------------------
// Shortest and longest current-to-potential electrode distance (m) over
// the readings of `dataset`.
void electrode_spacing(double& min_spacing, double& max_spacing);
// Fills `wavenumbers` for the given spacings.
void select_wavenumbers(int max_wavenumbers, double min_spacing, double max_spacing);
// n-point Gauss-Legendre rule on [a, b]: abscissa[1..n], weight[1..n].
void gauss_legendre(double a, double b, int n, double* abscissa, double* weight);
// n-point Gauss-Laguerre rule for z^alpha e^-z on [0, inf): abscissa[1..n], weight[1..n].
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
double background_conductivity();
void primary_potential(int s, double k, double sigma_bg, double* primary_pot);
double bessel_k0(double z);
double bessel_i0(double z);

// --- driver -------------------------------------------------------------
// Transfer resistances of all readings of `dataset` for the current
// log_cond into result[1..num_meas]; with want_jacobian also `jac`.
// Returns fwd.forward_failed (0 success; on failure result and jac are
// incomplete and must not be used).
int forward_model(double* result, bool want_jacobian);
