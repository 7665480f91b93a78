// Free-format record reader (see record_reader.h).
//
// The reader works character by character on its read-ahead of the open
// stream (InputFile::buffer), so lines of any length are read; a token
// (one value) holds at most 63 characters. Each file is read by one
// thread. Values are converted without going through printf-family
// formatting or a locale: a message is only built when a value fails.
#include "common/record_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "common/input_screen.h"
#include "common/run_files.h"
#include "common/run_log.h"

// Refills the read-ahead once it is used up; false at the end of the
// stream (a read error ends it as well).
static bool refill(InputFile& in) {
  in.pos = 0;
  in.len = in.f ? ::fread_unlocked(in.buffer, 1, sizeof in.buffer, in.f) : 0;
  return in.len > 0;
}

static inline int peek_char(InputFile& in) {
  if (in.pos == in.len && !refill(in)) return EOF;
  return (unsigned char)in.buffer[in.pos];
}

static inline int next_char(InputFile& in) {
  if (in.pos == in.len && !refill(in)) return EOF;
  const int c = (unsigned char)in.buffer[in.pos++];
  if (c == '\n') {
    in.line_no += 1;
    in.at_line_start = true;
  } else {
    in.at_line_start = false;
  }
  return c;
}

// Starts reading an opened stream: the first character tells whether it
// reads at all, and a UTF-8 byte-order mark is skipped.
static bool start_reading(InputFile& in, FILE* f) {
  in.f = f;
  in.pos = in.len = 0;
  // A directory opens on some systems but cannot be read.
  if (!refill(in) && std::ferror(in.f)) {
    std::fclose(in.f);
    in.f = nullptr;
    return false;
  }
  // Skip a UTF-8 byte-order mark (its three bytes may arrive in pieces).
  while (in.len < 3 && in.len > 0 && (unsigned char)in.buffer[0] == 0xEF) {
    const size_t got = ::fread_unlocked(in.buffer + in.len, 1, sizeof in.buffer - in.len, in.f);
    if (got == 0) break;
    in.len += got;
  }
  if (in.len >= 3 && std::memcmp(in.buffer, "\xEF\xBB\xBF", 3) == 0) in.pos = 3;
  in.line_no = 1;
  in.at_line_start = true;
  in.record_name = "";
  return true;
}

static void clear_input(InputFile& in, const char* name, bool report_errors) {
  std::memset(&in, 0, offsetof(InputFile, buffer));
  std::snprintf(in.name, sizeof in.name, "%s", name);
  in.report_errors = report_errors;
}

// Opens `name` relative to the folder descriptor `dir` (AT_FDCWD: the
// current folder), screened as every input is.
static bool open_input_at(InputFile& in, int dir, const char* name, bool report_errors,
                          long long max_bytes) {
  clear_input(in, name, report_errors);
  // Only a regular file has an end: a FIFO would block before the first
  // line, a device such as /dev/zero never end, a directory not read.
  screen::Opened o = screen::open_regular_at(dir, name, max_bytes);
  if (o.status == screen::OpenStatus::not_regular) in.not_regular = true;
  if (o.status == screen::OpenStatus::too_large) {
    in.too_large = true;
    in.size = o.size;
  }
  if (o.status != screen::OpenStatus::ok) return false;
  int fd = o.fd;
  FILE* f = fdopen(fd, "rb");
  if (!f) {
    close(fd);
    return false;
  }
  return start_reading(in, f);
}

bool open_input(InputFile& in, const char* name, bool report_errors, long long max_bytes) {
  return open_input_at(in, AT_FDCWD, name, report_errors, max_bytes);
}

bool open_input_text(InputFile& in, const char* name, const char* text, size_t size,
                     bool report_errors, long long max_bytes) {
  clear_input(in, name, report_errors);
  if ((long long)size > max_bytes) {
    in.too_large = true;
    in.size = (long long)size;
    return false;
  }
  // The stream only reads; an empty text is a stream at its end at once.
  static const char nothing[1] = {0};
  FILE* f = fmemopen(const_cast<char*>(size > 0 ? text : nothing), size, "r");
  if (!f) return false;
  return start_reading(in, f);
}

bool open_run_input(RunFiles& files, InputFile& in, const char* name, bool report_errors,
                    long long max_bytes) {
  for (int i = 0; i < files.num_input_texts; ++i) {
    const InputText& t = files.input_texts[i];
    if (std::strcmp(t.name, name) == 0)
      return open_input_text(in, name, t.text, t.size, report_errors, max_bytes);
  }
  if (files.folder_open && files.folder_fd < 0) {  // no folder: only the texts
    clear_input(in, name, report_errors);
    return false;
  }
  return open_input_at(in, files.folder_open ? files.folder_fd : AT_FDCWD, name, report_errors,
                       max_bytes);
}

void report_refused_input(RunFiles& files, const InputFile& in) {
  char msg[200];
  if (in.not_regular)
    std::snprintf(msg, sizeof msg,
                  " FATAL: %s is not a regular file (a directory, device or pipe cannot be read)",
                  in.name);
  else if (in.too_large)
    std::snprintf(msg, sizeof msg,
                  " FATAL: %s holds %lld bytes, more than any input of this kind can need"
                  " (at most %lld)", in.name, in.size,
                  std::strcmp(in.name, "protocol.dat") == 0 ? max_measurement_bytes
                                                            : max_input_bytes);
  else
    return;
  log_then_console(files, msg);
}

void close_input(InputFile& in) {
  if (in.f) std::fclose(in.f);
  in.f = nullptr;
  in.pos = in.len = 0;
}

FILE* input_stream(InputFile& in) {
  if (!in.f) return nullptr;
  if (in.len > in.pos) std::fseek(in.f, -(long)(in.len - in.pos), SEEK_CUR);
  in.pos = in.len = 0;
  return in.f;
}

static void skip_rest_of_line(InputFile& in) {
  if (in.at_line_start) return;
  for (;;) {
    if (in.pos == in.len && !refill(in)) return;
    const char* from = in.buffer + in.pos;
    const void* nl = std::memchr(from, '\n', in.len - in.pos);
    if (nl) {
      in.pos += (size_t)(static_cast<const char*>(nl) - from) + 1;
      in.line_no += 1;
      in.at_line_start = true;
      return;
    }
    in.pos = in.len;
  }
}

static void reset_record(InputFile& in, const char* what) {
  in.record_name = what;
  in.after_value = false;
  in.ended = false;
  in.repeat_left = 0;
  in.repeat_empty = false;
  in.error = read_ok;
  in.error_text[0] = '\0';
}

void begin_record(InputFile& in, const char* what) {
  if (in.f) skip_rest_of_line(in);
  reset_record(in, what);
}

static bool is_blank(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

bool begin_record_if_any(InputFile& in, const char* what) {
  begin_record(in, what);
  if (!in.f) return false;
  for (;;) {
    int c = peek_char(in);
    if (c == EOF) return false;
    if (is_blank(c) || c == '\n') {
      next_char(in);
      continue;
    }
    return true;
  }
}

// Reports an error: stops the run, or records it for the caller.
// `expected` is what the record needed there ("a number (rho)").
static bool fail(InputFile& in, ReadError kind, const char* expected, const char* found) {
  char msg[256];
  if (kind == read_end_of_file)
    std::snprintf(msg, sizeof msg,
                  " FATAL: file %s ends at line %d while reading %s (%s expected)", in.name,
                  in.line_no, in.record_name, expected);
  else
    std::snprintf(msg, sizeof msg,
                  " FATAL: file %s, line %d, reading %s: %s expected, found \"%s\"", in.name,
                  in.line_no, in.record_name, expected, found);
  if (in.report_errors) {
    if (in.error == read_ok) {
      in.error = kind;
      std::snprintf(in.error_text, sizeof in.error_text, "%s", msg);
    }
    in.ended = true;  // the rest of the record is not read
    return false;
  }
  fatal(fatal_log_then_console, msg);
}

// The same for a value: `kind` ("an integer", "a number") and the
// variable's name make the expectation.
static bool fail_value(InputFile& in, ReadError error, const char* kind, const char* name,
                       const char* found) {
  char expected[96];
  std::snprintf(expected, sizeof expected, "%s (%s)", kind, name);
  return fail(in, error, expected, found);
}

enum TokenKind { token_value, token_empty, token_end, token_eof };

// The next value of the record: its text in tok, or an empty value, or
// the end of the record (slash), or the end of the file.
static TokenKind next_token(InputFile& in, char* tok, size_t size, bool& too_long) {
  too_long = false;
  if (in.repeat_left > 0) {
    in.repeat_left -= 1;
    if (in.repeat_empty) return token_empty;
    std::snprintf(tok, size, "%s", in.repeat_text);
    return token_value;
  }
  for (;;) {
    int c = peek_char(in);
    if (c == EOF) return token_eof;
    if (is_blank(c) || c == '\n') {
      next_char(in);
      continue;
    }
    if (c == ',') {
      next_char(in);
      if (in.after_value) {  // the comma closes the value before it
        in.after_value = false;
        continue;
      }
      return token_empty;  // two commas (or a leading one): an empty value
    }
    if (c == '/') {
      next_char(in);
      return token_end;
    }
    break;
  }
  size_t n = 0;
  bool star_seen = false;
  for (;;) {
    // No line end inside a token: its characters are taken straight from
    // the read-ahead, the line count does not change.
    if (in.pos == in.len && !refill(in)) break;
    const int c = (unsigned char)in.buffer[in.pos];
    if (is_blank(c) || c == '\n' || c == ',' || c == '/') break;
    in.pos += 1;
    in.at_line_start = false;
    // A NUL byte would end the token's text early ("0<NUL>junk" would read
    // as 0): it is kept as the visible text \0, which no value parses.
    if (c == '\0') {
      if (n + 3 < size) {
        tok[n++] = '\\';
        tok[n++] = '0';
      } else {
        too_long = true;
      }
      continue;
    }
    if (c == '*') star_seen = true;
    if (n + 1 < size) tok[n++] = (char)c;
    else too_long = true;
  }
  tok[n] = '\0';
  in.after_value = true;
  // Repeat count r*v or r*.
  char* star = star_seen ? std::strchr(tok, '*') : nullptr;
  if (star && star != tok) {
    bool digits = true;
    for (char* p = tok; p < star; ++p)
      if (*p < '0' || *p > '9') digits = false;
    long r = digits ? std::strtol(tok, nullptr, 10) : 0;
    if (digits && r >= 1 && r <= 1000000000L) {
      in.repeat_empty = (star[1] == '\0');
      std::snprintf(in.repeat_text, sizeof in.repeat_text, "%s", star + 1);
      in.repeat_left = (int)r - 1;
      if (in.repeat_empty) return token_empty;
      std::memmove(tok, star + 1, std::strlen(star + 1) + 1);
    }
  }
  return token_value;
}

// Integer syntax: optional sign, digits.
static bool parse_int(const char* s, int& v, bool& out_of_range) {
  out_of_range = false;
  const char* p = s;
  const bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  if (!*p) return false;
  // The magnitude, up to one past the 32-bit range (then out of range).
  const long long limit = negative ? -(long long)INT_MIN : (long long)INT_MAX;
  long long r = 0;
  for (; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    if (r <= limit) r = 10 * r + (*p - '0');
  }
  if (r > limit) {
    out_of_range = true;
    return false;
  }
  v = (int)(negative ? -r : r);
  return true;
}

// Real syntax: optional sign, digits with an optional point (at least one
// digit), optional exponent letter e/E/d/D with optional sign and digits.
// The conversion is correctly rounded (to the nearest double, ties to
// even), as strtod's; a value the fast conversion does not take whole (an
// exponent beyond the double range, a nonzero value that comes out below
// the smallest normal double) goes to strtod itself, so that such values
// read exactly as they always did.
static bool parse_real(const char* s, double& v, bool& out_of_range) {
  out_of_range = false;
  char buf[80];
  size_t n = 0;
  const char* p = s;
  if (*p == '+') ++p;
  else if (*p == '-') buf[n++] = *p++;
  int mantissa_digits = 0;
  bool nonzero = false;  // a digit other than 0 in the mantissa
  while (*p >= '0' && *p <= '9') {
    nonzero = nonzero || *p != '0';
    buf[n++] = *p++;
    ++mantissa_digits;
  }
  if (*p == '.') {
    buf[n++] = *p++;
    while (*p >= '0' && *p <= '9') {
      nonzero = nonzero || *p != '0';
      buf[n++] = *p++;
      ++mantissa_digits;
    }
  }
  if (mantissa_digits == 0) return false;
  if (*p == 'e' || *p == 'E' || *p == 'd' || *p == 'D') {
    buf[n++] = 'e';
    ++p;
    if (*p == '+' || *p == '-') buf[n++] = *p++;
    int exponent_digits = 0;
    while (*p >= '0' && *p <= '9') {
      buf[n++] = *p++;
      ++exponent_digits;
    }
    if (exponent_digits == 0) return false;
  }
  if (*p != '\0' || n >= sizeof buf) return false;
  buf[n] = '\0';
  double r = 0.0;
  const std::from_chars_result fast = std::from_chars(buf, buf + n, r);
  if (fast.ec != std::errc() || fast.ptr != buf + n ||
      (nonzero && !(std::fabs(r) >= 0x1p-1022)))
    r = std::strtod(buf, nullptr);
  if (!std::isfinite(r)) {
    out_of_range = true;
    return false;
  }
  v = r;
  return true;
}

// The next value's text for a read of `kind` ("an integer", "a number").
// Returns 1 when tok holds a value to parse, 0 when the variable keeps its
// value (empty value, slash), -1 after an error was reported.
static int fetch_value(InputFile& in, char* tok, size_t size, const char* kind, const char* name) {
  if (in.ended) return in.error == read_ok ? 0 : -1;
  bool too_long;
  switch (next_token(in, tok, size, too_long)) {
    case token_empty:
      return 0;
    case token_end:
      in.ended = true;
      return 0;
    case token_eof:
      fail_value(in, read_end_of_file, kind, name, "");
      return -1;
    case token_value:
      break;
  }
  if (too_long) {
    fail_value(in, read_unreadable, kind, name, tok);
    return -1;
  }
  return 1;
}

bool read_int(InputFile& in, int& v, const char* name) {
  char tok[64];
  int got = fetch_value(in, tok, sizeof tok, "an integer", name);
  if (got <= 0) return got == 0;
  bool out_of_range;
  if (parse_int(tok, v, out_of_range)) return true;
  return fail_value(in, read_unreadable,
                    out_of_range ? "an integer within 32-bit range" : "an integer", name, tok);
}

bool read_real(InputFile& in, double& v, const char* name) {
  char tok[64];
  int got = fetch_value(in, tok, sizeof tok, "a number", name);
  if (got <= 0) return got == 0;
  bool out_of_range;
  if (parse_real(tok, v, out_of_range)) return true;
  return fail_value(in, read_unreadable, out_of_range ? "a finite number" : "a number", name, tok);
}

bool read_real_if_on_line(InputFile& in, double& v, const char* name) {
  if (in.ended) return false;
  if (in.repeat_left > 0) return read_real(in, v, name);
  for (;;) {
    int c = peek_char(in);
    if (is_blank(c) || (c == ',' && in.after_value)) {
      next_char(in);
      if (c == ',') in.after_value = false;
      continue;
    }
    if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) return false;
    return read_real(in, v, name);
  }
}

bool read_text_line(InputFile& in, char* buf, int width, const char* what) {
  begin_record(in, what);
  int n = 0;
  int c = peek_char(in);
  if (c == EOF) {
    for (int i = 0; i < width; ++i) buf[i] = ' ';
    buf[width] = '\0';
    return fail(in, read_end_of_file, "a line of text", "");
  }
  while ((c = next_char(in)) != EOF && c != '\n') {
    if (c == '\r') continue;
    if (n < width) buf[n++] = (char)c;
  }
  while (n < width) buf[n++] = ' ';
  buf[width] = '\0';
  return true;
}
