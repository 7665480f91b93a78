// The linear solver of the forward model: how the finite-element system of
// one wavenumber is stored, assembled, factored and solved. It is the one
// seam between the forward model and the solver: forward_model.cpp,
// the benchmarks and the tests reach the system only through the four
// steps below, so another solver replaces linear_solver.cpp and this
// header and nothing else.
//
// 1. Pattern: system_entries() positions of one system matrix for the
//    current mesh (the storage each slot's system_matrix provides; the
//    program reserves it once at start).
// 2. Assemble: assemble_system_slot, from the slot's element matrices.
// 3. Factor: factor_system_slot, in place, by the slot's team of threads.
// 4. Solve a block: solve_system_block, up to fast_block_rhs right-hand
//    sides at once, by one thread; or solve_system_blocks, a group of up
//    to max_solve_groups such blocks by one thread, which reads the factor
//    once for the whole group.
//
// This solver stores the lower triangle in profile (skyline) form: row i
// from its first stored column f(i) to the diagonal, rows one after the
// other, 1-based, entry (i, j) at mesh.diag_ptr(i) - (i - j), the index the
// mesh reader builds (build_profile_index, which also checks the capacity).
// The plain loops of profile_solver.cpp (assemble_system, factor_profile,
// solve_profile) are its reference: not called by the program, they are
// what the tests compare the fast steps against bit for bit.
#pragma once

#include "forward/forward.h"

// --- the seam -----------------------------------------------------------
// Positions 1..system_entries() of a system matrix for the current mesh.
long system_entries(const Mesh& mesh);
// The system of wavenumber slot.k into slot.system_matrix: the element
// matrices without conductivity go into slot.elem_cache (formed in
// parallel by the slot's team, kept for the singularity right-hand sides
// and the Jacobian of the wavenumber; not with slot.skip_element_cache on
// a one-thread slot), then each is added times fast.elem_sigma(e) in
// element order. For k = 0 the fixed node's diagonal
// is multiplied by node_penalty (the matrix without the tie is singular,
// a constant potential); for k > 0 it is positive definite as it stands.
void assemble_system_slot(const Mesh& mesh, const FastWork& fast, WavenumberSlot& slot);
// Cholesky factor of slot.system_matrix in place, rows spread over the
// slot's team (slot.num_threads); sets and returns slot.failed (1 at the
// first pivot that is not a positive finite number; the factor is then
// unusable).
int factor_system_slot(const Mesh& mesh, const FastWork& fast,
                       const ForwardScratch& forward_scratch, WavenumberSlot& slot);
// cols[r][1..numnp] := A^-1 cols[r] for r < nr (1..fast_block_rhs) with
// `factor` (a system_matrix after factor_system_slot). Entries
// 1..first_row-1 of every column must be +0 (a point source at node s
// allows first_row = s; 1 is always correct). `window` is one thread's
// work room of mnumnp * fast_block_rhs doubles.
void solve_system_block(const Mesh& mesh, const ForwardScratch& forward_scratch,
                        const double* factor, double* const* cols, int nr, int first_row,
                        double* window);
// The same for `groups` blocks (1..solve_groups_fit()) at once: block g
// is cols[g * fast_block_rhs ..], full except the last, which has last_nr
// (1..fast_block_rhs) columns, and first_rows[g] is its first_row. Every
// column gets exactly the bits solve_system_block would give it. The
// factor is fetched ahead only for block 0, so the block with the lowest
// first_row should come first. With `sources` (one row 1..numnp per
// column, in the order of cols) the right-hand sides are unit point
// sources, 1 on that row and +0 elsewhere: the columns then need not hold
// them, or anything, beforehand, and first_rows is not used (each block
// starts at its first source).
void solve_system_blocks(const Mesh& mesh, const ForwardScratch& forward_scratch,
                         const double* factor, double* const* cols, int groups, int last_nr,
                         const int* first_rows, double* window, const int* sources = nullptr);
// Blocks whose windows fit together in one thread's work room for the
// current mesh, 1..max_solve_groups.
int solve_groups_fit(const Mesh& mesh);

// Lanes of the vector kernels of the factor and the substitutions: 2 (the
// x86-64 baseline) unless set to 4, which needs a processor with AVX2.
// Every lane is an ordinary double and both widths give the same bits;
// the tests run both, the benchmarks compare them.
int solver_lanes(const ForwardScratch& forward_scratch);
// 2, or 4 where supported; returns the lanes now in use.
int set_solver_lanes(ForwardScratch& forward_scratch, int lanes);

// --- on slot 0, for tests and benchmarks ----------------------------------
// set_element_conductivities, then assemble_system_slot on slot 0 for k
// with fast_threads() threads into fwd.system_matrix.
void assemble_system_fast(const Mesh& mesh, const ForwardWork& fwd, FastWork& fast, double k);
// factor_system_slot on slot 0 (fwd.system_matrix); sets fwd.forward_failed.
int factor_system_fast(const Mesh& mesh, ForwardWork& fwd, FastWork& fast,
                       const ForwardScratch& forward_scratch);

// --- reference: the plain loops, not called by the program ---------------
constexpr double node_penalty = 1e10;  // factor on the diagonal of the fixed node 1
// fwd.system_matrix for wavenumber k, element by element (the tie of the
// fixed node as in assemble_system_slot).
void assemble_system(const Mesh& mesh, ForwardWork& fwd, double k);
// Cholesky factor of fwd.system_matrix in place; sets and returns
// fwd.forward_failed (1 at the first pivot that is not a positive finite
// number; the factor is then unusable).
int factor_profile(const Mesh& mesh, ForwardWork& fwd);
void solve_profile(const Mesh& mesh, const ForwardWork& fwd,
                   double* b);  // b[1..numnp] := A^-1 b with the factor
