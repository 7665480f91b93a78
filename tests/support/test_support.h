// Test helpers: temporary run folders and running the built program.
#pragma once
#include <functional>
#include <map>
#include <string>
#include <vector>

// A fresh empty folder under the system temporary folder, removed by the
// destructor unless the test failed (then it is kept for inspection).
struct RunFolder {
  std::string path;
  RunFolder();
  ~RunFolder();
  void write(const std::string& name, const std::string& content) const;
  std::string read(const std::string& name) const;  // "" when missing
  bool exists(const std::string& name) const;
  void copy_in(const std::string& fixture_path, const std::string& as_name) const;
};

struct RunResult {
  int exit_status;      // exit code of the program
  std::string console;  // standard output
  std::string errors;   // standard error
};

// Runs a shell command; returns what it printed (standard output) and its
// exit status in *status when given (-1 when it did not exit normally).
std::string run_command(const std::string& cmd, int* status = nullptr);

// Runs build/tovik in `folder` (environment value TOVIK_BINARY, or the
// compiled-in path) with no standard input.
RunResult run_tovik_in(const RunFolder& folder);
// Runs the program in `folder` inside this process (the public core's
// run_folder, which resets the program state after it): the same exit
// status, console text and standard error as the built program gives, for
// the tables of stops on bad inputs, where a child process bought nothing.
// What needs a process of its own (signals, limits of the process, the
// binary's arguments, a crash) runs the binary with run_tovik_in.
RunResult run_tovik_here(const RunFolder& folder);

// Runs the program in this process on inputs given as text in memory
// (name -> text: Tovik.in, protocol.dat, ...), which it reads instead of
// files; what it writes (Tovik.out, results) goes into `folder`. A run of
// the inputs written into the folder ends the same way to the byte.
// `adjust`, when given, is called with the new run before it starts (to
// set the tuning a test compares one form of a computation with another by).
struct Run;
RunResult run_tovik_on_texts(const RunFolder& folder,
                             const std::map<std::string, std::string>& inputs,
                             const std::function<void(Run&)>& adjust = {});

// Path of a fixture under tests/data.
std::string fixture(const std::string& relative);

// `text` with its first `from` replaced by `to`. An edit of a fixture or
// example whose text has changed must not leave it quietly as it was (the
// test would then check the unedited run): a missing `from` throws, which
// fails the calling test with the text that was not found.
std::string replaced(std::string text, const std::string& from, const std::string& to);

// The last non-empty line of a text.
std::string last_line(const std::string& text);
// Splits into lines (no line ends).
std::vector<std::string> lines_of(const std::string& text);

// Every result file of a run (all files of the folder except the inputs
// Tovik.in, mesh.dat, protocol.dat, `extra_inputs` and the run log) scanned for NaN or
// Inf fields and, unless `asterisks_allowed`, fields of asterisks. Returns
// "" when all are honest, else the file and line of each first finding.
std::string dishonest_numbers(const RunFolder& folder, bool asterisks_allowed = false,
                              const std::vector<std::string>& extra_inputs = {});

// Runs `step` in this process as the program's entry runs a run: the stop
// it ends in is completed with the program's files (message written, files
// closed, stop text on the console) and its exit status returned; -1 when
// `step` returns without a stop.
int exit_status_of(const std::function<void()>& step);
