// Forward driver: transfer resistances of every reading of the dataset for
// the current model, and on request the Jacobian.
//
// Every electrode of the electrode table is a unit point source, so a
// four-electrode transfer resistance (ohm) is a combination of four stored
// potentials and the Jacobian can use the potential electrodes as sources
// (reciprocity). The wavenumber loop is outermost: one assembly and one
// factorisation per wavenumber serve all sources, and results and Jacobian
// are accumulated wavenumber by wavenumber, so only one wavenumber's
// potentials (fwd.elec_potential, node n of electrode e in column e) are
// held at a time. Nothing is allocated per call.
#include "common/state.h"
#include "forward/forward.h"
#include "run/run_control.h"

int forward_model(double* result, bool want_jacobian) {
  const int num_meas = dataset.num_meas;
  // 1. - 2. Clear the outputs.
  for (int m = 1; m <= num_meas; ++m) result[m] = 0.0;
  if (want_jacobian) {
    timer("jac0");
    for (int p = 1; p <= mesh.num_params; ++p)
      for (int m = 1; m <= num_meas; ++m) jac_at(m, p) = 0.0;
  }

  // 3. Background conductivity of the singularity removal.
  const bool singular = settings.Singular_type == 1;
  const double sigma_bg = singular ? background_conductivity() : 0.0;

  // Two-dimensional flow is a single solve with k = 0 and weight 1.
  const bool point_sources = settings.flux_type > 2.0;
  const int num_k = point_sources ? wavenumbers.num_wavenumbers : 1;

  // 4. Wavenumber loop.
  for (int w = 1; w <= num_k; ++w) {
    const double k = point_sources ? wavenumbers.wavenumber[w] : 0.0;
    const double g = point_sources ? wavenumbers.wavenumber_weight[w] : 1.0;

    for (int e = 1; e <= electrodes.num_electrodes; ++e) {
      const int s = electrodes.elec_node[e];
      if (singular) primary_potential(s, k, sigma_bg, fwd.primary_pot);

      timer("for0");
      fwd.forward_failed = 0;
      double* u = potential_column(e);
      for (int n = 1; n <= mesh.numnp; ++n) u[n] = 0.0;

      if (e == 1) {
        timer("ele0");
        assemble_system(k);
        timer("ele1");
        fwd.forward_failed = 0;
        factor_profile();
      }
      if (fwd.forward_failed != 0) {
        timer("for1");
        return fwd.forward_failed;
      }

      if (singular) {
        build_secondary_rhs(k, sigma_bg, fwd.primary_pot, u);
      } else {
        u[s] = 1.0;  // unit current at the source node
      }
      solve_profile(u);
      if (singular)
        for (int n = 1; n <= mesh.numnp; ++n) u[n] += fwd.primary_pot[n];
      timer("for1");
    }

    // 4.3 Transfer resistances: U(C+,P+) - U(C-,P+) - U(C+,P-) + U(C-,P-).
    for (int m = 1; m <= num_meas; ++m) {
      const int pp = electrodes.elec_node[dataset.p_plus[m]];
      const int pm = electrodes.elec_node[dataset.p_minus[m]];
      const double* uc_plus = potential_column(dataset.c_plus[m]);
      const double* uc_minus = potential_column(dataset.c_minus[m]);
      result[m] += g * (uc_plus[pp] - uc_minus[pp] - uc_plus[pm] + uc_minus[pm]);
    }

    // 4.4 This wavenumber's share of the Jacobian.
    if (want_jacobian) accumulate_jacobian(k, g);
  }

  // 5. - 6.
  if (want_jacobian) {
    finish_jacobian(result);
    timer("jac1");
  }
  fwd.forward_failed = 0;
  return 0;
}
