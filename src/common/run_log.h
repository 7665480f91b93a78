// Console and run log (Tovik.out) writers, and the stop points of a run.
//
// Every line is passed complete, including its leading blank column: the
// writers add only the line end. Lines written to both places go through
// log_then_console or console_then_log, so the order is visible at the
// call site.
#pragma once
#include <cstdio>

bool open_run_log(const char* name);   // Tovik.out; false when it cannot be created
FILE* run_log_file();                  // nullptr before it is opened

void console_line(const char* text);
void log_line(const char* text);
void log_then_console(const char* text);
void console_then_log(const char* text);

// Output files. open_output creates (or replaces) the file and registers
// the slot so that every stop flushes and closes it; a file that cannot be
// created stops the run with a FATAL message naming it.
void open_output(FILE*& slot, const char* name);
void close_output(FILE*& slot);
void close_all_files();

// Stops: flush and close every open file, print the stop text on the
// console, end the process.
[[noreturn]] void stop_run(const char* console_text, int exit_status);
[[noreturn]] void fatal_stop();        // " FATAL error", status 1
[[noreturn]] void fatal_stop_mesh();   // " FATAL  error" (mesh.dat capacities), status 1
[[noreturn]] void normal_stop();       // " All ok", status 0
