// Console and run log (Tovik.out) writers, and the stop points of a run.
//
// Every line is passed complete, including its leading blank column: the
// writers add only the line end. Lines written to both places go through
// log_then_console or console_then_log, so the order is visible at the
// call site.
#pragma once
#include <cstdio>

struct RunFiles;

// Tovik.out; false when it cannot be created.
bool open_run_log(RunFiles& files, const char* name);
FILE* run_log_file(RunFiles& files);  // nullptr before it is opened

void console_line(RunFiles& files, const char* text);
void log_line(RunFiles& files, const char* text);
void log_then_console(RunFiles& files, const char* text);
void console_then_log(RunFiles& files, const char* text);

// Console text goes out line by line, so a kill keeps what was shown.
void use_line_buffered_console();

// Output files, complete or absent. open_output writes into "<name>.part"
// and registers the slot; close_output checks every write and the close,
// then renames the file into place (replacing a link of that name, never
// writing through it); a file that received nothing is removed instead.
// A file that cannot be created or written stops the run with a FATAL
// message naming it.
void open_output(RunFiles& files, FILE*& slot, const char* name);
void close_output(RunFiles& files, FILE*& slot);
// Removes an earlier run's file of this name (and its ".part").
void remove_output(RunFiles& files, const char* name);
// finish: a normal stop completes the files still open; otherwise (FATAL
// stop) they are discarded.
void close_all_files(RunFiles& files, bool finish = true);

// One run per folder: false when another process holds the folder's lock
// (its process id in other_pid when the system tells it).
bool lock_run_folder(RunFiles& files, long& other_pid);
// SIGTERM, SIGINT and SIGHUP: discard the open part files, write a stop
// line to the run log and the console, end with the signal's status.
void catch_stop_signals();

// Stops: close every open file (finished at a normal stop, discarded at a
// FATAL one), release the folder, print the stop text on the console, end
// the process.
[[noreturn]] void stop_run(RunFiles& files, const char* console_text, int exit_status);
[[noreturn]] void normal_stop(RunFiles& files); // " All ok", status 0

// A process that runs the program more than once in itself (the folder
// fuzzer) takes control back at every stop: once the files are closed, the
// folder released and the stop text shown, stop_run calls the hook with the
// exit status, and a hook that throws or jumps out ends the run there
// instead of the process. A hook that returns, or none (the program), lets
// the process end as usual. reset_stops() clears what a stop leaves behind
// (the stopping flag, the open-file table) for the next run in the process.
using StopHook = void (*)(int exit_status);
void set_stop_hook(StopHook hook);
void reset_stops();

// FATAL stops. Every check that stops the run writes its message through
// fatal(): the message line (complete, with its leading blank and its
// "FATAL" word) goes to the places `echo` names, in that order, then the
// stop discards the unfinished output files, closes the rest, prints
// `stop_text` on the console and ends the process with status 1. Lines of a longer message that come before
// the last are written by the caller with the same echo.
enum FatalEcho {
  fatal_to_log,            // the run log only: the console shows just the stop line
  fatal_log_then_console,  // the run log, then the console
  fatal_console_then_log,  // the console, then the run log
};
constexpr const char* fatal_stop_text = " FATAL error";
// The stop text of the two mesh.dat capacity checks (two blanks).
constexpr const char* fatal_mesh_stop_text = " FATAL  error";
[[noreturn]] void fatal(FatalEcho echo, const char* message,
                        const char* stop_text = fatal_stop_text);
// The message " FATAL: <record> <index>: <what> <value> <rule>" of a bad
// value in a numbered record, to the run log then the console, and the
// stop ("FATAL: mesh.dat, element record 7: node number 0 is outside
// 1..numnp").
[[noreturn]] void fatal_record_value(const char* record, int index, const char* what,
                                     long long value, const char* rule);
