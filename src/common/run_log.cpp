// Console, run log, output-file registry and the stop points.
#include "common/run_log.h"

#include <cstdio>
#include <cstdlib>

#include "common/number_format.h"
#include "common/progress.h"
#include "common/run_files.h"

static FILE* run_log = nullptr;

// Slots of the output files now open; a stop flushes and closes them.
static FILE** open_slots[64];
static int num_open_slots = 0;

bool open_run_log(const char* name) {
  run_log = std::fopen(name, "w");
  return run_log != nullptr;
}

FILE* run_log_file() { return run_log; }

void console_line(const char* text) {
  progress_erase();  // a console line never lands behind the progress line
  std::fputs(text, stdout);
  std::fputc('\n', stdout);
}

void log_line(const char* text) {
  if (!run_log) return;
  std::fputs(text, run_log);
  std::fputc('\n', run_log);
}

void log_then_console(const char* text) {
  log_line(text);
  console_line(text);
}

void console_then_log(const char* text) {
  console_line(text);
  log_line(text);
}

void open_output(FILE*& slot, const char* name) {
  close_output(slot);
  slot = std::fopen(name, "w");
  if (!slot) {
    char msg[160];
    std::snprintf(msg, sizeof msg, " FATAL: cannot create the output file %s", name);
    fatal(fatal_log_then_console, msg);
  }
  for (int i = 0; i < num_open_slots; ++i)
    if (open_slots[i] == &slot) return;
  if (num_open_slots < 64) open_slots[num_open_slots++] = &slot;
}

void close_output(FILE*& slot) {
  if (slot) std::fclose(slot);
  slot = nullptr;
}

void close_all_files() {
  for (int i = 0; i < num_open_slots; ++i) close_output(*open_slots[i]);
  num_open_slots = 0;
  close_input(files.control);
  close_input(files.protocol);
  close_input(files.mesh_file);
  if (run_log) std::fclose(run_log);
  run_log = nullptr;
}

void stop_run(const char* console_text, int exit_status) {
  progress_erase();
  close_all_files();
  console_line(console_text);
  std::fflush(stdout);
  std::exit(exit_status);
}

void normal_stop() { stop_run(" All ok", 0); }

void fatal(FatalEcho echo, const char* message, const char* stop_text) {
  switch (echo) {
    case fatal_to_log:
      log_line(message);
      break;
    case fatal_log_then_console:
      log_then_console(message);
      break;
    case fatal_console_then_log:
      console_then_log(message);
      break;
  }
  stop_run(stop_text, 1);
}

void fatal_record_value(const char* record, int index, const char* what, long long value,
                        const char* rule) {
  Text t;
  text_clear(t);
  text_add(t, " FATAL: ");
  text_add(t, record);
  text_add(t, " ");
  text_int(t, index, 0);
  text_add(t, ": ");
  text_add(t, what);
  text_add(t, " ");
  text_int(t, value, 0);
  text_add(t, " ");
  text_add(t, rule);
  fatal(fatal_log_then_console, t.s);
}
