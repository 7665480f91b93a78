// Free-format record reader, used by every input file.
//
// A record starts on a new line. Its values are separated by blanks, tabs,
// commas or line ends, and a record that needs more values than its line
// holds continues on the following lines; whatever follows the last value a
// record needs on its last line is ignored (so lines may carry comments).
// Further conventions:
//   r*v   r copies of v;  r*  r empty values
//   ,,    an empty value: the variable keeps its value
//   /     ends the record early: the remaining variables keep their values
// Integers are written without a decimal point; reals with or without a
// point, with an exponent e, E, d or D. A carriage return before a line end
// and a UTF-8 byte-order mark at the start of the file are ignored.
//
// Errors (an unreadable value, a real where an integer belongs, a value out
// of range, an end of file inside a record) stop the run with a FATAL
// message naming the file, the line, what was expected and what was found.
// An InputFile opened with report_errors set reports them instead: the
// read functions return false, `error` says why, and the rest of the
// record is skipped (used for measurement records, which are rejected).
#pragma once
#include <cstddef>
#include <cstdio>

#include "common/input_screen.h"

struct RunFiles;

enum ReadError { read_ok = 0, read_unreadable = 1, read_end_of_file = 2 };

struct InputFile {
  FILE* f;                 // nullptr when not open
  char name[64];           // file name for messages
  int line_no;             // 1-based number of the line being read
  bool at_line_start;      // nothing of the current line consumed yet
  bool report_errors;      // report to the caller instead of stopping
  bool not_regular;        // open_input found the name but not a regular file
  bool too_large;          // open_input found a regular file larger than its limit
  long long size;          // size of that file, bytes
  // state of the current record
  const char* record_name; // what the record holds, for messages
  bool after_value;        // a value was read since the last comma
  bool ended;              // a slash ended the record
  int repeat_left;         // copies of repeat_text still to hand out
  bool repeat_empty;       // the repeated value is empty (r*)
  char repeat_text[64];
  ReadError error;         // report_errors mode: first error of the record
  char error_text[256];    // report_errors mode: message of that error
  // Read-ahead of the stream: buffer[pos, len) is read but not yet taken.
  // Taking the characters from here instead of one stream call each (and
  // a put-back for every look ahead) is most of the reading speed: a grid
  // near the capacity with its start file is a few million characters.
  size_t pos;
  size_t len;
  char buffer[1 << 15];    // last: opening clears everything before it
};

// Largest input files read, bytes. The control file, mesh.dat and the
// start-resistivity file hold at most a capacity's worth of records (80000
// nodes and 80000 elements, 30000 parameters), some 20 MB even with a
// comment on every line: 256 MiB is far above any real one. protocol.dat
// holds any number of datasets of up to 5000 readings (some 300 kB each):
// 2 GiB is thousands of full datasets, and a longer time series is cut
// into runs by tovik-batch. A larger file is refused at once instead of
// read for minutes before it fails.
constexpr long long max_input_bytes = screen::max_text_bytes;
constexpr long long max_measurement_bytes = screen::max_data_bytes;

// Opens `name` for reading; returns false when it cannot be opened, is
// not a regular file (then `not_regular` is set) or is larger than
// `max_bytes` (then `too_large` is set).
bool open_input(InputFile& in, const char* name, bool report_errors = false,
                long long max_bytes = max_input_bytes);
// The same on `size` bytes of text in memory, which must outlive the
// reading; `name` is the file name for messages. False only when the text
// is larger than `max_bytes` (then `too_large` is set) or no stream can be
// made of it.
bool open_input_text(InputFile& in, const char* name, const char* text, size_t size,
                     bool report_errors = false, long long max_bytes = max_input_bytes);
// An input of the run: the text of that name among files.input_texts when
// there is one, else the file of the run's folder (files.folder_fd).
bool open_run_input(RunFiles& files, InputFile& in, const char* name, bool report_errors = false,
                    long long max_bytes = max_input_bytes);
// When open_input refused a name that is there (not a regular file, or
// too large): the FATAL line saying why, to the run log and the console,
// before the caller's own "cannot open" message and stop; otherwise nothing.
void report_refused_input(RunFiles& files, const InputFile& in);
void close_input(InputFile& in);
// The open stream positioned where the reader stands (the read-ahead given
// back), for a caller that reads the file itself; the reader goes on from
// wherever the caller leaves the stream. Null when the file is not open.
FILE* input_stream(InputFile& in);

// Starts a new record on the next line (the rest of the current line is
// skipped). `what` names the record in messages.
void begin_record(InputFile& in, const char* what);
// Like begin_record, then skips blank lines: false when the file ends
// before another value (used where an end of file is a normal end).
bool begin_record_if_any(InputFile& in, const char* what);

// Next value of the current record. `name` is the variable, for messages.
// Return true when the variable was read or deliberately left unchanged
// (empty value, slash); false only in report_errors mode on an error.
bool read_int(InputFile& in, int& v, const char* name);
bool read_real(InputFile& in, double& v, const char* name);
// An optional last value: reads the next value into v only when one that
// starts like a number (digit, sign or point) follows on the record's
// current line; returns whether it did. Anything else on the line (its
// end, a comment) leaves v unchanged. A value that starts like a number
// but does not parse is an error as with read_real.
bool read_real_if_on_line(InputFile& in, double& v, const char* name);

// Reads the next whole line as fixed text: its first `width` characters,
// padded with blanks to `width`, NUL-terminated (buf holds width + 1).
// An end of file stops the run (or reports, in report_errors mode).
bool read_text_line(InputFile& in, char* buf, int width, const char* what);
