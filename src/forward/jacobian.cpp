// Jacobian of the transfer resistances by the adjoint (reciprocity) method.
// With singularity removal the potential pair's field P_m is taken from the
// plain point-source potentials (fwd.adjoint_potential), which makes the
// result the exact derivative of the computed transfer resistances; a
// reading computed from its potential pair's fields (fwd.reading_pair)
// pairs those with the current pair's plain fields instead, and one
// computed without removal (reading_pair 3) takes the plain fields of
// both pairs.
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

#include <algorithm>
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
double swapped_pair_share(const ForwardWork& fwd, const Dataset& dataset, const double* u,
                          const double* v, const int* nodes, int nv, const double* em, int ld, double gf,
                          int m) {
  const size_t cp = potential_offset(fwd, dataset.c_plus[m]);
  const size_t cm = potential_offset(fwd, dataset.c_minus[m]);
  const size_t pp = potential_offset(fwd, dataset.p_plus[m]);
  const size_t pm = potential_offset(fwd, dataset.p_minus[m]);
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

void accumulate_jacobian(const RunSettings& settings, Timers& timers, const Mesh& mesh,
                         const Dataset& dataset, double* jac, ForwardWork& fwd, double k,
                         double g) {
  timer(timers, "jac0");
  const int nv = mesh.nodes_per_element;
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
    double* column = &jac_at(jac, 1, p) - 1;  // column[m] = jac(m, p)
    for (int m = 1; m <= num_meas; ++m) {
      const int pair = fwd.reading_pair[m];
      if (pair == 1) {
        column[m] += swapped_pair_share(fwd, dataset, u, v, nodes, nv, em, 5, g * f, m);
        continue;
      }
      const size_t cp = potential_offset(fwd, dataset.c_plus[m]);
      const size_t cm = potential_offset(fwd, dataset.c_minus[m]);
      const size_t pp = potential_offset(fwd, dataset.p_plus[m]);
      const size_t pm = potential_offset(fwd, dataset.p_minus[m]);
      double cf[5], pf[5];  // C_m and P_m at the element's nodes
      for (int i = 1; i <= nv; ++i) {
        const int n = nodes[i];
        cf[i] = pair == 3 ? v[cp + n] - v[cm + n] : u[cp + n] - u[cm + n];
        pf[i] = v[pp + n] - v[pm + n];
      }
      if (pair == 2) {  // the mean of both pairs' values
        double by_current = 0.0;
        for (int i = 1; i <= nv; ++i)
          for (int j = 1; j <= nv; ++j) by_current += cf[i] * em[(i - 1) + 5 * (j - 1)] * g * f * pf[j];
        column[m] +=
            0.5 * (by_current + swapped_pair_share(fwd, dataset, u, v, nodes, nv, em, 5, g * f, m));
        continue;
      }
      double acc = column[m];
      for (int i = 1; i <= nv; ++i)
        for (int j = 1; j <= nv; ++j) acc += cf[i] * em[(i - 1) + 5 * (j - 1)] * g * f * pf[j];
      column[m] = acc;
    }
  }
}

// The same sums with the element matrices from each wavenumber's cache,
// one reading at a time: the reference that accumulate_jacobian_slots
// matches bit for bit. Readings are independent, so each thread takes a
// contiguous range of them and runs, for it, the wavenumbers in order and
// within each the whole element loop: every jac(m, p) still receives its
// contributions wavenumber by wavenumber, each in element order.
void accumulate_jacobian_slots_plain(const RunSettings& settings, Timers& timers, const Mesh& mesh,
                                     const Dataset& dataset, double* jac, const ForwardWork& fwd,
                                     const FastWork& fast, const WavenumberSlot* const* slots,
                                     int count) {
  timer(timers, "jac0");
  const int nv = mesh.nodes_per_element;
  const int num_meas = dataset.num_meas;
  const int numel = mesh.numel;
  const bool log_data = settings.log_data;
  const bool singular = fwd.num_removal_sources > 0;
#pragma omp parallel num_threads(fast_threads(mesh, fast))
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
        double* column = &jac_at(jac, 1, p) - 1;
        for (int m = m0; m < m1; ++m) {
          const int pair = fwd.reading_pair[m];
          if (pair == 1) {
            column[m] += swapped_pair_share(fwd, dataset, u, v, nodes, nv, em, 4, g * f, m);
            continue;
          }
          const size_t cp = potential_offset(fwd, dataset.c_plus[m]);
          const size_t cm = potential_offset(fwd, dataset.c_minus[m]);
          const size_t pp = potential_offset(fwd, dataset.p_plus[m]);
          const size_t pm = potential_offset(fwd, dataset.p_minus[m]);
          double cf[5], pf[5];
          for (int i = 1; i <= nv; ++i) {
            const int n = nodes[i];
            cf[i] = pair == 3 ? v[cp + n] - v[cm + n] : u[cp + n] - u[cm + n];
            pf[i] = v[pp + n] - v[pm + n];
          }
          if (pair == 2) {  // the mean of both pairs' values
            double by_current = 0.0;
            for (int i = 1; i <= nv; ++i)
              for (int j = 1; j <= nv; ++j) by_current += cf[i] * em[(i - 1) + 4 * (j - 1)] * g * f * pf[j];
            column[m] +=
                0.5 * (by_current + swapped_pair_share(fwd, dataset, u, v, nodes, nv, em, 4, g * f, m));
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

namespace {
// Two readings side by side, one per lane of an SSE2 vector (the x86-64
// baseline). Each lane is an ordinary IEEE double and the build has no
// fused multiply-add, so a lane of acc + cf * em * g * f * pf is the scalar
// sum's operation for that reading, evaluated in the same order.
typedef double lanes2 __attribute__((vector_size(16)));
#define TOVIK_INLINE inline __attribute__((always_inline))

// The readings that take their current pair's fields and the block of
// their electrodes' potentials: LaneReadings (forward/forward.h).

// The block of an element (nodes n[0..NV-1]) for the electrodes of r:
// block[4 s + i] = potentials[r.column[s] + n[i]].
template <int NV>
TOVIK_INLINE void fill_block(const double* potentials, const int* n, const LaneReadings& r, double* block) {
  for (int s = 0; s < r.num_electrodes; ++s) {
    const double* c = potentials + r.column[s];
#pragma GCC unroll 4
    for (int i = 0; i < NV; ++i) block[4 * s + i] = c[n[i]];
  }
}

// Lanes: block[o[role] + i] and block[o[4 + role] + i], node i of two
// readings' electrodes in the same role.
TOVIK_INLINE lanes2 gather(const double* block, const int* o, int role, int i) {
  return lanes2{block[o[role] + i], block[o[4 + role] + i]};
}

// G vectors of readings k .. k + 2 G - 1 of `r` at once: their sums are
// independent chains of additions, which the processor overlaps. Each sum
// takes its terms in the scalar loop's order, i then j. bu and bv are the
// element's blocks of the current and of the potential pairs' fields.
template <int NV, int G, bool TIMES_F>
TOVIK_INLINE void add_vectors(const double* bu, const double* bv, const double* em, double g, double f,
                              const LaneReadings& r, int k, double* column) {
  const lanes2 gv = {g, g}, fv = {f, f};
  lanes2 cf[G][NV], pf[G][NV], acc[G];
#pragma GCC unroll 4
  for (int q = 0; q < G; ++q) {
    const int* o = r.offset + 4 * (k + 2 * q);
#pragma GCC unroll 4
    for (int i = 0; i < NV; ++i) {
      cf[q][i] = gather(bu, o, 0, i) - gather(bu, o, 1, i);
      pf[q][i] = gather(bv, o, 2, i) - gather(bv, o, 3, i);
    }
    acc[q] = lanes2{column[r.reading[k + 2 * q]], column[r.reading[k + 2 * q + 1]]};
  }
#pragma GCC unroll 4
  for (int i = 0; i < NV; ++i)
#pragma GCC unroll 4
    for (int j = 0; j < NV; ++j) {
      const lanes2 e = {em[i + 4 * j], em[i + 4 * j]};
#pragma GCC unroll 4
      for (int q = 0; q < G; ++q) {
        if constexpr (TIMES_F) acc[q] += cf[q][i] * e * gv * fv * pf[q][j];
        else acc[q] += cf[q][i] * e * gv * pf[q][j];
      }
    }
#pragma GCC unroll 4
  for (int q = 0; q < G; ++q) {
    column[r.reading[k + 2 * q]] = acc[q][0];
    column[r.reading[k + 2 * q + 1]] = acc[q][1];
  }
}

// The scalar sum of reading r.reading[k], as in the plain loop.
template <int NV>
TOVIK_INLINE void add_one_reading(const double* bu, const double* bv, const double* em, double g, double f,
                                  const LaneReadings& r, int k, double* column) {
  const int* o = r.offset + 4 * k;
  double cf[NV], pf[NV];
  for (int i = 0; i < NV; ++i) {
    cf[i] = bu[o[0] + i] - bu[o[1] + i];
    pf[i] = bv[o[2] + i] - bv[o[3] + i];
  }
  const int m = r.reading[k];
  double acc = column[m];
  for (int i = 0; i < NV; ++i)
    for (int j = 0; j < NV; ++j) acc += cf[i] * em[i + 4 * j] * g * f * pf[j];
  column[m] = acc;
}

// Element e's terms (nodes[1..NV], em its matrix without conductivity,
// (i, j) at (i-1) + 4 (j-1)) of wavenumber weight g, with f = 1 for log
// data and -sigma_e for true data, added into column[m] = jac(m, p) for
// the readings of `r`: four at a time, then two, then the last one alone.
// u[(e-1) mnumnp + n] is the potential of a unit source at electrode e at
// node n as the current pairs take it, v the same for the potential pairs
// (v == u when they are the same).
template <int NV>
void add_element(const double* u, const double* v, const int* nodes, const double* em, double g, double f,
                 const LaneReadings& r, double* column) {
  const int n[4] = {nodes[1], nodes[2], nodes[3], NV == 4 ? nodes[4] : 0};
  double bu[4 * (mnum_electrodes + 1)], bv_room[4 * (mnum_electrodes + 1)];
  fill_block<NV>(u, n, r, bu);
  const double* bv = bu;
  if (v != u) {
    fill_block<NV>(v, n, r, bv_room);
    bv = bv_room;
  }
  int k = 0;
  if (f == 1.0) {  // log data: x * 1 is x, bit for bit, so that product is left out
    for (; k + 4 <= r.count; k += 4) add_vectors<NV, 2, false>(bu, bv, em, g, f, r, k, column);
    for (; k + 2 <= r.count; k += 2) add_vectors<NV, 1, false>(bu, bv, em, g, f, r, k, column);
  } else {
    for (; k + 4 <= r.count; k += 4) add_vectors<NV, 2, true>(bu, bv, em, g, f, r, k, column);
    for (; k + 2 <= r.count; k += 2) add_vectors<NV, 1, true>(bu, bv, em, g, f, r, k, column);
  }
  if (k < r.count) add_one_reading<NV>(bu, bv, em, g, f, r, k, column);
}

// Fills the work of accumulate_jacobian_slots in forward_scratch
// (param_start, elements_of, lane_readings, other_readings) for the current
// mesh and readings; returns the largest parameter of an element.
int sort_elements_and_readings(const Mesh& mesh, const Dataset& dataset, const ForwardWork& fwd,
                               ForwardScratch& forward_scratch) {
  int* param_start = forward_scratch.param_start;
  int* elements_of = forward_scratch.elements_of;
  int* other_readings = forward_scratch.other_readings;
  int& num_other_readings = forward_scratch.num_other_readings;
  const int numel = mesh.numel;
  int last_param = 0;
  for (int e = 1; e <= numel; ++e) last_param = std::max(last_param, mesh.elem_param[e]);
  // A counting sort whose placing pass moves each start into place.
  for (int p = 0; p <= last_param + 2; ++p) param_start[p] = 0;
  for (int e = 1; e <= numel; ++e)
    if (mesh.elem_param[e] > 0) ++param_start[mesh.elem_param[e] + 2];
  for (int p = 2; p <= last_param + 2; ++p) param_start[p] += param_start[p - 1];
  for (int e = 1; e <= numel; ++e)
    if (mesh.elem_param[e] > 0) elements_of[param_start[mesh.elem_param[e] + 1]++] = e;

  LaneReadings& r = forward_scratch.lane_readings;
  r.count = 0;
  r.num_electrodes = 0;
  num_other_readings = 0;
  int place[mnum_electrodes + 1];  // 1 + electrode's place in the block, 0 = not yet placed
  for (int e = 0; e <= mnum_electrodes; ++e) place[e] = 0;
  auto block_offset = [&](int e) {
    if (place[e] == 0) {
      r.column[r.num_electrodes] = (int)potential_offset(fwd, e);
      place[e] = ++r.num_electrodes;
    }
    return 4 * (place[e] - 1);
  };
  for (int m = 1; m <= dataset.num_meas; ++m) {
    if (fwd.reading_pair[m] != 0) {
      other_readings[num_other_readings++] = m;
      continue;
    }
    int* o = r.offset + 4 * r.count;
    o[0] = block_offset(dataset.c_plus[m]);
    o[1] = block_offset(dataset.c_minus[m]);
    o[2] = block_offset(dataset.p_plus[m]);
    o[3] = block_offset(dataset.p_minus[m]);
    r.reading[r.count++] = m;
  }
  return last_param;
}

// The parameters of thread tid among nt: [first, next one's first), an
// even share of the elements.
int first_param(const int* param_start, int tid, int nt, int last_param) {
  const long total = param_start[last_param + 1];
  const long from = total * tid / nt;
  int lo = 1, hi = last_param + 1;  // first p with param_start[p] >= from
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (param_start[mid] < from) lo = mid + 1;
    else hi = mid;
  }
  return tid >= nt ? last_param + 1 : lo;
}
}  // namespace

// The sums of accumulate_jacobian_slots_plain, each with the same
// operations in the same order: the readings that take their current
// pair's fields go two at a time through the lanes of a vector, the others
// one at a time as there. Each thread takes a range of parameters (an even
// share of the elements) and all readings, so that it writes only its own
// columns and reads the potentials only near its own elements; for each
// parameter it runs the wavenumbers in order and within each the
// parameter's elements in order, as the plain loops reach them, while the
// column stays in cache.
void accumulate_jacobian_slots(const RunSettings& settings, Timers& timers, const Mesh& mesh,
                               const Dataset& dataset, double* jac, const ForwardWork& fwd,
                               const FastWork& fast, ForwardScratch& forward_scratch,
                               const WavenumberSlot* const* slots, int count) {
  timer(timers, "jac0");
  const int nv = mesh.nodes_per_element;
  const bool log_data = settings.log_data;
  const bool singular = fwd.num_removal_sources > 0;
  const int last_param = sort_elements_and_readings(mesh, dataset, fwd, forward_scratch);
  const LaneReadings& lanes = forward_scratch.lane_readings;
  const int* param_start = forward_scratch.param_start;
  const int* elements_of = forward_scratch.elements_of;
  const int* other_readings = forward_scratch.other_readings;
  const int num_other_readings = forward_scratch.num_other_readings;
#pragma omp parallel num_threads(fast_threads(mesh, fast))
  {
    const int nt = omp_get_num_threads(), tid = omp_get_thread_num();
    const int p1 = first_param(param_start, tid + 1, nt, last_param);
    for (int p = first_param(param_start, tid, nt, last_param); p < p1; ++p) {
      double* column = &jac_at(jac, 1, p) - 1;
      for (int w = 0; w < count; ++w) {
        const WavenumberSlot& slot = *slots[w];
        const double g = slot.g;
        const double* u = slot.elec_potential - 1;  // u[(e-1) mnumnp + n]
        // Potential pairs: the plain point-source fields (see forward_model.cpp).
        const double* v = (singular ? slot.adjoint_potential : slot.elec_potential) - 1;
        for (int q = param_start[p]; q < param_start[p + 1]; ++q) {
          const int e = elements_of[q];
          const double f = log_data ? 1.0 : -fast.elem_sigma[e];
          const int* nodes = mesh.elem_nodes[e];
          const double* em = slot.elem_cache + (size_t)(e - 1) * 16;  // (i, j) at (i-1) + 4 (j-1)
          if (nv == 4) add_element<4>(u, v, nodes, em, g, f, lanes, column);
          else add_element<3>(u, v, nodes, em, g, f, lanes, column);
          for (int k = 0; k < num_other_readings; ++k) {
            const int m = other_readings[k];
            if (fwd.reading_pair[m] == 1) {
              column[m] += swapped_pair_share(fwd, dataset, u, v, nodes, nv, em, 4, g * f, m);
              continue;
            }
            const size_t cp = potential_offset(fwd, dataset.c_plus[m]);
            const size_t cm = potential_offset(fwd, dataset.c_minus[m]);
            const size_t pp = potential_offset(fwd, dataset.p_plus[m]);
            const size_t pm = potential_offset(fwd, dataset.p_minus[m]);
            const int pair = fwd.reading_pair[m];
            double cf[5], pf[5];
            for (int i = 1; i <= nv; ++i) {
              const int n = nodes[i];
              cf[i] = pair == 3 ? v[cp + n] - v[cm + n] : u[cp + n] - u[cm + n];
              pf[i] = v[pp + n] - v[pm + n];
            }
            if (pair == 3) {  // the plain fields of both pairs, as the plain loops sum them
              double acc = column[m];
              for (int i = 1; i <= nv; ++i)
                for (int j = 1; j <= nv; ++j) acc += cf[i] * em[(i - 1) + 4 * (j - 1)] * g * f * pf[j];
              column[m] = acc;
              continue;
            }
            double by_current = 0.0;  // reading_pair 2: the mean of both pairs' values
            for (int i = 1; i <= nv; ++i)
              for (int j = 1; j <= nv; ++j) by_current += cf[i] * em[(i - 1) + 4 * (j - 1)] * g * f * pf[j];
            column[m] +=
                0.5 * (by_current + swapped_pair_share(fwd, dataset, u, v, nodes, nv, em, 4, g * f, m));
          }
        }
      }
    }
  }
}

// A reading whose modelled transfer resistance is exactly 0 has no finite
// logarithm; its log-data row is set to 0 so that it does not steer the
// model instead of carrying an infinity into the inversion.
void finish_jacobian(const RunSettings& settings, const Mesh& mesh, const ModelVectors& models,
                     const Dataset& dataset, double* jac, const FastWork& fast,
                     const double* result) {
  if (!settings.log_data) return;
  const int num_meas = dataset.num_meas;
#pragma omp parallel for schedule(static) num_threads(fast_threads(mesh, fast))
  for (int p = 1; p <= mesh.num_params; ++p) {
    const double sigma_p = std::exp(models.current_model[p]);
    double* column = &jac_at(jac, 1, p) - 1;
    for (int m = 1; m <= num_meas; ++m) {
      if (result[m] == 0.0) {
        column[m] = 0.0;
        continue;
      }
      column[m] = column[m] * sigma_p / result[m];
    }
  }
}
