// The working storage of a run: its large arrays, reserved once the
// problem is known and freed with the run (run/run.h).
#pragma once
#include <cstddef>
#include <thread>
#include <vector>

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
// Frees what create_program_state reserved.
void release_program_state(RunStorage& storage);

// The pages of the wavenumber slots a forward call writes (system matrix
// and potentials of each slot, near 115 MB a slot near the capacity) cost
// about a millisecond per MB when the call first writes them, in every
// thread at once; mapped in advance by otherwise idle threads, that cost
// is paid while the run reads and writes its files on one thread.
// start_slot_prefault maps, on up to threads - 1 threads, the slots any
// forward call of this mesh and electrode table could use side by side
// (whatever its wavenumbers), when the slots are large; nothing on one
// thread or for a small mesh. finish_slot_prefault waits for them and, the
// wavenumbers now chosen, gives back the pages of the slots the call will
// not use. Mapping in advance changes no value (the pages read as zero
// either way). The destructor waits too, for a run that stops in between.
struct SlotPrefault {
  std::vector<std::thread> threads;
  std::vector<ReservedArray> ranges;  // the byte ranges to map, split over the threads
  int slots = 0;  // slots 0..slots-1 mapped
  SlotPrefault() = default;
  SlotPrefault(const SlotPrefault&) = delete;
  SlotPrefault& operator=(const SlotPrefault&) = delete;
  ~SlotPrefault();
};
void start_slot_prefault(const RunState& s, SlotPrefault& prefault);
void finish_slot_prefault(const RunState& s, SlotPrefault& prefault);
