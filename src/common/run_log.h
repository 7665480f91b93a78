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

// Console text goes out line by line, so a kill keeps what was shown.
void use_line_buffered_console();

// Output files, complete or absent. open_output writes into "<name>.part"
// and registers the slot; close_output checks every write and the close,
// then renames the file into place (replacing a link of that name, never
// writing through it); a file that received nothing is removed instead.
// A file that cannot be created or written stops the run with a FATAL
// message naming it.
void open_output(FILE*& slot, const char* name);
void close_output(FILE*& slot);
// Removes an earlier run's file of this name (and its ".part").
void remove_output(const char* name);
// finish: a normal stop completes the files still open; otherwise (FATAL
// stop) they are discarded.
void close_all_files(bool finish = true);

// One run per folder: false when another process holds the folder's lock
// (its process id in other_pid when the system tells it).
bool lock_run_folder(long& other_pid);
// SIGTERM, SIGINT and SIGHUP: discard the open part files, write a stop
// line to the run log and the console, end with the signal's status.
void catch_stop_signals();

// Stops: close every open file (finished at a normal stop, discarded at a
// FATAL one), release the folder, print the stop text on the console, end
// the process.
[[noreturn]] void stop_run(const char* console_text, int exit_status);
[[noreturn]] void fatal_stop();        // " FATAL error", status 1
[[noreturn]] void fatal_stop_mesh();   // " FATAL  error" (mesh.dat capacities), status 1
[[noreturn]] void normal_stop();       // " All ok", status 0
