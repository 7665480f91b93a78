// The public core against the built program and against physics: a run
// of a folder writes what the program writes there, the forward response
// of a folder is what Tovik_forward.dat prints, the response of a uniform
// half-space is its analytic apparent resistivity, the Jacobian agrees
// with finite differences of the response, and bad arguments throw.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "common/number_format.h"
#include "support/test_support.h"
#include "tovik/tovik.h"

namespace {

// TOVIK_EXAMPLES is a string literal set by the build, so it is made a std::string before the +
// operators join the path.
std::string example(const std::string& name) { return std::string(TOVIK_EXAMPLES) + "/" + name; }

// Each input file is probed first and skipped when the example lacks it, so one list serves grid,
// triangle and chargeability examples alike.
void copy_example(const std::string& name, const RunFolder& to) {
  for (const char* f : {"Tovik.in", "protocol.dat", "mesh.dat", "chargeability.dat"}) {
    const std::string from = example(name) + "/" + f;
    if (FILE* probe = std::fopen(from.c_str(), "r")) {
      std::fclose(probe);
      to.copy_in(from, f);
    }
  }
}

// The files of a folder by name; run logs and consoles without the lines
// that carry a clock reading.
std::string without_timing(const std::string& text) {
  // A line goes as a whole if it holds "time" or "seconds" in upper or lower case, so whatever
  // else stands on it is not compared either. The lowered copy serves the search; the line kept is
  // the original.
  std::string kept;
  for (const std::string& line : lines_of(text)) {
    std::string lower = line;
    // tolower is undefined for negative values, which a plain char can hold, hence the cast to
    // unsigned char.
    for (char& c : lower) c = (char)std::tolower((unsigned char)c);
    if (lower.find("time") != std::string::npos || lower.find("seconds") != std::string::npos)
      continue;
    kept += line + "\n";
  }
  return kept;
}

// The map orders the files by name, so two folders compare equal whatever order readdir lists them
// in. A folder that cannot be opened gives an empty map.
std::map<std::string, std::string> folder_files(const RunFolder& folder) {
  std::map<std::string, std::string> files;
  DIR* d = opendir(folder.path.c_str());
  while (dirent* e = d ? readdir(d) : nullptr) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    // Only the run log is filtered; every other file has to match byte for byte.
    files[name] = name == "Tovik.out" ? without_timing(folder.read(name)) : folder.read(name);
  }
  if (d) closedir(d);
  return files;
}

// The same inputs go into two folders, one run by the program in its own process and one by the
// core in this process. Equal file counts together with each expected name being found mean that
// the two sets of names are the same.
TEST(CoreRunFolder, WritesWhatTheProgramWritesInTheFolder) {
  for (const char* name : {"forward_line", "triangle_borehole", "inversion_line"}) {
    SCOPED_TRACE(name);
    RunFolder by_program, by_core;
    copy_example(name, by_program);
    copy_example(name, by_core);
    const RunResult program = run_tovik_in(by_program);
    const tovik::RunResult core = tovik::run_folder(by_core.path, 1);
    EXPECT_EQ(core.exit_status, program.exit_status);
    EXPECT_EQ(without_timing(core.console), without_timing(program.console));
    EXPECT_EQ(core.errors, program.errors);
    const auto expected = folder_files(by_program), got = folder_files(by_core);
    ASSERT_EQ(got.size(), expected.size());
    for (const auto& [file, text] : expected) {
      ASSERT_TRUE(got.count(file)) << file;
      // Comparing inside EXPECT_TRUE keeps a failure to one line; EXPECT_EQ would print both files
      // in full.
      EXPECT_TRUE(got.at(file) == text) << file << " differs";
    }
  }
}

TEST(CoreRunFolder, FatalStopIsStatusOneWithItsText) {
  RunFolder folder, again;
  for (const RunFolder* f : {&folder, &again}) {
    copy_example("forward_line", *f);
    // Changing the first field of the job record from 0 to 2 gives a job type outside 0/1. Both
    // folders get the same edit, so their consoles and logs can be compared.
    f->write("Tovik.in", replaced(f->read("Tovik.in"), "0 4 3.0 1 0", "2 4 3.0 1 0"));
  }
  const RunResult program = run_tovik_in(again);
  const tovik::RunResult core = tovik::run_folder(folder.path);
  EXPECT_EQ(core.exit_status, 1);
  EXPECT_EQ(last_line(core.console), " FATAL error");
  EXPECT_NE(core.console.find("FATAL: Incorrect job type specified - must be 0/1"), std::string::npos);
  EXPECT_EQ(without_timing(core.console), without_timing(program.console));
  EXPECT_EQ(without_timing(folder.read("Tovik.out")), without_timing(again.read("Tovik.out")));
  // The state of the stopped run does not reach the next one.
  RunFolder good;
  copy_example("forward_line", good);
  EXPECT_EQ(tovik::run_folder(good.path).exit_status, 0);
  EXPECT_TRUE(good.exists("Tovik_forward.dat"));
}

// Tovik_forward.dat's reading lines from the values in memory, in the
// program's number layout.
std::string forward_lines(const tovik::ForwardResult& r) {
  // open_memstream allocates the buffer and sets buf and size when the stream is flushed or
  // closed. So fclose has to come before the copy into text, and free after it.
  char* buf = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&buf, &size);
  put_int(f, r.num_readings, 12);
  std::fputc('\n', f);
  // A reading takes 5 characters for its number and 4 * 7 for its electrodes, so the transfer
  // resistance starts after 33 characters and ends at 53; the apparent resistivity takes the next
  // 15.
  for (int m = 0; m < r.num_readings; ++m) {
    put_int(f, m + 1, 5);
    for (int k = 0; k < 4; ++k) put_int(f, r.electrodes[4 * m + k], 7);
    put_exp(f, r.transfer_resistance[m], 20, 10);
    // A geometric factor of 0 marks a reading without a finite apparent resistivity; the field is
    // then filled with asterisks instead of a number.
    if (r.geometric_factor[m] != 0.0) put_fixed(f, r.apparent_resistivity[m], 15, 5);
    else std::fputs("***************", f);
    std::fputc('\n', f);
  }
  std::fclose(f);
  std::string text(buf, size);
  std::free(buf);
  return text;
}

// The triangular mesh of an example as a forward run: the job record's
// type 0, and no inverse settings.
void triangles_forward(const RunFolder& folder) {
  copy_example("triangle_borehole", folder);
  std::string control = replaced(folder.read("Tovik.in"), "1 3 3.0 0 0", "0 3 3.0 1 0");
  // The records from inverse_type up to, but not including, the output region are cut out, since a
  // forward control file goes straight from its regions to the output region.
  const size_t from = control.find("1                  inverse_type");
  const size_t to = control.find("5                  output region");
  // This has to precede the erase, which throws if from is npos. A failed ASSERT returns from this
  // helper, not from the test that called it.
  ASSERT_TRUE(from != std::string::npos && to != std::string::npos);
  folder.write("Tovik.in", control.erase(from, to - from));
}

TEST(CoreForwardFolder, GivesTheValuesOfTovikForwardDatAndWritesNothing) {
  for (const char* name : {"forward_line", "triangle_borehole"}) {
    SCOPED_TRACE(name);
    RunFolder by_program, by_core;
    if (std::string(name) == "triangle_borehole") {
      triangles_forward(by_program);
      triangles_forward(by_core);
    } else {
      copy_example(name, by_program);
      copy_example(name, by_core);
    }
    ASSERT_EQ(run_tovik_in(by_program).exit_status, 0);
    // Taken before the call, so that the comparison after it shows any file added, removed or
    // changed by forward_folder.
    const auto before = folder_files(by_core);
    const tovik::ForwardResult r = tovik::forward_folder(by_core.path, false, 2);
    EXPECT_EQ(folder_files(by_core), before);
    EXPECT_GT(r.num_readings, 0);
    // The values are printed and compared as text, so they have to agree to every digit the file
    // holds, not just within a tolerance.
    EXPECT_EQ(forward_lines(r), by_program.read("Tovik_forward.dat"));
    EXPECT_TRUE(r.jacobian.empty());
    EXPECT_NE(r.console.find(">> F o r w a r d   S o l u t i o n   S e l e c t e d <<"),
              std::string::npos);
    // The Jacobian's call gives the same transfer resistances.
    const tovik::ForwardResult j = tovik::forward_folder(by_core.path, true);
    EXPECT_EQ(j.transfer_resistance, r.transfer_resistance);
    EXPECT_EQ(j.jacobian.size(), (size_t)j.num_readings * j.num_cells);
  }
}

// A uniform half-space on a grid that widens away from a line of
// electrodes 1 m apart at x = 0..23.
tovik::GridModel half_space(double rho) {
  // Columns have to increase, so the left padding runs inwards: -60, -36, -21.6 and so on to -2.8,
  // then 0.5 m steps from -2 to 27, then 30, 50 and 83.3. That makes 69 columns and, with 16
  // depths, 68 * 15 = 1020 elements.
  tovik::GridModel g;
  for (double x = -60; x < -2; x *= 0.6) g.x.push_back(x);
  for (int i = -4; i <= 54; ++i) g.x.push_back(0.5 * i);
  for (double x = 30; x < 90; x /= 0.6) g.x.push_back(x);
  for (int j = 0; j <= 8; ++j) g.depth.push_back(0.25 * j);
  for (double z = 3; z < 90; z /= 0.6) g.depth.push_back(z);
  g.resistivity.assign((g.x.size() - 1) * (g.depth.size() - 1), rho);
  return g;
}

// Returns the 1-based column, or 0 if no node lies at x. The exact comparison works because the
// electrodes sit on multiples of 0.5, which a double holds exactly: x = 0 has index 11 and gives
// column 12.
int column_of(const tovik::GridModel& g, double x) {
  for (size_t i = 0; i < g.x.size(); ++i)
    if (g.x[i] == x) return (int)i + 1;
  return 0;
}

tovik::Survey line_survey(const tovik::GridModel& g) {
  tovik::Survey s;
  for (int e = 1; e <= 24; ++e) s.electrodes.push_back({e, column_of(g, e - 1.0), 1});
  // Wenner readings in the order P+ P- C+ C-: a = 1, c = 1 gives 2 3 1 4. The four spacings give 7
  // + 6 + 5 + 4 = 22 readings, and the dipole-dipole loop below adds 17.
  for (int a = 1; a <= 4; ++a)
    for (int c = 1; c + 3 * a <= 24; c += 3) s.readings.insert(s.readings.end(), {c + a, c + 2 * a, c, c + 3 * a});
  for (int n = 1; n <= 4; ++n)  // dipole-dipole, a = 1
    for (int c = 1; c + n + 2 <= 24; c += 5) s.readings.insert(s.readings.end(), {c + n + 1, c + n + 2, c, c + 1});
  s.singularity_removal = true;
  return s;
}

TEST(CoreForward, UniformHalfSpaceGivesItsResistivity) {
  const tovik::GridModel g = half_space(50.0);
  const tovik::Survey s = line_survey(g);
  const tovik::ForwardResult r = tovik::forward(g, s);
  ASSERT_EQ(r.num_readings, (int)s.readings.size() / 4);
  for (int m = 0; m < r.num_readings; ++m) {
    // The analytic potential of a point source on a half-space: R = rho / K.
    const double xs[4] = {s.readings[4 * m] - 1.0, s.readings[4 * m + 1] - 1.0,
                          s.readings[4 * m + 2] - 1.0, s.readings[4 * m + 3] - 1.0};
    auto inv = [](double a, double b) { return 1.0 / std::fabs(a - b); };
    // Electrode e lies at x = e - 1. Reading 2 3 1 4 gives G = 1 - 0.5 - 0.5 + 1 = 1 and K = 2 pi;
    // dipole-dipole 3 4 1 2 gives G = -1/3 and K = -6 pi, so the tolerance on K needs its absolute
    // value.
    const double G = inv(xs[0], xs[2]) - inv(xs[1], xs[2]) - inv(xs[0], xs[3]) + inv(xs[1], xs[3]);
    const double K = 2.0 * M_PI / G;
    EXPECT_NEAR(r.geometric_factor[m], K, 1e-8 * std::fabs(K)) << m;
    EXPECT_NEAR(r.apparent_resistivity[m], 50.0, 0.25) << "reading " << m;  // 0.5 %
    EXPECT_EQ(r.electrodes[4 * m + 2], s.readings[4 * m + 2]);
  }
}

TEST(CoreForward, ReciprocalReadingsAgreeAndJacobianMatchesFiniteDifferences) {
  tovik::GridModel g = half_space(100.0);
  // A conductive block under the middle of the line.
  const size_t rows = g.depth.size() - 1;
  // Elements are numbered down the columns, so element (i, j) is i * rows + j. The test looks at
  // an element's left and upper nodes, which puts the block at x 9 to 13 and depth 1 to 3.
  for (size_t i = 0; i + 1 < g.x.size(); ++i)
    for (size_t j = 0; j < rows; ++j)
      if (g.x[i] >= 9 && g.x[i] < 13 && g.depth[j] >= 1 && g.depth[j] < 3) g.resistivity[i * rows + j] = 10.0;
  tovik::Survey s = line_survey(g);
  s.singularity_removal = false;  // the Jacobian is then the derivative of these values
  // Two pairs of readings: the second of each pair swaps the potential and current electrodes of
  // the first, and by reciprocity has to give the same transfer resistance.
  s.readings = {10, 11, 8, 9, 8, 9, 10, 11, 12, 14, 6, 8, 6, 8, 12, 14};
  const tovik::ForwardResult r = tovik::forward(g, s, true);
  ASSERT_EQ(r.num_readings, 4);
  EXPECT_NEAR(r.transfer_resistance[1], r.transfer_resistance[0], 1e-9 * std::fabs(r.transfer_resistance[0]));
  EXPECT_NEAR(r.transfer_resistance[3], r.transfer_resistance[2], 1e-9 * std::fabs(r.transfer_resistance[2]));
  ASSERT_EQ(r.num_cells, (int)g.resistivity.size());
  // Cells in and beside the block: dR/d ln(sigma) by central differences.
  const double h = 1e-4;
  // Counts the cells compared, 3 columns by 2 rows, so that the test cannot pass because the exact
  // comparisons of x matched nothing.
  int checked = 0;
  for (size_t i = 0; i + 1 < g.x.size(); ++i) {
    if (!(g.x[i] == 9.5 || g.x[i] == 11.0 || g.x[i] == 6.0)) continue;
    // Row 1 lies at depth 0.25 to 0.5, above the block; row 5 lies at 1.25 to 1.5, at the block's
    // depth.
    for (size_t j : {(size_t)1, (size_t)5}) {
      const size_t c = i * rows + j;
      tovik::GridModel up = g, down = g;
      up.resistivity[c] *= std::exp(-h);  // ln(sigma) + h
      down.resistivity[c] *= std::exp(h);
      const tovik::ForwardResult ru = tovik::forward(up, s), rd = tovik::forward(down, s);
      for (int m = 0; m < r.num_readings; ++m) {
        const double fd = (ru.transfer_resistance[m] - rd.transfer_resistance[m]) / (2 * h);
        const double jm = r.jacobian[(size_t)m * r.num_cells + c];
        // The small absolute term keeps the tolerance above zero where the derivative itself is
        // close to zero.
        EXPECT_NEAR(jm, fd, 1e-4 * std::fabs(fd) + 1e-12) << "reading " << m << " cell " << c;
      }
      ++checked;
    }
  }
  EXPECT_EQ(checked, 6);
}

TEST(CoreArguments, BadArgumentsThrowInvalidArgument) {
  const tovik::GridModel g = half_space(100.0);
  const tovik::Survey s = line_survey(g);
  // The text in what does two jobs: it names the case in a failure and has to occur in the
  // exception's message.
  struct Case {
    const char* what;
    tovik::GridModel grid;
    tovik::Survey survey;
  };
  std::vector<Case> cases;
  // Each case edits its own copy of the valid grid and survey, so one case's flaw does not carry
  // over into the next.
  auto add = [&](const char* what, auto edit) {
    Case c{what, g, s};
    edit(c.grid, c.survey);
    cases.push_back(c);
  };
  add("resistivity", [](tovik::GridModel& g, tovik::Survey&) { g.resistivity.pop_back(); });
  add("resistivity[", [](tovik::GridModel& g, tovik::Survey&) { g.resistivity[3] = 0.0; });
  // NaN compares false with everything, so a check written as "<= 0" would let it through; hence a
  // case apart from zero.
  add("resistivity[", [](tovik::GridModel& g, tovik::Survey&) { g.resistivity[3] = NAN; });
  add("x must be", [](tovik::GridModel& g, tovik::Survey&) { std::swap(g.x[3], g.x[4]); });
  add("depth must be", [](tovik::GridModel& g, tovik::Survey&) { g.depth[2] = g.depth[1]; });
  add("elevation", [](tovik::GridModel& g, tovik::Survey&) { g.elevation = {1.0, 2.0}; });
  // The new x still increases, so the number of columns is at fault here and not their order.
  add("node columns", [](tovik::GridModel& g, tovik::Survey&) {
    g.x.resize(701);
    for (size_t i = 0; i < g.x.size(); ++i) g.x[i] = (double)i;
  });
  add("off the", [](tovik::GridModel&, tovik::Survey& s) { s.electrodes[2].row = 0; });
  add("off the", [](tovik::GridModel& g, tovik::Survey& s) { s.electrodes[2].column = (int)g.x.size() + 1; });
  add("electrodes exceed", [](tovik::GridModel&, tovik::Survey& s) { s.electrodes.resize(201, s.electrodes[0]); });
  add("4 (P+ P- C+ C-)", [](tovik::GridModel&, tovik::Survey& s) { s.readings.pop_back(); });
  // Entry 5 is the P- electrode of the second reading; the survey's labels end at 24.
  add("names electrode 99", [](tovik::GridModel&, tovik::Survey& s) { s.readings[5] = 99; });
  add("no readings", [](tovik::GridModel&, tovik::Survey& s) { s.readings.clear(); });
  // The loop stops at the first size above 20000 entries, which is 5001 readings, one more than
  // 5000.
  add("readings exceed", [](tovik::GridModel&, tovik::Survey& s) {
    while (s.readings.size() <= 4 * 5000) s.readings.insert(s.readings.end(), {2, 3, 1, 4});
  });
  for (const Case& c : cases) {
    try {
      tovik::forward(c.grid, c.survey);
      ADD_FAILURE() << c.what << ": no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.what), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(tovik::forward(g, s, false, -1), std::invalid_argument);
  RunFolder empty;
  // An empty path, a folder that does not exist, and a path that names a file.
  for (const std::string& folder : {std::string(""), empty.path + "/none", example("forward_line/Tovik.in")}) {
    EXPECT_THROW(tovik::run_folder(folder), std::invalid_argument) << folder;
    EXPECT_THROW(tovik::forward_folder(folder), std::invalid_argument) << folder;
  }
  EXPECT_THROW(tovik::run_folder(empty.path, -2), std::invalid_argument);
  // An inversion's folder has no forward response of its own.
  RunFolder inverse;
  copy_example("inversion_line", inverse);
  EXPECT_THROW(tovik::forward_folder(inverse.path), std::invalid_argument);
}

TEST(CoreArguments, FatalStopInsideThrowsTheProgramsMessage) {
  RunFolder folder;
  copy_example("forward_line", folder);
  // Writes the given control file and expects a tovik::Error that carries the message without the
  // closing " FATAL error" line, which run_folder does leave in its console. The inputs copied
  // include no Tovik.out, so one found afterwards would come from the call.
  const auto throws = [&](const std::string& control, const std::string& message) {
    folder.write("Tovik.in", control);
    try {
      tovik::forward_folder(folder.path);
      ADD_FAILURE() << message << ": no exception";
    } catch (const tovik::Error& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find(" FATAL error"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(folder.exists("Tovik.out"));
  };
  const std::string control = folder.read("Tovik.in");
  throws(replaced(control, "0 4 3.0 1 0", "0 7 3.0 1 0"),
         "FATAL: Incorrect mesh type specified - must be 3/4/5");
  throws(replaced(control, "32                 electrodes", "201                electrodes"),
         "FATAL:  Too many electrodes - increase mnum_electrodes");
  // The valid control file goes back first, so that the next error can only come from
  // protocol.dat, whose first reading names electrode 77.
  folder.write("Tovik.in", control);
  folder.write("protocol.dat", "2\n1 1 2 3 77\n2 2 3 4 5\n");
  EXPECT_THROW(tovik::forward_folder(folder.path), tovik::Error);
  // An empty measurement file ends the program's forward run with no
  // readings, and so gives none here.
  folder.write("protocol.dat", "");
  EXPECT_EQ(tovik::forward_folder(folder.path).num_readings, 0);
  // After the stops the next call starts afresh.
  folder.copy_in(example("forward_line/protocol.dat"), "protocol.dat");
  // A count above 400 shows that the restored file was read anew, with nothing left of the empty
  // one.
  EXPECT_GT(tovik::forward_folder(folder.path).num_readings, 400);
}

TEST(CoreVersion, IsTheProgramsVersion) {
  RunFolder folder;
  int status = 0;
  // The quotes keep a path with spaces in one piece for the shell.
  const std::string printed = run_command(std::string("'") + TOVIK_BINARY + "' --version", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(printed, "tovik " + tovik::version() + "\n");
}

}  // namespace
