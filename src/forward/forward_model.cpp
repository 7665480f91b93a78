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
//
// forward_model is the fast form: per wavenumber the element matrices are
// formed once (in parallel) and reused for the assembly, the singularity
// right-hand sides and the Jacobian; the factorisation is threaded; and the
// sources are substituted in blocks, each thread taking a contiguous share
// of the electrodes ordered by source node. forward_model_plain is the
// form with one substitution per electrode. Both give the same bits: each
// number is formed by the same operations in the same order, whatever the
// thread count.
#include <omp.h>

#include <algorithm>

#include "common/progress.h"
#include "common/state.h"
#include "forward/forward.h"
#include "run/run_control.h"

// With singularity removal a source's potentials are A(sigma)^-1 b with a
// right-hand side b = A(sigma_bg) phi_p built from the primary field, and b
// does not depend on the model (phi_p scales as 1 / sigma_bg); a plain
// source has b = e_s. So for every source dR/dsigma_e = -(A^-1 e_P)^T K_e
// phi_C: the current pair's field is the computed potential, but the
// potential pair's field must be the plain point-source solution A^-1 e_P,
// not the one with singularity removal. These are solved with the same
// factor into fwd.adjoint_potential. (Which sources use removal is fixed
// by the parameters in an inversion, so it does not change under the
// derivative; see choose_removal_sources.)
void solve_adjoint_potentials() {
  for (int e = 1; e <= electrodes.num_electrodes; ++e) {
    double* v = adjoint_column(e);
    for (int n = 1; n <= mesh.numnp; ++n) v[n] = 0.0;
    v[electrodes.elec_node[e]] = 1.0;
    solve_profile(v);
  }
}

int forward_model_plain(double* result, bool want_jacobian) {
  const int num_meas = dataset.num_meas;
  // 1. - 2. Clear the outputs.
  for (int m = 1; m <= num_meas; ++m) result[m] = 0.0;
  if (want_jacobian) {
    timer("jac0");
    for (int p = 1; p <= mesh.num_params; ++p)
      for (int m = 1; m <= num_meas; ++m) jac_at(m, p) = 0.0;
  }

  // 3. The sources solved with singularity removal, and their background.
  const bool point_sources = settings.flux_type > 2.0;
  const bool singular = choose_removal_sources(!point_sources) > 0;

  // Two-dimensional flow is a single solve with k = 0 and weight 1.
  const int num_k = point_sources ? wavenumbers.num_wavenumbers : 1;

  // 4. Wavenumber loop.
  for (int w = 1; w <= num_k; ++w) {
    const double k = point_sources ? wavenumbers.wavenumber[w] : 0.0;
    const double g = point_sources ? wavenumbers.wavenumber_weight[w] : 1.0;

    for (int e = 1; e <= electrodes.num_electrodes; ++e) {
      const int s = electrodes.elec_node[e];
      const double sigma_bg = fwd.source_sigma[e];
      const bool removal = sigma_bg > 0.0;
      if (removal) primary_potential(e, k, sigma_bg, fwd.primary_pot);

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

      if (removal) {
        build_secondary_rhs(k, sigma_bg, fwd.primary_pot, u);
      } else {
        u[s] = 1.0;  // unit current at the source node
      }
      solve_profile(u);
      if (removal)
        for (int n = 1; n <= mesh.numnp; ++n) u[n] += fwd.primary_pot[n];
      timer("for1");
    }
    if (singular && want_jacobian) solve_adjoint_potentials();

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

// Potentials of every electrode for the factor of wavenumber k in
// fwd.system_matrix: column e of elec_potential for a unit source at
// electrode e. Electrodes are taken in order of source node (without
// singularity removal a column is zero above its source node, which the
// forward substitution skips), split into one contiguous share per thread
// and substituted in blocks of up to fast_block_rhs.
void solve_electrode_potentials(double k, bool removal, double* potentials) {
  const int ne = electrodes.num_electrodes;
  int* order = fast.source_order;
  for (int q = 0; q < ne; ++q) order[q] = q + 1;
  std::stable_sort(order, order + ne, [](int a, int b) {
    return electrodes.elec_node[a] < electrodes.elec_node[b];
  });
  const int numnp = mesh.numnp;
  if (ne < 1) return;
  int threads = fast_threads();
  if (threads > ne) threads = ne;
#pragma omp parallel num_threads(threads)
  {
    const int tid = omp_get_thread_num(), nt = omp_get_num_threads();
    const int q0 = (int)((long)ne * tid / nt), q1 = (int)((long)ne * (tid + 1) / nt);
    const size_t per_slot = (size_t)mnumnp * fast_block_rhs;
    double* window = fast.window + per_slot * tid;
    double* primary = fast.primary_block + per_slot * tid;  // block source r at r * mnumnp - 1
    for (int b0 = q0; b0 < q1; b0 += fast_block_rhs) {
      const int nr = std::min(fast_block_rhs, q1 - b0);
      double* cols[fast_block_rhs];
      int first_row = numnp;
      for (int r = 0; r < nr; ++r) {
        const int e = order[b0 + r];
        const int s = electrodes.elec_node[e];
        double* u = potentials + (size_t)(e - 1) * mnumnp - 1;  // u[1..numnp]
        cols[r] = u;
        const double sigma_bg = removal ? fwd.source_sigma[e] : 0.0;
        if (sigma_bg > 0.0) {
          double* pp = primary + (size_t)r * mnumnp - 1;
          primary_potential(e, k, sigma_bg, pp);
          build_secondary_rhs_cached(sigma_bg, pp, u);
          first_row = 1;
        } else {
          for (int n = 1; n <= numnp; ++n) u[n] = 0.0;
          u[s] = 1.0;  // unit current at the source node
          if (s < first_row) first_row = s;
        }
      }
  solve_profile_block(cols, nr, first_row, window);
      for (int r = 0; r < nr; ++r) {
        if (!(removal && fwd.source_sigma[order[b0 + r]] > 0.0)) continue;
        const double* pp = primary + (size_t)r * mnumnp - 1;
        double* u = cols[r];
        for (int n = 1; n <= numnp; ++n) u[n] += pp[n];
      }
    }
  }
}

int forward_model(double* result, bool want_jacobian) {
  const int num_meas = dataset.num_meas;
  for (int m = 1; m <= num_meas; ++m) result[m] = 0.0;
  if (want_jacobian) {
    timer("jac0");
    const int np = mesh.num_params;
#pragma omp parallel for schedule(static) num_threads(fast_threads())
    for (int p = 1; p <= np; ++p)
      for (int m = 1; m <= num_meas; ++m) jac_at(m, p) = 0.0;
  }

  const bool point_sources = settings.flux_type > 2.0;
  const bool singular = choose_removal_sources(!point_sources) > 0;
  const int num_k = point_sources ? wavenumbers.num_wavenumbers : 1;

  for (int w = 1; w <= num_k; ++w) {
    const double k = point_sources ? wavenumbers.wavenumber[w] : 0.0;
    const double g = point_sources ? wavenumbers.wavenumber_weight[w] : 1.0;
    progress_wavenumber(w, num_k);

    // All of a wavenumber's work runs in the first electrode's "for"
    // interval; the others are empty, so the stopwatch keeps one interval
    // per electrode and its total is the time spent.
    for (int e = 1; e <= electrodes.num_electrodes; ++e) {
      timer("for0");
      if (e == 1) {
        fwd.forward_failed = 0;
        timer("ele0");
        assemble_system_fast(k);
        timer("ele1");
        if (factor_profile_fast() == 0) {
          solve_electrode_potentials(k, singular, fwd.elec_potential);
          // The Jacobian's potential-pair fields: see solve_adjoint_potentials.
          if (singular && want_jacobian)
            solve_electrode_potentials(k, false, fwd.adjoint_potential);
        }
      }
      timer("for1");
      if (fwd.forward_failed != 0) return fwd.forward_failed;
    }

    for (int m = 1; m <= num_meas; ++m) {
      const int pp = electrodes.elec_node[dataset.p_plus[m]];
      const int pm = electrodes.elec_node[dataset.p_minus[m]];
      const double* uc_plus = potential_column(dataset.c_plus[m]);
      const double* uc_minus = potential_column(dataset.c_minus[m]);
      result[m] += g * (uc_plus[pp] - uc_minus[pp] - uc_plus[pm] + uc_minus[pm]);
    }

    if (want_jacobian) accumulate_jacobian_fast(g);
  }

  if (want_jacobian) {
    finish_jacobian(result);
    timer("jac1");
  }
  fwd.forward_failed = 0;
  return 0;
}
