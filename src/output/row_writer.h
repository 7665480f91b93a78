// Rows of a result file formatted side by side and written in order.
//
// A model table and its VTK file near the mesh capacity hold some half a
// million numbers (15 MB); formatting them is most of their writing time,
// and on a run with every core that time would otherwise be one thread's.
// A section of a file (the points, the cells, one scalar's values, the
// table's rows) is formatted whole into OutputScratch::section_text: each
// thread formats one contiguous run of rows into its own stretch of it,
// and the stretches are then written in order, in a few large writes. The
// bytes are those of one thread formatting row after row, for any thread
// count. No more threads than the cores other work leaves free (a thread
// the system has descheduled holds up the write of its stretch).
#pragma once
#include <omp.h>

#include <cstddef>
#include <cstdio>

#include "common/free_cores.h"
#include "output/results.h"

constexpr int row_chunk_bytes = 64 * 1024;

// The threads a writer formats with: `threads` when the caller chose them
// (above 0), else the run's thread count capped at the cores other work
// leaves free. Counting the free cores takes about a millisecond, so a
// writer counts them once per file it writes, not once per section.
inline int row_writer_threads(int threads) {
  if (threads > 0) return threads;
  int t = omp_get_max_threads();
  if (t > 1) {
    const int free = free_cores_now();
    if (t > free) t = free;
  }
  return t < 1 ? 1 : t;
}

// format_row(k, out) writes row k (0 .. count - 1) into out, at most
// max_row characters, and returns how many it wrote. `threads` as
// row_writer_threads gives them.
template <class FormatRow>
void write_rows(FILE* f, OutputScratch& output_scratch, int threads, int count, int max_row,
                const FormatRow& format_row) {
  if (count < 1) return;
  // Rows per stretch: as even as the threads allow, but no stretch so
  // small that starting a thread for it costs more than formatting it.
  const int min_rows = max_row < row_chunk_bytes ? row_chunk_bytes / max_row : 1;
  int pieces = threads < max_row_pieces ? threads : max_row_pieces;
  if (pieces > (count + min_rows - 1) / min_rows) pieces = (count + min_rows - 1) / min_rows;
  if (pieces < 1) pieces = 1;
  char* const text = output_scratch.section_text;
  // Stretch p holds rows [first_row(p), first_row(p + 1)) from
  // text + first_row(p) * max_row + p * row_slack: room for every row at
  // its largest, and a margin between stretches.
  const size_t room = (size_t)count * (size_t)max_row + (size_t)pieces * row_slack;
  if (text && room <= output_scratch.section_bytes) {
    auto first_row = [&](int p) { return (int)((long long)count * p / pieces); };
    auto stretch = [&](int p) { return text + (size_t)first_row(p) * max_row + (size_t)p * row_slack; };
    size_t length[max_row_pieces];
    auto format_stretch = [&](int p) {
      char* out = stretch(p);
      size_t len = 0;
      for (int k = first_row(p), k1 = first_row(p + 1); k < k1; ++k)
        len += (size_t)format_row(k, out + len);
      length[p] = len;
    };
    if (pieces == 1) {
      format_stretch(0);
    } else {
#pragma omp parallel for schedule(static, 1) num_threads(pieces)
      for (int p = 0; p < pieces; ++p) format_stretch(p);
    }
    for (int p = 0; p < pieces; ++p) std::fwrite(stretch(p), 1, length[p], f);
    return;
  }
  // No room reserved, or a section larger than it: chunk after chunk on
  // this thread.
  char buf[row_chunk_bytes + row_slack];
  size_t len = 0;
  for (int k = 0; k < count; ++k) {
    len += (size_t)format_row(k, buf + len);
    if (len >= row_chunk_bytes || k == count - 1) {
      std::fwrite(buf, 1, len, f);
      len = 0;
    }
  }
}
