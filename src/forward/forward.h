// Forward model: wavenumbers, element matrices, the linear solver (its
// steps in forward/linear_solver.h), singularity removal, forward driver
// and Jacobian. Every function takes the records it works on (the mesh,
// the electrodes, the dataset, and this layer's own Wavenumbers,
// ForwardWork, FastWork and ForwardScratch below) as arguments named as
// the run's instances; all arrays are 1-based.
#pragma once
#include <cstddef>

#include "common/capacities.h"
#include "mesh/mesh.h"

struct RunSettings;
struct RunFiles;
struct Dataset;

struct RunSettings;
struct RunFiles;
struct Timers;
struct Mesh;
struct ElectrodeTable;
struct ModelVectors;
struct Dataset;

struct Wavenumbers {
  int num_wavenumbers;                        // entries in use, 1..max_wavenumbers
  int num_legendre;                           // Gauss-Legendre points of the head, 2..16
  double wavenumber[max_wavenumbers + 1];     // 1/m, entries 1..num_wavenumbers
  double wavenumber_weight[max_wavenumbers + 1]; // quadrature weights incl. 1/pi
};

// Work storage of the forward subsystem.
struct ForwardWork {
  double* system_matrix;  // the linear solver's storage, positions 1..system_entries()
  double* adjoint_potential; // with singularity removal and a Jacobian: the plain
                             // point-source potentials, laid out as elec_potential
  double* elec_potential; // column-major, mnumnp rows x mnum_electrodes columns:
                          // node n (1-based), electrode e (1-based) at
                          // (e - 1) * mnumnp + (n - 1)
  double primary_pot[mnumnp + 1]; // primary potential of the current source, 1..numnp
  double elem_matrix[25];         // 5 x 5, column-major: (i, j) at (i-1) + 5 (j-1)
  int forward_failed;             // 0 success, 1 a pivot not positive and finite
  // Singularity removal of the current call (choose_removal_sources):
  // background conductivity (S/m) of electrode e's source, 1..num_electrodes;
  // 0 = that source is solved without removal.
  double source_sigma[mnum_electrodes + 1];
  int num_removal_sources;        // electrodes with source_sigma > 0
  double source_log_sigma[mnum_electrodes + 1];  // ln of source_sigma where it is > 0
  // 1 when every node's elements have electrode e's background (uniform
  // ground for that source), else 0 (removal_weight).
  int source_uniform[mnum_electrodes + 1];
  // Parameter of the elements around electrode e's source (elem_param; in
  // an inversion they all belong to one), 1..num_electrodes.
  int source_param[mnum_electrodes + 1];
  // Per node n (1..numnp), the elements holding it: their lowest and
  // highest log_cond and their common elem_param (-1 when they have
  // several); they tell where ground differs from a removal source's
  // (source_uniform, source_contrast_distance). (Reserved at start,
  // mnumnp + 1 entries each.)
  double* node_log_low;
  double* node_log_high;
  int* node_param;
  // Per reading m (1..num_meas), whose fields give its transfer resistance
  // (choose_reading_pairs): 0 the current pair's, 1 the potential pair's
  // (equal by reciprocity), 2 the mean of both, 3 the current pair's plain
  // point-source fields (adjoint_potential), the value without removal.
  int reading_pair[mnum_ind_meas + 1];
  int num_plain_readings;  // readings with reading_pair 3
  // Column of the remote electrode (position 0) in the potentials arrays:
  // num_electrodes + 1, kept at 0 (set by choose_reading_pairs).
  int remote_position;
  // Distance (m) from electrode e's node to the nearest node of ground
  // more than 2:1 off its conductivity (in an inversion also of ground of
  // another parameter); 1e300 when there is none.
  double source_contrast_distance[mnum_electrodes + 1];
};

// Work storage of one wavenumber of the threaded forward path. Several
// wavenumbers are solved side by side, each in its own slot with its own
// matrix, element matrices and potentials; slot 0's arrays are those of
// ForwardWork and FastWork, so after a call fwd.elec_potential holds the
// potentials of the last wavenumber, as with the plain loops.
struct WavenumberSlot {
  double* system_matrix;      // solver storage, positions 1..system_entries(): A, then its factor
  double* elec_potential;     // potentials, laid out as ForwardWork::elec_potential
  double* adjoint_potential;  // plain point-source potentials, the same layout
  double* elem_cache;         // element matrices without conductivity, as FastWork::elem_cache
  double k;                   // wavenumber, 1/m
  double g;                   // its quadrature weight
  // The element matrices are not needed after the assembly (no singularity
  // removal, no Jacobian): a one-thread slot then leaves elem_cache alone.
  bool skip_element_cache;
  int first_thread;           // first per-thread room (FastWork window) of its team, 0-based
  int num_threads;            // threads of its team
  int failed;                 // 0 success, 1 non-positive pivot
  int source_order[mnum_electrodes + 1];  // electrode positions by source node
  // This wavenumber's share of each reading, g (U(C+,P+) - U(C-,P+) -
  // U(C+,P-) + U(C-,P-)), entries 1..num_meas; added to the results in
  // wavenumber order once the wavenumbers beside it are done.
  double share[mnum_ind_meas + 1];
};

// Work storage of the threaded forward path. Reserved once at start with
// room for `num_slots` threads and `num_wavenumber_slots` wavenumbers and
// mapped lazily: a run touches only what its mesh, thread count and
// wavenumbers side by side need.
constexpr int fast_block_rhs = 16;  // right-hand sides substituted together
// Blocks of fast_block_rhs right-hand sides one thread substitutes as a
// group, taking turns over each stretch of rows of the factor, so that the
// factor is read from memory once per group (solve_system_blocks).
constexpr int max_solve_groups = 4;
struct FastWork {
  // Element matrices of the current wavenumber (slot 0), without the
  // conductivity: element e's (i, j) at (e-1)*16 + (i-1) + 4 (j-1), 1 <= i, j <= nv.
  double* elem_cache;
  double elem_sigma[mnumel + 1];  // exp(log_cond(e)), conductivity S/m, of the current call
  // Per thread room t (0-based): a substitution window of up to
  // mnumnp x fast_block_rhs doubles at t * mnumnp * fast_block_rhs, and as
  // much again for the primary potentials of its block of sources.
  double* window;
  double* primary_block;
  int num_slots;  // threads the fast path may use
  // Fewest mesh nodes per thread: smaller meshes use fewer threads (a tiny
  // mesh one), since handing rows between threads then costs more than it
  // saves. Changes no result.
  int min_nodes_per_thread;
  // Fewest mesh nodes per thread of a wavenumber's team when wavenumbers
  // run side by side (smaller meshes give each wavenumber one thread).
  int min_nodes_per_team_thread;
  // Fewest threads per wavenumber for wavenumbers side by side to be
  // factored by teams. With fewer, each is factored by one thread and every
  // thread of the call takes blocks of substitutions from whichever
  // wavenumber is factored: a team's factor hands each block of rows from
  // thread to thread, and small teams side by side factor no faster than
  // one thread does. Changes no result.
  int min_team_threads;
  WavenumberSlot slot[max_wavenumbers];  // slot 0 aliases fwd's and fast's arrays
  int num_wavenumber_slots;              // slots reserved, 1..max_wavenumbers
  // Bytes the slots of wavenumbers side by side may use together: half the
  // memory available when the run starts (the smaller of the system's
  // available memory and what the process's memory limit leaves). The
  // slots beyond the first are used only while they fit in it.
  double memory_budget;
};

// Offset of electrode-table position e's column in a potentials array
// (the elec_potential layout, node n at offset + n - 1). Position 0, the
// remote electrode of a pole reading, maps to the column after the last
// electrode's, which the driver keeps at 0: a source at infinity has no
// field in the section, and every field is 0 at infinity.
inline size_t potential_offset(const ForwardWork& fwd, int e) {
  return (size_t)((e > 0 ? e : fwd.remote_position) - 1) * mnumnp;
}

// The readings of a Jacobian that take their current pair's fields
// (fwd.reading_pair 0) and the electrodes they use (accumulate_jacobian_slots).
// An element's potentials at its nodes are first copied, for those
// electrodes, into a small block, 4 doubles per electrode (node i at 4 s +
// i, 0-based), so that the readings' many loads hit a few cache lines: the
// columns of the potentials lie mnumnp doubles apart, which maps the same
// node of many electrodes onto the same few sets of the first-level cache.
//   reading[k] = m; offset[4 k .. 4 k + 3] = 4 s of its C+, C-, P+ and P-
//   electrodes' places s in the block; column[s] = (e - 1) mnumnp of the
//   electrode e at place s, s < num_electrodes.
struct LaneReadings {
  int count;
  int num_electrodes;
  int reading[mnum_ind_meas];
  int offset[4 * mnum_ind_meas];
  int column[mnum_electrodes + 1];  // + the remote electrode's zero column
};

// Lanes the linear solver's vector kernels use by default: 4 where the
// processor has AVX2, else 2 (linear_solver.h).
int default_solver_lanes();

// Scratch storage of the forward layer: filled and used within one call,
// kept between calls only so that nothing is allocated per call (the
// stamps of singularity removal carry over on purpose, see
// choose_removal_sources), and the solver's lane width.
struct ForwardScratch {
  // Singularity removal: stamp of the last source whose rings reached node
  // n (0 = none yet), 1..numnp, and the last stamp given.
  int node_stamp[mnumnp + 1];
  int stamp_counter;
  // accumulate_jacobian_slots, filled at each call: the elements of each
  // parameter p in element order at elements_of[param_start[p] ..
  // param_start[p+1] - 1]; the readings that go through the lanes; the
  // others (reading_pair 1 or 2), other_readings[0 .. num_other_readings-1].
  int param_start[mnum_params + 3];
  int elements_of[mnumel];
  LaneReadings lane_readings;
  int other_readings[mnum_ind_meas];
  int num_other_readings;
  // forward_chargeability: transfer resistances (ohm) of the lowered
  // model, 1..num_meas.
  double lowered[mnum_ind_meas + 1];
  // Lanes of the solver's vector kernels, 2 or 4 (set_solver_lanes).
  int lanes_in_use = default_solver_lanes();
};

// The records a forward computation works on, bound by reference for the
// driver's functions, which use nearly all of them. The driver itself only
// reads the mesh; forward_chargeability changes log_cond for one solution
// and restores it.
struct ForwardState {
  const RunSettings& settings;
  RunFiles& files;
  Timers& timers;
  Mesh& mesh;
  const ElectrodeTable& electrodes;
  const ModelVectors& models;
  const Dataset& dataset;
  double* jac;
  const Wavenumbers& wavenumbers;
  ForwardWork& fwd;
  FastWork& fast;
  ForwardScratch& forward_scratch;
};

inline double* potential_column(const ForwardWork& fwd, int e) {
  return fwd.elec_potential + (size_t)(e - 1) * mnumnp - 1;  // index 1..numnp
}
inline double* adjoint_column(const ForwardWork& fwd, int e) {
  return fwd.adjoint_potential + (size_t)(e - 1) * mnumnp - 1;  // index 1..numnp
}

// --- wavenumbers ------------------------------------------------------
// Shortest and longest current-to-potential electrode distance (m) over
// the readings of `dataset`. Zero distances (a potential electrode on a
// current electrode's node) are left out; when no reading has a positive
// distance (or there are no readings) both are 0.
void electrode_spacing(const Mesh& mesh, const ElectrodeTable& electrodes, const Dataset& dataset,
                       double& min_spacing, double& max_spacing);
// Fills `wavenumbers` for the given spacings: num_legendre head points
// (2..max_wavenumbers-4) and 4 tail points. Requires min_spacing > 0 and
// finite (the caller checks); otherwise `wavenumbers` is left unchanged.
// A max_spacing below min_spacing counts as equal to it.
void select_wavenumbers(Wavenumbers& wavenumbers, int max_wavenumbers, double min_spacing,
                        double max_spacing);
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
// The matrices of elements e0 .. e0 + count - 1 (count 1..element_batch)
// for wavenumber k, element e0 + l into out[25 l .. 25 l + 24], each bit for
// bit as element_matrix gives it; a full batch runs as vectors of `lanes`
// doubles (4 where the processor has AVX2, else 2).
constexpr int element_batch = 4;
void element_matrices(const Mesh& mesh, int e0, int count, double k, int lanes, double* out);

// --- sources and threads (the linear solver: forward/linear_solver.h) ----
// fast.elem_sigma := exp(log_cond), conductivity in S/m, once per forward call.
void set_element_conductivities(const Mesh& mesh, FastWork& fast);
// Every column of `potentials` for slot.k from the factor in the slot
// (after assemble_system_slot and factor_system_slot), the electrodes
// spread over the slot's team in blocks. With `removal`, electrode e's
// source uses singularity removal when fwd.source_sigma[e] > 0
// (choose_removal_sources); otherwise every source is a plain point
// source. `potentials` is the slot's elec_potential, or its
// adjoint_potential for the plain point-source fields of the Jacobian with
// singularity removal (removal false).
void solve_electrode_potentials(const Mesh& mesh, const ElectrodeTable& electrodes,
                                const ForwardWork& fwd, const FastWork& fast,
                                const ForwardScratch& forward_scratch, WavenumberSlot& slot,
                                bool removal, double* potentials);
// Reference, not called by the program (forward_model_plain): plain
// point-source potentials of every electrode into adjoint_potential.
void solve_adjoint_potentials(const Mesh& mesh, const ElectrodeTable& electrodes, ForwardWork& fwd);
// Threads the fast path uses: omp_get_max_threads(), at most fast.num_slots
// and at most numnp / fast.min_nodes_per_thread (at least 1).
int fast_threads(const Mesh& mesh, const FastWork& fast);
// Wavenumbers solved side by side for a call of num_k wavenumbers on
// `threads` threads, each slot needing slot_bytes of memory: at most one
// per thread, per wavenumber and per reserved slot, and no more than
// `budget` bytes together (one at least). The count is evened out over the
// batches: 20 wavenumbers on 15 threads go as two batches of 10.
int wavenumbers_side_by_side(int num_k, int threads, double slot_bytes, double budget,
                             int num_slots);
// Memory one slot touches for the current mesh and electrodes, in bytes:
// the system matrix, the element matrices and the potentials (twice with
// `adjoint`).
double wavenumber_slot_bytes(const Mesh& mesh, const ElectrodeTable& electrodes, bool adjoint);

// --- singularity removal -----------------------------------------------
// Which sources the current call solves with singularity removal, into
// fwd.source_sigma[1..num_electrodes] (background conductivity in S/m, 0 =
// plain point source) and fwd.num_removal_sources, which it returns. None
// without Singular_type 1 or when the ground surface is not plane
// (mesh.surface_plane); otherwise every electrode whose surrounding
// elements have one conductivity (and, in an inversion, belong to one
// parameter), with that conductivity. With line_sources (k = 0) all or none.
int choose_removal_sources(const RunSettings& settings, const Mesh& mesh,
                           const ElectrodeTable& electrodes, ForwardWork& fwd,
                           ForwardScratch& forward_scratch, bool line_sources);
// fwd.reading_pair of every reading of `dataset` for the sources of
// choose_removal_sources (call it after that).
void choose_reading_pairs(const Mesh& mesh, const ElectrodeTable& electrodes,
                          const Dataset& dataset, ForwardWork& fwd);
// Transfer resistance share of reading m from the potentials u
// (u[(e-1) mnumnp + n], node n of electrode e) of the pair that
// fwd.reading_pair names: U(C+,P+) - U(C-,P+) - U(C+,P-) + U(C-,P-) with the
// current pair's fields, the same with the roles swapped, or their mean;
// for reading_pair 3 the current pair's from `plain` (the plain
// point-source potentials, laid out as u).
double reading_combination(const ElectrodeTable& electrodes, const Dataset& dataset,
                           const ForwardWork& fwd, const double* u, const double* plain, int m);
// Half-space potential of a unit source at electrode e into
// primary_pot[1..numnp]: point source in the wavenumber domain for k > 0,
// line source for k = 0, image in the ground plane (elec_surface_y/slope);
// 0 at the electrode's node itself.
void primary_potential(const Mesh& mesh, const ElectrodeTable& electrodes, int e, double k,
                       double sigma_bg, double* primary_pot);
// With Singular_type 1, run-log lines on the sources the current model
// solves without removal (not plane ground, electrodes on contacts);
// nothing when every source uses it.
void report_singularity_removal(const RunSettings& settings, RunFiles& files, const Mesh& mesh,
                                const ElectrodeTable& electrodes, ForwardWork& fwd,
                                ForwardScratch& forward_scratch);
// After a forward run: a run-log line on the readings computed without
// removal (reading_pair 3); nothing when there are none.
void report_readings_without_removal(const RunSettings& settings, RunFiles& files,
                                     const Dataset& dataset, const ForwardWork& fwd);
// Before a dataset's inversion (where the choice does not follow the
// model): the same line for the dataset's readings, from the choice of
// choose_removal_sources and choose_reading_pairs, which it makes.
void report_inversion_readings_without_removal(const RunSettings& settings, RunFiles& files,
                                               const Mesh& mesh, const ElectrodeTable& electrodes,
                                               const Dataset& dataset, ForwardWork& fwd,
                                               ForwardScratch& forward_scratch);
// --- the mesh's own error (triangles) ---------------------------------
// cell[1..num_electrodes]: size (m) of the triangles holding each
// electrode's node: their longest edge, enlarged where a triangle's obtuse
// angle lies at the node and on a sloping surface (mesh_accuracy.cpp); 0
// on a mesh of quadrilaterals.
void electrode_cell_sizes(const Mesh& mesh, const ElectrodeTable& electrodes, double* cell);
// Estimated largest relative error (0.01 = 1 %) of reading m of `dataset`
// that the triangles at its electrodes alone can make without singularity
// removal, from the cell sizes of electrode_cell_sizes (mesh_accuracy.cpp).
double reading_mesh_error(const Mesh& mesh, const ElectrodeTable& electrodes, const Dataset& dataset,
                          const double* cell, int m);
// Inverse mode on triangles: a warning (run log, then console) when
// readings computed without removal may err by more than their data error
// from the mesh alone; nothing otherwise. Makes the choice of
// choose_removal_sources and choose_reading_pairs with Singular_type 1.
void warn_coarse_triangles(const RunSettings& settings, RunFiles& files, const Mesh& mesh,
                           const ElectrodeTable& electrodes, const Dataset& dataset,
                           ForwardWork& fwd, ForwardScratch& forward_scratch);
// Readings with one remote electrode in each pair (pole-pole) have no
// field that is differenced between two electrodes, so the near-constant
// part that the zero-flux outer boundary gives a plain point source stays
// in them (a 1 m pole-pole reading over 100 ohm-m on the example line's
// grid reads 374 ohm-m instead of 100). They are computed only from a
// removal source's field, whose reference is the half-space at infinity.
// Stops the run (FATAL, naming the reading) when a pole-pole reading of
// `dataset` has neither of its electrodes in the section solved with
// removal under the current model: Singular_type 0, line sources, ground
// that is not plane, or both electrodes on a contact.
void check_pole_readings(const RunSettings& settings, RunFiles& files, const Mesh& mesh,
                         const ElectrodeTable& electrodes, const Dataset& dataset, ForwardWork& fwd,
                         ForwardScratch& forward_scratch);
// Reference, not called by the program (forward_model_plain): for the
// removal source of electrode e (background fwd.source_sigma[e]),
// b[1..numnp] := -(A(sigma) - A(sigma_bg)) primary_pot, element by element,
// without the node-1 penalty. Uses fwd.elem_matrix as work storage.
// With the weight w of each node (removal_weight), b(n) -= (sigma_e -
// w sigma_bg) K_e phi_p.
void build_secondary_rhs(const Mesh& mesh, ForwardWork& fwd, double k, int e,
                         const double* primary_pot, double* b);
// The same from a wavenumber's element-matrix cache (WavenumberSlot) and
// fast.elem_sigma (after assemble_system_slot); thread-safe.
void build_secondary_rhs_cached(const Mesh& mesh, const ForwardWork& fwd, const FastWork& fast,
                                const double* elem_cache, int e, const double* primary_pot,
                                double* b);
// Weight (0 or 1) of the primary's discretisation correction at node n for
// electrode e's removal source: 0 at the sides and bottom of a mesh whose
// ground is not uniform for that source, 1 elsewhere (see singularity.cpp).
// Valid after choose_removal_sources.
double removal_weight(const Mesh& mesh, const ForwardWork& fwd, int e, int n);
double bessel_k0(double z);
double bessel_i0(double z);

// --- driver -------------------------------------------------------------
// Transfer resistances of all readings of `dataset` for the current
// log_cond into result[1..num_meas]; with want_jacobian also `jac`.
// Returns fwd.forward_failed (0 success; on failure result and jac are
// incomplete and must not be used).
int forward_model(const ForwardState& s, double* result, bool want_jacobian);
// Reference, not called by the program: the same with the plain loops,
// one substitution per electrode (assemble_system, factor_profile,
// solve_profile, build_secondary_rhs, solve_adjoint_potentials,
// accumulate_jacobian), which forward_model must match bit for bit.
int forward_model_plain(const ForwardState& s, double* result, bool want_jacobian);

// --- Jacobian (steps of forward_model) ---------------------------------
// Reference, not called by the program (forward_model_plain):
// adds the share of wavenumber k (weight g) to jac(1..num_meas, 1..num_params)
// from the potentials in fwd.elec_potential (current pairs) and, with
// singularity removal, fwd.adjoint_potential (potential pairs).
void accumulate_jacobian(const RunSettings& settings, Timers& timers, const Mesh& mesh,
                         const Dataset& dataset, double* jac, ForwardWork& fwd, double k, double g);
// The same for the wavenumbers of slots[0..count-1], in that order, from
// their element-matrix caches and potentials (slot.k, weight slot.g),
// readings spread over the threads: every jac(m, p) receives its terms in
// the order of the plain loops (wavenumber, then element).
void accumulate_jacobian_slots(const RunSettings& settings, Timers& timers, const Mesh& mesh,
                               const Dataset& dataset, double* jac, const ForwardWork& fwd,
                               const FastWork& fast, ForwardScratch& forward_scratch,
                               const WavenumberSlot* const* slots, int count);
// Reference, not called by the program: the same one reading at a time,
// which accumulate_jacobian_slots must match bit for bit.
void accumulate_jacobian_slots_plain(const RunSettings& settings, Timers& timers, const Mesh& mesh,
                                     const Dataset& dataset, double* jac, const ForwardWork& fwd,
                                     const FastWork& fast, const WavenumberSlot* const* slots,
                                     int count);
// Log data only: jac(m, p) *= sigma_p / result[m]; a row whose result is
// exactly 0 becomes 0.
void finish_jacobian(const RunSettings& settings, const Mesh& mesh, const ModelVectors& models,
                     const Dataset& dataset, double* jac, const FastWork& fast,
                     const double* result);

// --- chargeability (forward mode) ---------------------------------------
// Reads chargeability_model.dat when it is there into eta[1..numel]
// (mV/V) and returns true; false, reading nothing, without the file.
// Stops the run with a FATAL message on a bad record.
bool read_chargeability_model(RunFiles& files, const Mesh& mesh, double* eta);
// Apparent chargeabilities ma[1..num_meas] (mV/V) of the dataset from the
// element chargeabilities eta[1..numel] (mV/V) and the transfer
// resistances base[1..num_meas] of the model as it is: one more forward
// solution with every conductivity lowered by 1 - eta. exists[i] = 0 when
// the lowered model's resistance of reading i is 0 (no m_a). work[1..numel]
// is scratch; log_cond is left as it was. Returns the forward failure flag.
int forward_chargeability(const ForwardState& s, const double* eta, const double* base,
                          double* work, double* ma, int* exists);
