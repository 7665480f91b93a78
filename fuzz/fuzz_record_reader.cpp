// libFuzzer harness of the free-format record reader.
//
// Input layout: byte 0 gives the number of operations (1..32), the next
// bytes are the operations, the rest is the file the reader reads. Each
// operation is one call of the reader (start a record, read an integer, a
// real, five of them, a text line of some width, ...). The file is opened
// in report_errors mode, so an unreadable value or an early end comes back
// as a result instead of ending the process.
//
// Besides the sanitizers, the harness checks what the reader promises:
// a real that is read is finite, a failed read names its error, the line
// counter never goes back, a text line is exactly its width.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/record_reader.h"

static std::string input_path;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A memory file system where there is one: the file is written anew at
  // every input, and on a disk that write is most of the time of an input.
  const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  char tmpl[256];
  std::snprintf(tmpl, sizeof tmpl, "%s/tovik-fuzz-reader-XXXXXX", base);
  if (!mkdtemp(tmpl)) std::abort();
  input_path = std::string(tmpl) + "/input.dat";
  static std::string dir = tmpl;
  std::atexit([] {
    unlink(input_path.c_str());
    rmdir(dir.c_str());
  });
  return 0;
}

static void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "record reader broke its promise: %s\n", what);
    std::abort();
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t num_ops = (data[0] & 31u) + 1;
  if (size < 1 + num_ops) return 0;
  const uint8_t* ops = data + 1;
  const uint8_t* body = data + 1 + num_ops;
  size_t body_size = size - 1 - num_ops;

  FILE* f = std::fopen(input_path.c_str(), "wb");
  if (!f) std::abort();
  if (body_size) std::fwrite(body, 1, body_size, f);
  std::fclose(f);

  InputFile in;
  check(open_input(in, input_path.c_str(), true), "a written file opens");
  int last_line = in.line_no;
  for (size_t k = 0; k < num_ops; ++k) {
    uint8_t op = ops[k];
    switch (op % 8) {
      case 0:
        begin_record(in, "record");
        break;
      case 1:
        if (!begin_record_if_any(in, "record")) {
          // Nothing but blanks up to the end: the next value is an end of file.
          int v = 0;
          check(!read_int(in, v, "v") && in.error == read_end_of_file, "end after the last record");
          begin_record(in, "record");
        }
        break;
      case 2:
      case 3: {
        int v = 12345;
        if (!read_int(in, v, "v"))
          check(in.error != read_ok && in.error_text[0] != '\0', "an int error is named");
        break;
      }
      case 4:
      case 5: {
        double v = 0.5;
        if (read_real(in, v, "v"))
          check(std::isfinite(v), "a real read is finite");
        else
          check(in.error != read_ok && in.error_text[0] != '\0', "a real error is named");
        break;
      }
      case 6: {
        int width = 1 + (op >> 3);  // 1..32
        char buf[40];
        std::memset(buf, 'x', sizeof buf);
        bool ok = read_text_line(in, buf, width, "text");
        check(buf[width] == '\0', "a text line is terminated at its width");
        if (!ok) check(in.error == read_end_of_file, "a text line fails only at the end");
        break;
      }
      case 7: {
        begin_record(in, "five values");
        int a = 0, b = 0;
        double c = 0, d = 0, e = 0;
        bool ok = read_int(in, a, "a") && read_int(in, b, "b") && read_real(in, c, "c") &&
                  read_real(in, d, "d") && read_real(in, e, "e");
        if (ok) check(std::isfinite(c) && std::isfinite(d) && std::isfinite(e), "finite reals");
        break;
      }
    }
    check(in.line_no >= last_line, "the line counter never goes back");
    check(std::memchr(in.error_text, '\0', sizeof in.error_text) != nullptr, "error text ends");
    last_line = in.line_no;
  }
  close_input(in);
  return 0;
}
