// Screening of the files a program is handed, shared by tovik and its
// companions (tovik-import, tovik-batch, tovik-plot), so that every one of
// them refuses the same things with the same reasons:
//   - only regular files are read: a FIFO would block before the first
//     byte, a device such as /dev/zero never ends, a folder cannot be read;
//   - a file larger than its kind can need is refused before it is read
//     (a sparse file of some GB would otherwise be read for minutes, or
//     exhaust the memory);
//   - a text file holding a NUL byte is refused (a damaged or binary file,
//     or a text followed by a block of zeros after a crash);
//   - numbers taken from a file are used only when finite and in range, and
//     a count or label held as a real is turned into an int only then.
// Outputs that must be complete or absent are written to a temporary file
// created beside the target (exclusively, never through a link) and renamed
// over it. This library needs nothing of the program and nothing beyond the
// standard library and POSIX.
#pragma once
#include <string>

namespace screen {

// Largest inputs, bytes. Text files of a run (control file, mesh.dat, start
// resistivities, result tables, manifests, logs) hold at most a capacity's
// worth of records, some 20 MB even with a comment on every line: 256 MiB
// is far above any real one. Measurement files (protocol.dat, field files)
// hold thousands of datasets of up to 5000 readings (some 300 kB each):
// 2 GiB; a longer series is cut into runs.
constexpr long long max_text_bytes = 256LL << 20;
constexpr long long max_data_bytes = 2LL << 30;

enum class OpenStatus { ok, cannot_open, not_regular, too_large };

struct Opened {
  int fd = -1;                       // open for reading when status is ok
  OpenStatus status = OpenStatus::cannot_open;
  int error_number = 0;              // errno of a failed open
  long long size = 0;                // bytes of the file (too_large)
  long long limit = 0;               // the limit it was checked against
};

// Opens `path` for reading when it is a regular file of at most `max_bytes`.
// Never blocks (a FIFO is opened without waiting for a writer and refused).
Opened open_regular(const std::string& path, long long max_bytes);
// The same for a path relative to the folder descriptor `dir` (AT_FDCWD:
// the current folder; an absolute path ignores it).
Opened open_regular_at(int dir, const std::string& path, long long max_bytes);

// Why `o` was refused, a sentence that names the file:
//   "cannot open none.data: No such file or directory"
//   "f.data is not a regular file (a directory, device or pipe cannot be read)"
//   "f.data holds 3221225472 bytes, more than any input of this kind can need (at most 268435456)"
std::string refusal(const std::string& path, const Opened& o);

// The whole file, screened as above; a text file is also refused when it
// holds a NUL byte. On refusal returns false and `why` is the sentence
// that names the file ("f.data holds a NUL byte on line 12: ...").
bool read_file(const std::string& path, long long max_bytes, bool text, std::string& out,
               std::string& why);

// v is a finite number with lo <= v <= hi.
bool finite_within(double v, double lo, double hi);
// v is a whole number from lo to hi (a label or count held as a real):
// then `out` is v. A cast of a value outside int's range is undefined, so
// every conversion from a file's real goes through this.
bool whole_within(double v, int lo, int hi, int& out);

// errno as text ("No space left on device").
std::string error_text(int error_number);

// Writes `content` to a new file created exclusively beside `path` (same
// folder, so the rename stays on one file system; O_EXCL and O_NOFOLLOW,
// so a planted link is neither followed nor reused), then renames it over
// `path`: `path` is afterwards the old file or the
// whole new one, never a part, and never a link. On failure the temporary
// file is removed and `why` names the cause ("cannot write f001_res.svg: File
// too large").
bool write_file_atomically(const std::string& path, const std::string& content, std::string& why);

// A file-size limit (ulimit -f) kills a process that writes past it with
// SIGXFSZ unless the signal is ignored; ignored, the write fails with
// EFBIG and the program reports it like any other write error. Every
// program calls this first.
void ignore_file_size_signal();

}  // namespace screen
