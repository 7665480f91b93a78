// Console and run log (Tovik.out) writers, and the stop points of a run.
//
// Every line is passed complete, including its leading blank column: the
// writers add only the line end. Lines written to both places go through
// log_then_console or console_then_log, so the order is visible at the
// call site.
#pragma once
#include <cstdio>
#include <exception>
#include <string>

struct RunFiles;

// The run's folder (a descriptor for the *at calls: AT_FDCWD when the run
// works in the current folder), its console and its error stream
// (standard output and error unless the run was given its own).
int run_folder_fd(const RunFiles& files);
FILE* console_stream(const RunFiles& files);
FILE* error_stream(const RunFiles& files);

// Tovik.out; false when it cannot be created.
bool open_run_log(RunFiles& files, const char* name);
FILE* run_log_file(RunFiles& files);  // nullptr before it is opened

void console_line(RunFiles& files, const char* text);
void log_line(RunFiles& files, const char* text);
void log_then_console(RunFiles& files, const char* text);
void console_then_log(RunFiles& files, const char* text);

// Console text goes out line by line, so a kill keeps what was shown.
void use_line_buffered_console(RunFiles& files);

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

// FATAL stops. Every check that stops the run does so through fatal():
// the message line (complete, with its leading blank and its "FATAL" word)
// goes to the places `echo` names, in that order, then the stop discards
// the unfinished output files, closes the rest, prints `stop_text` on the
// console and ends the run with status 1. Lines of a longer message that
// come before the last are written by the caller with the same echo.
enum FatalEcho {
  fatal_to_log,            // the run log only: the console shows just the stop line
  fatal_log_then_console,  // the run log, then the console
  fatal_console_then_log,  // the console, then the run log
};
constexpr const char* fatal_stop_text = " FATAL error";
// The stop text of the two mesh.dat capacity checks (two blanks).
constexpr const char* fatal_mesh_stop_text = " FATAL  error";

// The end of a run, deep inside it: stop_run, normal_stop and fatal throw
// it, and the run's entry catches it and completes the stop with
// finish_stop. Nothing is written or closed between the throw and the
// catch, so the lines a stop writes still come after everything the run
// wrote before it. No code of the run catches it on the way up, and none
// throws it inside an OpenMP parallel region (an exception cannot leave
// one: a region that can fail notes the failure and stops after it).
struct RunStop : std::exception {
  int exit_status;        // 0 after " All ok", 1 after a FATAL stop
  std::string stop_text;  // the console's last line
  RunStop(int status, const char* text) : exit_status(status), stop_text(text) {}
  const char* what() const noexcept override { return stop_text.c_str(); }
};
// A FATAL stop: its message line and where it goes.
struct FatalStop : RunStop {
  FatalEcho echo;
  std::string message;
  FatalStop(FatalEcho e, const char* text, const char* stop)
      : RunStop(1, stop), echo(e), message(text) {}
  const char* what() const noexcept override { return message.c_str(); }
};

// Completes a stop: writes the FATAL message, closes every open file
// (finished at a normal stop, discarded at a FATAL one), releases the
// folder and prints the stop text on the console; returns the exit status.
// A stop that fails while it closes (a result or the run log that cannot
// be written) becomes a FATAL stop, completed in turn.
int finish_stop(RunFiles& files, const RunStop& stop);

// Stops: end the run with `console_text` and `exit_status`, completed by
// finish_stop at the entry.
[[noreturn]] void stop_run(RunFiles& files, const char* console_text, int exit_status);
[[noreturn]] void normal_stop(RunFiles& files);  // " All ok", status 0

// The end of a run's files, whatever ended it: discards what a run that
// ended other than by a stop (an exception of the system's, a caller that
// read without running) left open -- output files, the run log, the folder
// lock -- and takes the run out of the table the signal handler reads.
// A completed stop leaves nothing for it to do. Called when a run's
// records are freed.
void close_unfinished_files(RunFiles& files);

[[noreturn]] void fatal(FatalEcho echo, const char* message,
                        const char* stop_text = fatal_stop_text);
// The message " FATAL: <record> <index>: <what> <value> <rule>" of a bad
// value in a numbered record, to the run log then the console, and the
// stop ("FATAL: mesh.dat, element record 7: node number 0 is outside
// 1..numnp").
[[noreturn]] void fatal_record_value(const char* record, int index, const char* what,
                                     long long value, const char* rule);
