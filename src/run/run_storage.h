// The working storage of a run: its large arrays, reserved once the
// problem is known and freed with the run (run/run.h).
#pragma once
#include <cstddef>

#include "common/capacities.h"

struct RunState;

// The large arrays of a run, in the order create_program_state reserves
// them, and the extents it reserves them with: the strides stay those of
// the capacities, so indexing never changes; only the number of columns or
// entries reserved does. Full capacity unless size_program_state sized
// them from the run's inputs.
struct ReservedArray {
  void* p;
  size_t bytes;
};
constexpr int max_reserved_arrays = 16 + 4 * max_wavenumbers;
struct RunStorage {
  ReservedArray reserved[max_reserved_arrays];
  int next_reserved;          // index of the next array create_program_state asks for
  bool sized;                 // size_program_state gave the extents below
  size_t profile_entries;     // system matrix positions 1..n
  size_t potential_columns;   // electrodes with a potential column, + the remote electrode's
  size_t jacobian_columns;    // parameters with a Jacobian column
  size_t cached_elements;     // elements with a cached matrix
};

// Before create_program_state: reserve only what a run of this size uses
// (profile entries of the system matrix, electrodes, parameters, elements),
// so that a small run starts under a small address-space limit. Without it
// every array is reserved at full capacity (the unit tests rely on that).
void size_program_state(const RunState& s, long num_profile_entries, int num_electrodes,
                        int num_params, int numel);
// Reserves the run's large arrays into s.storage (zero-filled, lazily
// mapped), and sets the forward work's and the solver's pointers into them.
// Calling it again does nothing.
void create_program_state(const RunState& s);
// After create_program_state, in an inverse run with chargeability.dat:
// a second Jacobian, in which the resistivity inversion keeps the one of
// its final model for the chargeability step (inverse_scratch.ip.kept_jac).
// Calling it again does nothing.
void reserve_chargeability_state(const RunState& s);
// Frees what create_program_state and reserve_chargeability_state reserved.
void release_program_state(RunStorage& storage);
