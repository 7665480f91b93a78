// The hostile-input suite: small run folders built from a few good inputs
// and one fault each, the expected end of each run, and the checks every
// case shares.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace hostile {

// A forward run on a 5 x 3 grid (8 quadrilaterals), one region, no
// polyline, four surface electrodes; two readings.
inline std::string grid_control() {
  return "Hostile forward grid\n"
         "0 4 3.0 0 0\n"
         "5 3\n"
         "0 1 2 3 4\n"
         "0 0 0 0 0\n"
         "0 1 2\n"
         "1\n"
         "1 8 100.0\n"
         "0\n"
         "4\n"
         "1 1 1\n"
         "2 2 1\n"
         "3 3 1\n"
         "4 4 1\n";
}
inline std::string grid_protocol() { return "2\n1 1 2 3 4\n2 4 3 2 1\n"; }

// The same as an inversion: uniform 1 x 1 patches, regularised, true data.
inline std::string grid_inverse_control() {
  return "Hostile inverse grid\n"
         "1 4 3 0 0\n"
         "5 3\n"
         "0 1 2 3 4\n"
         "0 0 0 0 0\n"
         "0 1 2\n"
         "1\n"
         "1 8 100.0\n"
         "1 1\n"
         "1\n"
         "0 0\n"
         "1.0 5 0 1.0\n"
         "0.0 0.05 0.1 1e6\n"
         "0\n"
         "4\n"
         "1 1 1\n"
         "2 2 1\n"
         "3 3 1\n"
         "4 4 1\n";
}
// P+ P- outside C+ C-: the geometric factor is negative, so is R.
inline std::string inverse_dataset() { return "2\n1 1 2 3 4 -0.4\n2 4 3 2 1 -0.4\n"; }

// A forward run on two triangles read from mesh.dat, start values from
// start.dat.
inline std::string tri_control() {
  return "Hostile triangles\n"
         "0 3 3.0 0 0\n"
         "1.0\n"
         "0\n"
         "start.dat\n"
         "0\n"
         "4\n"
         "1 1\n"
         "2 2\n"
         "3 3\n"
         "4 4\n";
}
inline std::string tri_mesh() {
  return "2 4\n"
         "1 1 2 3 1 1\n"
         "2 1 3 4 2 1\n"
         "1 0 0\n"
         "2 1 0\n"
         "3 1 1\n"
         "4 0 1\n";
}
inline std::string tri_start() { return "1 1 100\n2 2 50\n"; }

// Replaces line `n` (1-based) of `text` by `line` (no line end).
inline std::string with_line(const std::string& text, int n, const std::string& line) {
  std::vector<std::string> ls = lines_of(text);
  ls.at((size_t)n - 1) = line;
  std::string out;
  for (auto& l : ls) out += l + "\n";
  return out;
}
// The first `n` lines of `text`, then `rest`.
inline std::string head_then(const std::string& text, int n, const std::string& rest) {
  std::vector<std::string> ls = lines_of(text);
  std::string out;
  for (int k = 0; k < n; ++k) out += ls.at((size_t)k) + "\n";
  return out + rest;
}
inline std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}
const std::string bom = "\xEF\xBB\xBF";
// Content that makes RunFolder::write create a directory instead.
const std::string directory = "<directory>";

struct Case {
  std::string label;
  std::map<std::string, std::string> files;
  int exit_status;                  // 0 "All ok", 1 a FATAL stop
  std::string expect;               // text the console or Tovik.out holds; "re:" for a regex
  std::vector<std::string> present;  // files that must exist after the run
  std::vector<std::string> absent;   // files that must not exist
  bool asterisks_allowed = false;   // a field too wide for its layout is expected
};

inline void write_files(const RunFolder& dir, const std::map<std::string, std::string>& files) {
  for (const auto& f : files) {
    if (f.second == directory) {
      ASSERT_EQ(system(("mkdir '" + dir.path + "/" + f.first + "'").c_str()), 0);
    } else {
      dir.write(f.first, f.second);
    }
  }
}

// The inputs of a case can be handed to the run as text in memory unless
// one of them must be something else on disk (a directory).
inline bool all_text(const std::map<std::string, std::string>& files) {
  for (const auto& f : files)
    if (f.second == directory) return false;
  return true;
}

// A run that stops, in this process: on its inputs in memory where it can,
// else on the files written into the folder.
inline RunResult run_stopping_case(const RunFolder& dir,
                                   const std::map<std::string, std::string>& files) {
  if (all_text(files)) return run_tovik_on_texts(dir, files);
  write_files(dir, files);
  return run_tovik_here(dir);
}

inline bool holds(const std::string& text, const std::string& expect) {
  if (expect.rfind("re:", 0) == 0) return std::regex_search(text, std::regex(expect.substr(3)));
  return text.find(expect) != std::string::npos;
}

// Runs one case and checks its end: exit status and the stop text on the
// last console line, the expected message, the files, and honest numbers
// in every result file.
inline void run_case(const Case& c) {
  SCOPED_TRACE(c.label);
  RunFolder dir;
  // A case that must stop runs in this process; one that must end with
  // " All ok" runs the built program, as every complete run of the suite.
  RunResult r{-1, "", ""};
  if (c.exit_status != 0) {
    r = run_stopping_case(dir, c.files);
  } else {
    write_files(dir, c.files);
    r = run_tovik_in(dir);
  }
  std::string log = dir.read("Tovik.out");
  ASSERT_NE(r.exit_status, -1) << "died by a signal\n" << r.console;
  EXPECT_EQ(r.exit_status, c.exit_status) << r.console;
  if (c.exit_status == 0) {
    EXPECT_EQ(last_line(r.console), " All ok") << r.console;
  } else {
    EXPECT_TRUE(last_line(r.console) == " FATAL error" || last_line(r.console) == " FATAL  error")
        << r.console;
  }
  EXPECT_TRUE(holds(r.console + "\n" + log, c.expect))
      << "expected: " << c.expect << "\nconsole:\n" << r.console << "\nlog:\n" << log;
  for (const auto& f : c.present) EXPECT_TRUE(dir.exists(f)) << f << " missing";
  for (const auto& f : c.absent) EXPECT_FALSE(dir.exists(f)) << f << " written";
  EXPECT_EQ(dishonest_numbers(dir, c.asterisks_allowed, {"start.dat"}), "");
  // The run log is complete: flushed to its last line.
  if (!log.empty()) {
    EXPECT_EQ(log.back(), '\n');
  }
  // Whatever the end, no part file and no lock are left; a FATAL stop
  // never also says " All ok".
  for (const std::string& name : lines_of(run_command("cd '" + dir.path + "' && ls -A"))) {
    EXPECT_EQ(name.find(".part"), std::string::npos) << name << " left";
    EXPECT_NE(name, "Tovik.lock");
  }
  if (c.exit_status != 0) {
    EXPECT_EQ(r.console.find("All ok"), std::string::npos) << r.console;
  }
}

// A FATAL stop of a run on bad inputs, with the exact message it must give.
struct FatalCase {
  std::string label;
  std::map<std::string, std::string> files;
  std::string message;  // a whole line of Tovik.out
  bool on_console;      // the console shows it too; else it goes to standard error
  std::string stop;     // the last console line: " FATAL error" or " FATAL  error"
};

// Runs one FATAL case and checks the state it leaves: exit status 1, the
// stop text as the last console line and no " All ok" anywhere, the message
// line in Tovik.out (the console's reason on the console or standard error,
// never lost), the run log complete and ending with the stop's lines, and
// nothing in the folder but the inputs and Tovik.out: every result file
// begun before the stop is discarded, none is left half-written, no part
// file and no lock remain.
inline void run_fatal_case(const FatalCase& c) {
  SCOPED_TRACE(c.label);
  RunFolder dir;
  RunResult r = run_stopping_case(dir, c.files);
  std::string log = dir.read("Tovik.out");
  std::vector<std::string> log_lines = lines_of(log);
  ASSERT_NE(r.exit_status, -1) << "died by a signal\n" << r.console;
  EXPECT_EQ(r.exit_status, 1) << r.console;
  EXPECT_EQ(last_line(r.console), c.stop) << r.console;
  EXPECT_EQ(r.console.find("All ok"), std::string::npos) << r.console;
  EXPECT_NE(std::find(log_lines.begin(), log_lines.end(), c.message), log_lines.end())
      << "expected the line: " << c.message << "\nTovik.out:\n" << log;
  EXPECT_EQ(r.console.find(c.message + "\n") != std::string::npos, c.on_console)
      << "console:\n" << r.console;
  // A reason the console does not show is on standard error.
  EXPECT_EQ(r.errors.find(c.message + "\n") != std::string::npos, !c.on_console)
      << "standard error:\n" << r.errors;
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), '\n');
  EXPECT_EQ(log.find("All ok"), std::string::npos);
  std::string left = run_command("cd '" + dir.path + "' && ls -A");
  for (const std::string& name : lines_of(left)) {
    if (name.empty() || name == "Tovik.out" || c.files.count(name)) continue;
    ADD_FAILURE() << name << " is left after the FATAL stop";
  }
}

}  // namespace hostile
