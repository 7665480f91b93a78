// Forward driver: transfer resistances of every reading of the dataset for
// the current model, and on request the Jacobian.
//
// Every electrode of the electrode table is a unit point source, so a
// four-electrode transfer resistance (ohm) is a combination of four stored
// potentials and the Jacobian can use the potential electrodes as sources
// (reciprocity). The wavenumber loop is outermost: one assembly and one
// factorisation per wavenumber serve all sources, and results and Jacobian
// are accumulated wavenumber by wavenumber. The plain loops hold one
// wavenumber's potentials (fwd.elec_potential, node n of electrode e in
// column e) at a time, the fast path one per wavenumber solved side by side
// (each in its slot, within the memory budget). Nothing is allocated per call.
//
// forward_model is the fast form: wavenumbers are solved side by side, each
// in its own slot; per wavenumber the element matrices are formed once (in
// parallel) and reused for the assembly, the singularity right-hand sides
// and the Jacobian; the factorisation is threaded when a wavenumber has
// several threads; and the sources are substituted in blocks, each thread
// taking a contiguous share of the electrodes ordered by source node. forward_model_plain is the
// form with one substitution per electrode. Both give the same bits: each
// number is formed by the same operations in the same order, whatever the
// thread count.
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "common/polite_wait.h"
#include "common/progress.h"
#include "common/run_files.h"
#include "common/run_settings.h"
#include "common/timers.h"
#include "data/dataset.h"
#include "forward/forward.h"
#include "forward/linear_solver.h"
#include "mesh/mesh.h"

int fast_threads(const Mesh& mesh, const FastWork& fast) {
  int t = omp_get_max_threads();
  if (t > fast.num_slots) t = fast.num_slots;
  const int per = fast.min_nodes_per_thread > 0 ? fast.min_nodes_per_thread : 1;
  const int by_size = mesh.numnp / per;
  if (t > by_size) t = by_size;
  return t < 1 ? 1 : t;
}

void set_element_conductivities(const Mesh& mesh, FastWork& fast) {
  const int numel = mesh.numel;
#pragma omp parallel for schedule(static) num_threads(fast_threads(mesh, fast))
  for (int e = 1; e <= numel; ++e) fast.elem_sigma[e] = std::exp(mesh.log_cond[e]);
}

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
void solve_adjoint_potentials(const Mesh& mesh, const ElectrodeTable& electrodes,
                              ForwardWork& fwd) {
  for (int e = 1; e <= electrodes.num_electrodes; ++e) {
    double* v = adjoint_column(fwd, e);
    for (int n = 1; n <= mesh.numnp; ++n) v[n] = 0.0;
    v[electrodes.elec_node[e]] = 1.0;
    solve_profile(mesh, fwd, v);
  }
}

// The remote electrode's column (potential_offset of position 0) of a
// potentials array: 0 at every node, whatever a previous run with more
// electrodes left there.
void clear_remote_column(const Mesh& mesh, const ForwardWork& fwd, double* potentials) {
  double* c = potentials + potential_offset(fwd, 0);
  for (int n = 0; n < mesh.numnp; ++n) c[n] = 0.0;
}

int forward_model_plain(const ForwardState& s, double* result, bool want_jacobian) {
  const RunSettings& settings = s.settings;
  Timers& timers = s.timers;
  const Mesh& mesh = s.mesh;
  const ElectrodeTable& electrodes = s.electrodes;
  const Dataset& dataset = s.dataset;
  double* jac = s.jac;
  const Wavenumbers& wavenumbers = s.wavenumbers;
  ForwardWork& fwd = s.fwd;
  ForwardScratch& forward_scratch = s.forward_scratch;
  const int num_meas = dataset.num_meas;
  // 1. Clear the outputs.
  for (int m = 1; m <= num_meas; ++m) result[m] = 0.0;
  if (want_jacobian) {
    timer(timers, "jac0");
    for (int p = 1; p <= mesh.num_params; ++p)
      for (int m = 1; m <= num_meas; ++m) jac_at(jac, m, p) = 0.0;
  }

  // 2. The sources solved with singularity removal, and their background.
  const bool point_sources = settings.flux_type > 2.0;
  const bool singular =
      choose_removal_sources(settings, mesh, electrodes, fwd, forward_scratch, !point_sources) > 0;
  choose_reading_pairs(mesh, electrodes, dataset, fwd);

  // Two-dimensional flow is a single solve with k = 0 and weight 1.
  const int num_k = point_sources ? wavenumbers.num_wavenumbers : 1;

  // 3. Wavenumber loop: every electrode's potentials, then the readings.
  for (int w = 1; w <= num_k; ++w) {
    const double k = point_sources ? wavenumbers.wavenumber[w] : 0.0;
    const double g = point_sources ? wavenumbers.wavenumber_weight[w] : 1.0;

    for (int e = 1; e <= electrodes.num_electrodes; ++e) {
      const int s = electrodes.elec_node[e];
      const double sigma_bg = fwd.source_sigma[e];
      const bool removal = sigma_bg > 0.0;
      if (removal) primary_potential(mesh, electrodes, e, k, sigma_bg, fwd.primary_pot);

      timer(timers, "for0");
      fwd.forward_failed = 0;
      double* u = potential_column(fwd, e);
      for (int n = 1; n <= mesh.numnp; ++n) u[n] = 0.0;

      if (e == 1) {
        timer(timers, "ele0");
        assemble_system(mesh, fwd, k);
        timer(timers, "ele1");
        fwd.forward_failed = 0;
        factor_profile(mesh, fwd);
      }
      if (fwd.forward_failed != 0) {
        timer(timers, "for1");
        return fwd.forward_failed;
      }

      if (removal) {
        build_secondary_rhs(mesh, fwd, k, e, fwd.primary_pot, u);
      } else {
        u[s] = 1.0;  // unit current at the source node
      }
      solve_profile(mesh, fwd, u);
      if (removal)
        for (int n = 1; n <= mesh.numnp; ++n) u[n] += fwd.primary_pot[n];
      timer(timers, "for1");
    }
    if (singular && (want_jacobian || fwd.num_plain_readings > 0))
      solve_adjoint_potentials(mesh, electrodes, fwd);
    clear_remote_column(mesh, fwd, fwd.elec_potential);
    clear_remote_column(mesh, fwd, fwd.adjoint_potential);

    // Transfer resistances: U(C+,P+) - U(C-,P+) - U(C+,P-) + U(C-,P-).
    for (int m = 1; m <= num_meas; ++m)
      result[m] += g * reading_combination(electrodes, dataset, fwd, fwd.elec_potential - 1,
                                           fwd.adjoint_potential - 1, m);

    // This wavenumber's share of the Jacobian.
    if (want_jacobian) accumulate_jacobian(settings, timers, mesh, dataset, jac, fwd, k, g);
  }

  // 4. For log data, the Jacobian of ln R (finish_jacobian).
  if (want_jacobian) {
    finish_jacobian(settings, mesh, s.models, dataset, jac, s.fast, result);
    timer(timers, "jac1");
  }
  fwd.forward_failed = 0;
  return 0;
}

namespace {

// slot.source_order[0..ne-1] := electrode positions in order of source
// node (the stable order of the table for a shared node).
void order_sources(const ElectrodeTable& electrodes, WavenumberSlot& slot) {
  const int ne = electrodes.num_electrodes;
  int* order = slot.source_order;
  for (int q = 0; q < ne; ++q) order[q] = q + 1;
  std::stable_sort(order, order + ne, [&electrodes](int a, int b) {
    return electrodes.elec_node[a] < electrodes.elec_node[b];
  });
}

// The sources slot.source_order[q0..q1-1] (after order_sources) into their
// columns of `potentials`, in blocks of up to fast_block_rhs from q0 on,
// up to `groups_max` blocks substituted together, by the calling thread in
// its work room `room` (0-based). A column's bits do not depend on the
// blocks it shares a pass with, so any split of the sources gives the same
// potentials.
void solve_source_range(const Mesh& mesh, const ElectrodeTable& electrodes,
                        const ForwardWork& fwd, const FastWork& fast,
                        const ForwardScratch& forward_scratch, const WavenumberSlot& slot,
                        bool removal, double* potentials, int q0, int q1, int groups_max,
                        size_t room) {
  const int numnp = mesh.numnp;
  const int* order = slot.source_order;
  const double k = slot.k;
  const double* factor = slot.system_matrix;
  const double* cache = slot.elem_cache;
  const bool with_primary = removal && fwd.num_removal_sources > 0;
  const size_t per_room = (size_t)mnumnp * fast_block_rhs;
  double* window = fast.window + per_room * room;
  double* primary = fast.primary_block + per_room * room;  // block source r at r * mnumnp - 1
  for (int b0 = q0; b0 < q1; b0 += groups_max * fast_block_rhs) {
    const int nr = std::min(groups_max * fast_block_rhs, q1 - b0);
    double* cols[max_solve_groups * fast_block_rhs];
    int first_rows[max_solve_groups];
    int sources[max_solve_groups * fast_block_rhs];  // plain point sources: their rows
    const int groups = (nr + fast_block_rhs - 1) / fast_block_rhs;
    for (int g = 0; g < groups; ++g) first_rows[g] = numnp;
    for (int r = 0; r < nr; ++r) {
      const int e = order[b0 + r];
      const int s = electrodes.elec_node[e];
      int& first_row = first_rows[r / fast_block_rhs];
      double* u = potentials + (size_t)(e - 1) * mnumnp - 1;  // u[1..numnp]
      cols[r] = u;
      sources[r] = s;
      const double sigma_bg = removal ? fwd.source_sigma[e] : 0.0;
      if (sigma_bg > 0.0) {
        double* pp = primary + (size_t)r * mnumnp - 1;
        primary_potential(mesh, electrodes, e, k, sigma_bg, pp);
        build_secondary_rhs_cached(mesh, fwd, fast, cache, e, pp, u);
        first_row = 1;
      } else if (with_primary) {
        for (int n = 1; n <= numnp; ++n) u[n] = 0.0;
        u[s] = 1.0;  // unit current at the source node
        if (s < first_row) first_row = s;
      }
    }
    // Without removal sources every right-hand side is a unit current at
    // its source node, which the solver makes itself, so the columns are
    // not cleared first.
    solve_system_blocks(mesh, forward_scratch, factor, cols, groups,
                        nr - (groups - 1) * fast_block_rhs, first_rows, window,
                        with_primary ? nullptr : sources);
    for (int r = 0; r < nr; ++r) {
      if (!(removal && fwd.source_sigma[order[b0 + r]] > 0.0)) continue;
      const double* pp = primary + (size_t)r * mnumnp - 1;
      double* u = cols[r];
      for (int n = 1; n <= numnp; ++n) u[n] += pp[n];
    }
  }
}

// Blocks of a group for `potentials`: plain point sources go in groups of
// blocks, one thread reading the factor once per group; a block with
// removal sources keeps its primary potentials in the thread's room, which
// holds one block's.
int source_groups(const Mesh& mesh, const ForwardWork& fwd, bool removal) {
  return removal && fwd.num_removal_sources > 0 ? 1 : solve_groups_fit(mesh);
}

}  // namespace

// Potentials of every electrode for the factor of the slot's wavenumber:
// column e for a unit source at electrode e. Electrodes are taken in order
// of source node (without singularity removal a column is zero above its
// source node, which the forward substitution skips), split into one
// contiguous share per thread of the slot's team and substituted in blocks
// of up to fast_block_rhs, several blocks at a time where they fit.
void solve_electrode_potentials(const Mesh& mesh, const ElectrodeTable& electrodes,
                                const ForwardWork& fwd, const FastWork& fast,
                                const ForwardScratch& forward_scratch, WavenumberSlot& slot,
                                bool removal, double* potentials) {
  const int ne = electrodes.num_electrodes;
  order_sources(electrodes, slot);
  if (ne < 1) return;
  int threads = slot.num_threads > 0 ? slot.num_threads : 1;
  if (threads > ne) threads = ne;
  const int groups_max = source_groups(mesh, fwd, removal);
#pragma omp parallel num_threads(threads)
  {
    const int tid = omp_get_thread_num(), nt = omp_get_num_threads();
    const int q0 = (int)((long)ne * tid / nt), q1 = (int)((long)ne * (tid + 1) / nt);
    solve_source_range(mesh, electrodes, fwd, fast, forward_scratch, slot, removal, potentials, q0,
                       q1, groups_max, (size_t)(slot.first_thread + tid));
  }
}

double wavenumber_slot_bytes(const Mesh& mesh, const ElectrodeTable& electrodes, bool adjoint) {
  const double matrix = (double)system_entries(mesh) + 1.0;
  const double potentials = (double)mesh.numnp * (double)electrodes.num_electrodes;
  const double cache = 16.0 * (double)mesh.numel;
  return 8.0 * (matrix + cache + potentials * (adjoint ? 2.0 : 1.0));
}

int wavenumbers_side_by_side(int num_k, int threads, double slot_bytes, double budget,
                             int num_slots) {
  int s = num_k;
  if (s > threads) s = threads;
  if (s > num_slots) s = num_slots;
  if (slot_bytes > 0.0 && (double)s * slot_bytes > budget) s = (int)(budget / slot_bytes);
  if (s <= 1) return 1;
  const int batches = (num_k + s - 1) / s;
  return (num_k + batches - 1) / batches;
}

namespace {

// The end of a wavenumber once its potentials are in the slot: the remote
// electrode's zero columns and the wavenumber's share of every reading.
void finish_wavenumber(const ForwardState& s, WavenumberSlot& slot, bool adjoint) {
  const Mesh& mesh = s.mesh;
  const ElectrodeTable& electrodes = s.electrodes;
  const Dataset& dataset = s.dataset;
  const ForwardWork& fwd = s.fwd;
  clear_remote_column(mesh, fwd, slot.elec_potential);
  if (adjoint) clear_remote_column(mesh, fwd, slot.adjoint_potential);
  const double g = slot.g;
  const double* u = slot.elec_potential - 1;  // u[(e-1) mnumnp + n]
  const double* plain = slot.adjoint_potential - 1;
  for (int m = 1; m <= dataset.num_meas; ++m)
    slot.share[m] = g * reading_combination(electrodes, dataset, fwd, u, plain, m);
}

// The rest of a wavenumber once its slot holds the factor: the potentials
// of every electrode (and with `adjoint` the plain point-source fields of
// the Jacobian and of the readings that take them) and the wavenumber's share of every reading.
void solve_factored_wavenumber(const ForwardState& s, WavenumberSlot& slot, bool singular,
                               bool adjoint) {
  const Mesh& mesh = s.mesh;
  const ElectrodeTable& electrodes = s.electrodes;
  const ForwardWork& fwd = s.fwd;
  const FastWork& fast = s.fast;
  const ForwardScratch& forward_scratch = s.forward_scratch;
  solve_electrode_potentials(mesh, electrodes, fwd, fast, forward_scratch, slot, singular,
                             slot.elec_potential);
  // The Jacobian's potential-pair fields: see solve_adjoint_potentials.
  if (adjoint)
    solve_electrode_potentials(mesh, electrodes, fwd, fast, forward_scratch, slot, false,
                               slot.adjoint_potential);
  finish_wavenumber(s, slot, adjoint);
}

// One whole wavenumber in its slot; sets slot.failed.
void solve_wavenumber(const ForwardState& s, WavenumberSlot& slot, bool singular, bool adjoint) {
  slot.failed = 0;
  assemble_system_slot(s.mesh, s.fast, slot);
  if (factor_system_slot(s.mesh, s.fast, s.forward_scratch, slot) == 0)
    solve_factored_wavenumber(s, slot, singular, adjoint);
}

// Slots 0..nb-1 side by side on `threads` threads (nb <= threads), each
// wavenumber assembled and factored by one thread (thread q for slot q,
// a team of one whose work room is q: slot.num_threads 1, first_thread q),
// its substitutions shared out: a wavenumber's sources, in order of source
// node, make units of fast_block_rhs (the electrodes' potentials, then
// with `adjoint` the plain fields), and every thread, once its own factor
// is done or from the start when it has none, takes units from its own
// wavenumber first, else from the factored one with the most left. A
// claim takes up to a group of units (one read of the factor for all of
// them), but no more than the thread's share of all units still to come
// and fewer while other threads wait for work, so that the last
// wavenumbers' substitutions are spread over every thread instead of
// setting the end alone. The thread that completes a wavenumber's last
// unit finishes it. Each thread substitutes in its own work room; which
// thread takes which unit changes no bit (solve_source_range).
void solve_batch_shared(const ForwardState& s, int nb, int threads, bool singular, bool adjoint) {
  const Mesh& mesh = s.mesh;
  const ElectrodeTable& electrodes = s.electrodes;
  const ForwardWork& fwd = s.fwd;
  FastWork& fast = s.fast;
  const ForwardScratch& forward_scratch = s.forward_scratch;
  const int ne = electrodes.num_electrodes;
  const int blocks = (ne + fast_block_rhs - 1) / fast_block_rhs;
  const int units = adjoint ? 2 * blocks : blocks;
  const int groups_primary = source_groups(mesh, fwd, singular);
  const int groups_plain = source_groups(mesh, fwd, false);
  // Per slot: 0 while it is being factored, 1 factored, 2 failed; the
  // first unit not yet claimed; units completed.
  std::atomic<int> state[max_wavenumbers], next[max_wavenumbers], completed[max_wavenumbers];
  for (int q = 0; q < nb; ++q) {
    state[q].store(0, std::memory_order_relaxed);
    next[q].store(0, std::memory_order_relaxed);
    completed[q].store(0, std::memory_order_relaxed);
  }
  std::atomic<int> waiting(0);  // threads that found no unit to take
#pragma omp parallel num_threads(threads)
  {
    // A team smaller than asked for (a nested call, a thread limit) still
    // factors every slot: thread t takes slots t, t + nt, ..., each in its
    // own room (rooms nt and up belong to no thread of the team).
    const int tid = omp_get_thread_num(), nt = omp_get_num_threads();
    for (int own = tid; own < nb; own += nt) {
      WavenumberSlot& slot = fast.slot[own];
      slot.failed = 0;
      assemble_system_slot(mesh, fast, slot);
      order_sources(electrodes, slot);
      if (factor_system_slot(mesh, fast, forward_scratch, slot) == 0) {
        state[own].store(1, std::memory_order_release);
      } else {
        next[own].store(units, std::memory_order_relaxed);
        state[own].store(2, std::memory_order_release);
      }
    }
    int polls = 0;
    bool counted = false;  // this thread is among `waiting`
    for (;;) {
      int q = -1, most = 0, work = 0;  // work: units not yet claimed, factored or not
      bool pending = false;  // a wavenumber still being factored
      bool own = false;
      for (int c = 0; c < nb; ++c) {
        const int st = state[c].load(std::memory_order_acquire);
        if (st == 0) {
          pending = true;
          work += units;
          continue;
        }
        const int left = units - next[c].load(std::memory_order_relaxed);
        if (left <= 0) continue;
        work += left;
        if (own) continue;
        if (c % nt == tid) {  // a slot this thread factored
          q = c;
          own = true;
        } else if (left > most) {
          most = left;
          q = c;
        }
      }
      if (q < 0) {
        if (!pending) break;
        if (!counted) waiting.fetch_add(1, std::memory_order_relaxed);
        counted = true;
        pause_between_polls(++polls);
        continue;
      }
      if (counted) waiting.fetch_sub(1, std::memory_order_relaxed);
      counted = false;
      polls = 0;
      // Claim units u0..u1-1 of one kind (electrode fields or plain ones).
      int u0 = next[q].load(std::memory_order_relaxed), u1 = 0;
      for (;;) {
        if (u0 >= units) break;
        const int end = u0 < blocks ? blocks : units;
        // No more than this thread's share of all the units left (so that
        // the last wavenumber's blocks are spread over the threads that are
        // about to be free) and of this wavenumber's among the threads
        // waiting now.
        const int idle = waiting.load(std::memory_order_relaxed);
        const int groups = u0 < blocks ? groups_primary : groups_plain;
        const int share = (work + nt - 1) / nt;
        const int take = std::min(std::min(groups, share), (units - u0 + idle) / (1 + idle));
        u1 = std::min(end, u0 + std::max(1, take));
        if (next[q].compare_exchange_weak(u0, u1, std::memory_order_relaxed)) break;
      }
      if (u0 >= units) continue;
      WavenumberSlot& slot = fast.slot[q];
      const bool plain = u0 >= blocks;
      const int b = plain ? u0 - blocks : u0;
      solve_source_range(mesh, electrodes, fwd, fast, forward_scratch, slot, plain ? false : singular,
                         plain ? slot.adjoint_potential : slot.elec_potential, b * fast_block_rhs,
                         std::min(ne, (b + u1 - u0) * fast_block_rhs),
                         plain ? groups_plain : groups_primary, (size_t)tid);
      if (completed[q].fetch_add(u1 - u0, std::memory_order_acq_rel) + (u1 - u0) == units)
        finish_wavenumber(s, slot, adjoint);
    }
  }
}

}  // namespace

// Wavenumbers are independent systems, so a batch of them is solved side
// by side, each in its own slot (own matrix, factor and potentials): with
// fewer than min_team_threads threads per wavenumber each is factored by
// one thread, nothing is handed between threads in a factor, and every
// thread takes blocks of substitutions of the factored wavenumbers
// (solve_batch_shared); with more, the threads are shared out into teams
// and each team runs the threaded factorisation and its own substitutions.
// Then, in wavenumber order, each wavenumber's shares are added to the
// results and its Jacobian terms accumulated, so every sum sees its terms
// in the order of the plain loops and the bits do not depend on how the
// batches fall. The batch size follows the memory budget (FastWork): each
// slot beyond the first needs a profile and a wavenumber's potentials.
int forward_model(const ForwardState& s, double* result, bool want_jacobian) {
  const RunSettings& settings = s.settings;
  RunFiles& files = s.files;
  Timers& timers = s.timers;
  const Mesh& mesh = s.mesh;
  const ElectrodeTable& electrodes = s.electrodes;
  const Dataset& dataset = s.dataset;
  double* jac = s.jac;
  const Wavenumbers& wavenumbers = s.wavenumbers;
  ForwardWork& fwd = s.fwd;
  FastWork& fast = s.fast;
  ForwardScratch& forward_scratch = s.forward_scratch;
  const int num_meas = dataset.num_meas;
  for (int m = 1; m <= num_meas; ++m) result[m] = 0.0;
  const int threads = fast_threads(mesh, fast);
  if (want_jacobian) {
    timer(timers, "jac0");
    const int np = mesh.num_params;
#pragma omp parallel for schedule(static) num_threads(threads)
    for (int p = 1; p <= np; ++p)
      for (int m = 1; m <= num_meas; ++m) jac_at(jac, m, p) = 0.0;
  }

  const bool point_sources = settings.flux_type > 2.0;
  const bool singular =
      choose_removal_sources(settings, mesh, electrodes, fwd, forward_scratch, !point_sources) > 0;
  choose_reading_pairs(mesh, electrodes, dataset, fwd);
  const int num_k = point_sources ? wavenumbers.num_wavenumbers : 1;
  // The plain point-source fields: for the Jacobian, and for the readings
  // that take them (reading_pair 3).
  const bool adjoint = singular && (want_jacobian || fwd.num_plain_readings > 0);
  const int ne = electrodes.num_electrodes;
  set_element_conductivities(mesh, fast);
  const int per_batch =
      wavenumbers_side_by_side(num_k, threads, wavenumber_slot_bytes(mesh, electrodes, adjoint),
                               fast.memory_budget, fast.num_wavenumber_slots);

  const int team_limit = std::max(1, mesh.numnp / std::max(1, fast.min_nodes_per_team_thread));
  fwd.forward_failed = 0;
  for (int w0 = 1; w0 <= num_k; w0 += per_batch) {
    const int nb = std::min(per_batch, num_k - w0 + 1);
    progress_wavenumber(files, w0, num_k);
    // Wavenumber w0 + i goes to slot nb - 1 - i, so the last one of the
    // call ends in slot 0 (fwd.elec_potential); the threads are shared out
    // over the slots, the first ones taking one more, but side by side a
    // team has more than one thread only on a large mesh (team_limit): a
    // threaded factor hands every row from thread to thread, and on a busy
    // machine a descheduled thread stalls its whole team, which on a small
    // mesh costs more than the team saves.
    const WavenumberSlot* in_order[max_wavenumbers];
    // Teams side by side only when each gets min_team_threads; otherwise
    // one thread factors each wavenumber and all share the substitutions.
    const bool shared = nb > 1 && std::min(threads / nb, team_limit) < fast.min_team_threads;
    int room = 0;
    for (int i = 0; i < nb; ++i) {
      const int w = w0 + i;
      WavenumberSlot& slot = fast.slot[nb - 1 - i];
      slot.k = point_sources ? wavenumbers.wavenumber[w] : 0.0;
      slot.g = point_sources ? wavenumbers.wavenumber_weight[w] : 1.0;
      in_order[i] = &slot;
    }
    for (int q = 0; q < nb; ++q) {
      WavenumberSlot& slot = fast.slot[q];
      const int share = threads / nb + (q < threads % nb ? 1 : 0);
      slot.num_threads = shared ? 1 : nb > 1 ? std::min(share, team_limit) : threads;
      // The element matrices serve the removal right-hand sides and the
      // Jacobian after the assembly; without either, none are kept.
      slot.skip_element_cache = !(singular || want_jacobian);
      slot.first_thread = room;
      room += slot.num_threads;
    }

    // All of a batch's work runs in the first electrode's "for" interval;
    // the others are empty, so the stopwatch keeps one interval per
    // electrode and wavenumber and its total is the time spent. Side by
    // side, the assemblies overlap other wavenumbers' factorisations and
    // are counted in that interval too; their "ele" intervals are empty.
    if (ne == 0) continue;  // no sources, so no readings either
    timer(timers, "for0");
    if (nb == 1) {
      WavenumberSlot& slot = fast.slot[0];
      slot.failed = 0;
      timer(timers, "ele0");
      assemble_system_slot(mesh, fast, slot);
      timer(timers, "ele1");
      if (factor_system_slot(mesh, fast, forward_scratch, slot) == 0)
        solve_factored_wavenumber(s, slot, singular, adjoint);
    } else {
      if (shared) {
        solve_batch_shared(s, nb, threads, singular, adjoint);
      } else {
#pragma omp parallel num_threads(nb)
        {
          const int tid = omp_get_thread_num(), nt = omp_get_num_threads();
          for (int q = tid; q < nb; q += nt) solve_wavenumber(s, fast.slot[q], singular, adjoint);
        }
      }
      for (int i = 0; i < nb; ++i) {
        timer(timers, "ele0");
        timer(timers, "ele1");
      }
    }
    timer(timers, "for1");
    for (int i = 1; i < nb * ne; ++i) {
      timer(timers, "for0");
      timer(timers, "for1");
    }
    for (int q = 0; q < nb; ++q)
      if (fast.slot[q].failed != 0) fwd.forward_failed = 1;
    if (fwd.forward_failed != 0) return fwd.forward_failed;

    // In wavenumber order: the shares of the readings, then the Jacobian.
    for (int i = 0; i < nb; ++i) {
      const double* share = in_order[i]->share;
      for (int m = 1; m <= num_meas; ++m) result[m] += share[m];
    }
    if (want_jacobian)
      accumulate_jacobian_slots(settings, timers, mesh, dataset, jac, fwd, fast, forward_scratch,
                                in_order, nb);
  }

  if (want_jacobian) {
    finish_jacobian(settings, mesh, s.models, dataset, jac, fast, result);
    timer(timers, "jac1");
  }
  fwd.forward_failed = 0;
  return 0;
}
