// Bounds of the binary's inline 8-bit coverage counters. Kept in a file of
// its own, compiled without coverage instrumentation: a translation unit
// that is instrumented must not declare these linker-made symbols itself,
// or its counters never reach libFuzzer.
#include <cstddef>
#include <cstdint>

extern "C" {
extern uint8_t __start___sancov_cntrs[] __attribute__((weak));
extern uint8_t __stop___sancov_cntrs[] __attribute__((weak));
}

uint8_t* coverage_counters_begin() { return __start___sancov_cntrs; }
size_t coverage_counters_size() {
  return __start___sancov_cntrs ? (size_t)(__stop___sancov_cntrs - __start___sancov_cntrs) : 0;
}
