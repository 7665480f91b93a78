// Rows of a result file formatted side by side and written in order.
//
// A model table and its VTK file near the mesh capacity hold some half a
// million numbers (15 MB); formatting them is most of their writing time,
// and on a run with every core that time would otherwise be one thread's.
// The rows are cut into chunks of about 64 KB; the threads format chunks
// into buffers of their own (on their stacks: nothing is allocated) and
// hand them to the file strictly in chunk order, so the bytes are those of
// one thread formatting row after row, for any thread count. No more
// threads than the cores other work leaves free (a waiting turn on a busy
// machine is a descheduled thread).
#pragma once
#include <omp.h>

#include <cstddef>
#include <cstdio>

#include "common/free_cores.h"

constexpr int row_chunk_bytes = 64 * 1024;

// format_row(k, out) writes row k (0 .. count - 1) into out, at most
// max_row characters, and returns how many it wrote.
template <class FormatRow>
void write_rows(FILE* f, int count, int max_row, const FormatRow& format_row) {
  if (count < 1) return;
  const int rows_per_chunk = max_row < row_chunk_bytes ? row_chunk_bytes / max_row : 1;
  const int chunks = (count + rows_per_chunk - 1) / rows_per_chunk;
  auto format_chunk = [&](int c, char* buf) {
    size_t len = 0;
    const int k1 = c * rows_per_chunk + rows_per_chunk < count ? c * rows_per_chunk + rows_per_chunk : count;
    for (int k = c * rows_per_chunk; k < k1; ++k) len += (size_t)format_row(k, buf + len);
    return len;
  };
  int threads = omp_get_max_threads() < chunks ? omp_get_max_threads() : chunks;
  if (threads > 1) {
    const int free = free_cores_now();
    if (threads > free) threads = free;
  }
  if (threads <= 1) {
    char buf[row_chunk_bytes + 256];
    for (int c = 0; c < chunks; ++c) std::fwrite(buf, 1, format_chunk(c, buf), f);
    return;
  }
#pragma omp parallel for ordered schedule(static, 1) num_threads(threads)
  for (int c = 0; c < chunks; ++c) {
    char buf[row_chunk_bytes + 256];
    const size_t len = format_chunk(c, buf);
#pragma omp ordered
    std::fwrite(buf, 1, len, f);
  }
}
