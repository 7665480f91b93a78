// Placeholders until the forward subsystem lands.
#include "forward/forward.h"
// Satisfies the linker without any numerics: apart from the two spacings zeroed here, no output
// argument or shared state is written, so callers' arrays keep their old contents.
void electrode_spacing(double& a, double& b) { a = b = 0; }
void select_wavenumbers(int, double, double) {}
void gauss_legendre(double, double, int, double*, double*) {}
void gaulag(int, double, double*, double*) {}
double log_gamma(double) { return 0; }
void element_matrix(const double*, const double*, const int*, int, double, double*) {}
void assemble_system(double) {}
// 0 means success to callers, yet no pivot is tested and fwd.forward_failed is not reset.
int factor_profile() { return 0; }
void solve_profile(double*) {}
double background_conductivity() { return 0; }
void primary_potential(int, double, double, double*) {}
double bessel_k0(double) { return 0; }
double bessel_i0(double) { return 0; }
int forward_model(double*, bool) { return 0; }
