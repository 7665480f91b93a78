// Thread count never changes a result: the bundled examples run with 1 and
// with 4 threads (OMP_NUM_THREADS) and every file they write must be equal
// byte for byte. Only the clock readings of the run log (elapsed times and
// the date) may differ. The cases cover forward mode with singularity
// removal, a grid inversion with the resolution matrix, a triangle
// inversion with the sensitivity map, and a time-lapse pair in difference
// mode.
#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <ostream>
#include <set>
#include <string>

#include "support/test_support.h"

namespace {

std::string example(const std::string& name, const std::string& file) {
  return std::string(TOVIK_TEST_DATA) + "/../../examples/" + name + "/" + file;
}

std::set<std::string> files_in(const std::string& folder) {
  std::set<std::string> out;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') out.insert(e->d_name);
    closedir(d);
  }
  return out;
}

// The run log without the lines that carry clock readings.
std::string without_clock_lines(const std::string& text) {
  std::string out;
  for (const std::string& line : lines_of(text)) {
    if (line.find("time taken") != std::string::npos || line.find("D a t e") != std::string::npos)
      continue;
    out += line + "\n";
  }
  return out;
}

// Copies the example into a fresh folder, sets res_calc (the fifth value of
// the header's second record) when asked and, for the resolution case,
// widens the parameter patches to 6 element columns so that the one
// solve per parameter stays quick; then runs it with `threads`.
void run_example(const RunFolder& folder, const std::string& name, int threads, int res_calc) {
  for (const char* f : {"Tovik.in", "protocol.dat", "mesh.dat"}) {
    std::string src = example(name, f);
    if (FILE* probe = std::fopen(src.c_str(), "r")) {
      std::fclose(probe);
      folder.copy_in(src, f);
    }
  }
  if (res_calc >= 0) {
    std::string control = folder.read("Tovik.in");
    size_t line2 = control.find('\n') + 1;
    size_t end = control.find('\n', line2);
    std::string head = control.substr(line2, end - line2);
    // "job mesh flux singular res_calc  comment": replace the fifth field
    size_t pos = 0;
    for (int field = 0; field < 4; ++field) {
      pos = head.find_first_not_of(" \t", pos);
      pos = head.find_first_of(" \t", pos);
    }
    pos = head.find_first_not_of(" \t", pos);
    head[pos] = char('0' + res_calc);
    control = control.substr(0, line2) + head + control.substr(end);
    if (res_calc == 2) control = replaced(control, "\n2 1 ", "\n6 1 ");
    folder.write("Tovik.in", control);
  }
  const char* before = std::getenv("OMP_NUM_THREADS");
  std::string saved = before ? before : "";
  setenv("OMP_NUM_THREADS", std::to_string(threads).c_str(), 1);
  RunResult r = run_tovik_in(folder);
  if (before) setenv("OMP_NUM_THREADS", saved.c_str(), 1);
  else unsetenv("OMP_NUM_THREADS");
  ASSERT_EQ(last_line(r.console), " All ok") << name << " with " << threads << " threads";
}

void expect_same_outputs(const std::string& name, int res_calc) {
  RunFolder one, four;
  run_example(one, name, 1, res_calc);
  run_example(four, name, 4, res_calc);
  std::set<std::string> names = files_in(one.path);
  ASSERT_EQ(names, files_in(four.path)) << name;
  // The appraisal table is written after a converged end; after any other
  // end it holds nothing and is not left behind as an empty file.
  const bool converged = one.read("Tovik.out").find("Solution converged") != std::string::npos;
  if (res_calc == 1) {
    EXPECT_EQ(names.count("f001_sen.dat") == 1, converged) << name;
  }
  if (res_calc == 2) {
    EXPECT_EQ(names.count("f001_rad.dat") == 1, converged) << name;
  }
  for (const std::string& f : names) {
    if (f == "Tovik.out") {
      EXPECT_EQ(without_clock_lines(one.read(f)), without_clock_lines(four.read(f))) << name;
    } else {
      EXPECT_TRUE(one.read(f) == four.read(f)) << name << ": " << f << " differs between 1 and 4 threads";
    }
  }
}

struct Case {
  const char* example;
  int res_calc;  // -1: as the example has it
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.example << ", res_calc " << c.res_calc;
}

class Determinism : public ::testing::TestWithParam<Case> {};

TEST_P(Determinism, OneAndFourThreadsWriteTheSameBytes) {
  expect_same_outputs(GetParam().example, GetParam().res_calc);
}

INSTANTIATE_TEST_SUITE_P(Examples, Determinism,
                         ::testing::Values(Case{"forward_line", -1}, Case{"inversion_line", 2},
                                           Case{"triangle_borehole", 1}, Case{"difference_pair", -1}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.example);
                         });

}  // namespace
