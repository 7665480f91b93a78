// One poll's pause of a thread that waits for another thread's hand-over
// (a factor row, the end of a pass). A hand-over normally takes well under
// a microsecond, so the first polls only pause the core briefly; then every
// poll yields the core (on a busy machine the thread being waited for may
// be waiting for this very core); a wait that lasts past a few thousand
// yields (that thread descheduled for a while) sleeps between polls, so
// that it holds no core at all. `polls` counts the polls of this wait, 1
// for the first.
#pragma once
#include <chrono>
#include <thread>

inline void pause_between_polls(int polls) {
  if (polls <= 16) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  } else if (polls <= 4096) {
    std::this_thread::yield();
  } else {
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
}
