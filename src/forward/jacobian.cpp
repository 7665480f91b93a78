// Jacobian of the transfer resistances by the adjoint (reciprocity) method.
// With singularity removal the potential pair's field P_m is taken from the
// plain point-source potentials (fwd.adjoint_potential), which makes the
// result the exact derivative of the computed transfer resistances; a
// reading computed from its potential pair's fields (fwd.reading_pair)
// pairs those with the current pair's plain fields instead.
//
// With U(e, n) the potential at node n of a unit source at electrode e,
// C_m = U(C+) - U(C-) the field of reading m's current pair and
// P_m = U(P+) - U(P-) that of its potential pair, the derivative of R_m
// with respect to the conductivity of element e is -C_m^T K_e P_m (K_e the
// element matrix without conductivity). Per wavenumber (k, weight g):
//   true data:  jac(m, p) += sum over elements of p of  C K_e g (-sigma_e) P
//               = dR_m / d ln(sigma_p)
//   log data:   jac(m, p) += sum C K_e g P, and after the last wavenumber
//               jac(m, p) *= sigma_p / R_m,  = -d ln R_m / d ln(sigma_p).
// Storage: jac column-major, (m, p) at (m-1) + mnum_ind_meas (p-1); the
// innermost loop runs down one column. Rows 1..num_meas and columns
// 1..num_params are written; a parameter without elements keeps a zero
// column.
#include <omp.h>

#include <cmath>

#include "common/run_settings.h"
#include "common/timers.h"
#include "data/dataset.h"
#include "forward/forward.h"
#include "mesh/mesh.h"

namespace {
// Share of element e (matrix em, (i, j) at (i-1) + ld (j-1)) in jac(m, .)
// for a reading that takes its potential pair's fields (fwd.reading_pair
// 1, or 2 for the mean with the current pair's): the roles of the pairs
// swap, the potential pair's computed fields meeting the plain fields of
// the current pair.
double swapped_pair_share(const double* u, const double* v, const int* nodes, int nv, const double* em,
                          int ld, double gf, int m) {
  const size_t cp = (size_t)(dataset.c_plus[m] - 1) * mnumnp;
  const size_t cm = (size_t)(dataset.c_minus[m] - 1) * mnumnp;
  const size_t pp = (size_t)(dataset.p_plus[m] - 1) * mnumnp;
  const size_t pm = (size_t)(dataset.p_minus[m] - 1) * mnumnp;
  double pf[5], cf[5];
  for (int i = 1; i <= nv; ++i) {
    const int n = nodes[i];
    pf[i] = u[pp + n] - u[pm + n];
    cf[i] = v[cp + n] - v[cm + n];
  }
  double share = 0.0;
  for (int i = 1; i <= nv; ++i)
    for (int j = 1; j <= nv; ++j) share += pf[i] * em[(i - 1) + ld * (j - 1)] * gf * cf[j];
  return share;
}
}  // namespace

void accumulate_jacobian(double k, double g) {
  timer("jac0");
  const int nv = settings.mesh_type;
  const int num_meas = dataset.num_meas;
  const double* u = fwd.elec_potential - 1;  // u[(e-1) mnumnp + n]
  // Potential pairs: the plain point-source fields (see forward_model.cpp).
  const double* v = (fwd.num_removal_sources > 0 ? fwd.adjoint_potential : fwd.elec_potential) - 1;
  double f = 1.0;
  for (int e = 1; e <= mesh.numel; ++e) {
    const int p = mesh.elem_param[e];
    if (p == 0) continue;
    if (!settings.log_data) f = -std::exp(mesh.log_cond[e]);
    const int* nodes = mesh.elem_nodes[e];
    element_matrix(mesh.x, mesh.y, nodes, nv, k, fwd.elem_matrix);
    const double* em = fwd.elem_matrix;
    double* column = &jac_at(1, p) - 1;  // column[m] = jac(m, p)
    for (int m = 1; m <= num_meas; ++m) {
      const int pair = fwd.reading_pair[m];
      if (pair == 1) {
        column[m] += swapped_pair_share(u, v, nodes, nv, em, 5, g * f, m);
        continue;
      }
      const size_t cp = (size_t)(dataset.c_plus[m] - 1) * mnumnp;
      const size_t cm = (size_t)(dataset.c_minus[m] - 1) * mnumnp;
      const size_t pp = (size_t)(dataset.p_plus[m] - 1) * mnumnp;
      const size_t pm = (size_t)(dataset.p_minus[m] - 1) * mnumnp;
      double cf[5], pf[5];  // C_m and P_m at the element's nodes
      for (int i = 1; i <= nv; ++i) {
        const int n = nodes[i];
        cf[i] = u[cp + n] - u[cm + n];
        pf[i] = v[pp + n] - v[pm + n];
      }
      if (pair == 2) {  // the mean of both pairs' values
        double by_current = 0.0;
        for (int i = 1; i <= nv; ++i)
          for (int j = 1; j <= nv; ++j) by_current += cf[i] * em[(i - 1) + 5 * (j - 1)] * g * f * pf[j];
        column[m] += 0.5 * (by_current + swapped_pair_share(u, v, nodes, nv, em, 5, g * f, m));
        continue;
      }
      double acc = column[m];
      for (int i = 1; i <= nv; ++i)
        for (int j = 1; j <= nv; ++j) acc += cf[i] * em[(i - 1) + 5 * (j - 1)] * g * f * pf[j];
      column[m] = acc;
    }
  }
}

// The same sums with the element matrices from each wavenumber's cache.
// Readings are independent, so each thread takes a contiguous range of them
// and runs, for it, the wavenumbers in order and within each the whole
// element loop: every jac(m, p) still receives its contributions wavenumber
// by wavenumber, each in element order.
void accumulate_jacobian_slots(const WavenumberSlot* const* slots, int count) {
  timer("jac0");
  const int nv = settings.mesh_type;
  const int num_meas = dataset.num_meas;
  const int numel = mesh.numel;
  const bool log_data = settings.log_data;
  const bool singular = fwd.num_removal_sources > 0;
#pragma omp parallel num_threads(fast_threads())
  {
    const int nt = omp_get_num_threads(), tid = omp_get_thread_num();
    const int m0 = 1 + (int)((long)num_meas * tid / nt);
    const int m1 = 1 + (int)((long)num_meas * (tid + 1) / nt);  // exclusive
    for (int w = 0; w < count && m0 < m1; ++w) {
      const WavenumberSlot& slot = *slots[w];
      const double g = slot.g;
      const double* u = slot.elec_potential - 1;  // u[(e-1) mnumnp + n]
      // Potential pairs: the plain point-source fields (see forward_model.cpp).
      const double* v = (singular ? slot.adjoint_potential : slot.elec_potential) - 1;
      double f = 1.0;
      for (int e = 1; e <= numel; ++e) {
        const int p = mesh.elem_param[e];
        if (p == 0) continue;
        if (!log_data) f = -fast.elem_sigma[e];
        const int* nodes = mesh.elem_nodes[e];
        const double* ce = slot.elem_cache + (size_t)(e - 1) * 16;
        double em[16];  // (i, j) at (i-1) + 4 (j-1)
        for (int q = 0; q < 16; ++q) em[q] = ce[q];
        double* column = &jac_at(1, p) - 1;
        for (int m = m0; m < m1; ++m) {
          const int pair = fwd.reading_pair[m];
          if (pair == 1) {
            column[m] += swapped_pair_share(u, v, nodes, nv, em, 4, g * f, m);
            continue;
          }
          const size_t cp = (size_t)(dataset.c_plus[m] - 1) * mnumnp;
          const size_t cm = (size_t)(dataset.c_minus[m] - 1) * mnumnp;
          const size_t pp = (size_t)(dataset.p_plus[m] - 1) * mnumnp;
          const size_t pm = (size_t)(dataset.p_minus[m] - 1) * mnumnp;
          double cf[5], pf[5];
          for (int i = 1; i <= nv; ++i) {
            const int n = nodes[i];
            cf[i] = u[cp + n] - u[cm + n];
            pf[i] = v[pp + n] - v[pm + n];
          }
          if (pair == 2) {  // the mean of both pairs' values
            double by_current = 0.0;
            for (int i = 1; i <= nv; ++i)
              for (int j = 1; j <= nv; ++j) by_current += cf[i] * em[(i - 1) + 4 * (j - 1)] * g * f * pf[j];
            column[m] += 0.5 * (by_current + swapped_pair_share(u, v, nodes, nv, em, 4, g * f, m));
            continue;
          }
          double acc = column[m];
          for (int i = 1; i <= nv; ++i)
            for (int j = 1; j <= nv; ++j) acc += cf[i] * em[(i - 1) + 4 * (j - 1)] * g * f * pf[j];
          column[m] = acc;
        }
      }
    }
  }
}

// A reading whose modelled transfer resistance is exactly 0 has no finite
// logarithm; its log-data row is set to 0 so that it does not steer the
// model instead of carrying an infinity into the inversion.
void finish_jacobian(const double* result) {
  if (!settings.log_data) return;
  const int num_meas = dataset.num_meas;
#pragma omp parallel for schedule(static) num_threads(fast_threads())
  for (int p = 1; p <= mesh.num_params; ++p) {
    const double sigma_p = std::exp(models.current_model[p]);
    double* column = &jac_at(1, p) - 1;
    for (int m = 1; m <= num_meas; ++m) {
      if (result[m] == 0.0) {
        column[m] = 0.0;
        continue;
      }
      column[m] = column[m] * sigma_p / result[m];
    }
  }
}
