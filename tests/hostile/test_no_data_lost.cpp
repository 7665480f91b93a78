// A stop never loses what was written before it: files closed before a
// FATAL stop keep their complete content, the run log is flushed to its
// last message, and a file that cannot be created is named.
#include <gtest/gtest.h>

#include <string>

#include "hostile_cases.h"

using namespace hostile;

namespace {

int count_lines(const std::string& text) {
  int n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

// Forward mode: the electrode tables and the model table are written and
// closed before protocol.dat is read; a fault there keeps them whole.
TEST(NoDataLost, ForwardTablesSurviveAFatalMeasurementFile) {
  RunFolder dir;
  dir.write("Tovik.in", grid_control());
  dir.write("protocol.dat", "2\n1 1 2 3 4\n2 4 3 2 77\n");
  RunResult r = run_tovik_in(dir);
  ASSERT_EQ(r.exit_status, 1) << r.console;
  EXPECT_EQ(count_lines(dir.read("electrodes.dat")), 4);
  EXPECT_EQ(count_lines(dir.read("electrodes.vtk")), 5 + 4 + 1 + 4);  // header, points, vertex cells
  EXPECT_EQ(count_lines(dir.read("forward_model.dat")), 8);  // one line per element
  EXPECT_FALSE(dir.exists("Tovik_forward.dat"));
  std::string log = dir.read("Tovik.out");
  EXPECT_NE(log.find(" FATAL: reading 2 of protocol.dat uses electrode 77"), std::string::npos) << log;
  EXPECT_EQ(log.back(), '\n');
}

// Inverse mode: dataset 1 is processed, dataset 2 stops the run. The files
// of dataset 1 stay, none of dataset 2 is created, and the run log holds
// dataset 1's report and the message of dataset 2, complete.
TEST(NoDataLost, EarlierDatasetsSurviveAFatalStopInALaterOne) {
  const struct {
    const char* label;
    std::string second_dataset;
    const char* message;
  } cases[] = {
      {"too many readings", "5001\n", " FATAL:   Too many measurements - increase mnum_ind_meas"},
      {"unreadable count", "x\n", "found \"x\""},
      {"cut inside the dataset", "3\n1 1 2 3 4 0.4\n", " FATAL: protocol.dat ends inside dataset 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RunFolder dir;
    dir.write("Tovik.in", grid_inverse_control());
    dir.write("protocol.dat", inverse_dataset() + c.second_dataset);
    RunResult r = run_tovik_in(dir);
    EXPECT_EQ(r.exit_status, 1) << r.console;
    EXPECT_EQ(last_line(r.console), " FATAL error");
    for (const char* f : {"f001_res.dat", "f001_res.vtk", "f001_err.dat"}) EXPECT_TRUE(dir.exists(f)) << f;
    for (const char* f : {"f002_res.dat", "f002_res.vtk", "f002_err.dat"}) EXPECT_FALSE(dir.exists(f)) << f;
    std::string log = dir.read("Tovik.out");
    size_t first = log.find(" Processing dataset   1");
    size_t read1 = log.find(" Measurements read:     2");
    size_t second = log.find(" Processing dataset   2");
    size_t fatal = log.find(c.message);
    EXPECT_TRUE(first < read1 && read1 < second && second < fatal && fatal != std::string::npos) << log;
    EXPECT_EQ(log.back(), '\n');
    EXPECT_EQ(dishonest_numbers(dir), "");
  }
}

// Dataset 1's tables are complete when dataset 2 stops the run:
// one line per element in the model table, a header and one line per
// reading in the error table, and a VTK file with its cell data.
TEST(NoDataLost, EarlierDatasetResultsAreComplete) {
  RunFolder dir;
  dir.write("Tovik.in", grid_inverse_control());
  dir.write("protocol.dat", inverse_dataset() + "5001\n");
  RunResult r = run_tovik_in(dir);
  ASSERT_EQ(r.exit_status, 1) << r.console;
  EXPECT_EQ(count_lines(dir.read("f001_res.dat")), 8);
  EXPECT_EQ(count_lines(dir.read("f001_err.dat")), 1 + 2);
  EXPECT_NE(dir.read("f001_res.vtk").find("CELL_DATA"), std::string::npos);
  EXPECT_EQ(dishonest_numbers(dir), "");
}

// An output file that cannot be created (a directory stands in its way)
// stops the run with a message naming it; what was written before stays.
TEST(NoDataLost, AnOutputFileThatCannotBeCreatedIsNamed) {
  const struct {
    const char* blocked;
    const char* message;
    const char* written_before;  // a file complete before the stop, or ""
  } cases[] = {
      {"Tovik.out", " FATAL: cannot create the run log Tovik.out in this folder", ""},
      {"electrodes.dat", " FATAL: cannot create the output file electrodes.dat", ""},
      {"forward_model.vtk", " FATAL: cannot create the output file forward_model.vtk", "electrodes.dat"},
      {"Tovik_forward.dat", " FATAL: cannot create the output file Tovik_forward.dat", "forward_model.dat"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.blocked);
    RunFolder dir;
    write_files(dir, {{"Tovik.in", grid_control()}, {"protocol.dat", grid_protocol()}});
    ASSERT_EQ(system(("mkdir '" + dir.path + "/" + c.blocked + "'").c_str()), 0);
    RunResult r = run_tovik_in(dir);
    EXPECT_EQ(r.exit_status, 1) << r.console;
    EXPECT_EQ(last_line(r.console), " FATAL error");
    EXPECT_NE(r.console.find(c.message), std::string::npos) << r.console;
    if (std::string(c.blocked) != "Tovik.out") {
      EXPECT_NE(dir.read("Tovik.out").find(c.message), std::string::npos);
    }
    if (*c.written_before) {
      EXPECT_GT(count_lines(dir.read(c.written_before)), 0) << c.written_before;
    }
  }

  // An inversion: the first dataset's error table is blocked.
  RunFolder dir;
  dir.write("Tovik.in", grid_inverse_control());
  dir.write("protocol.dat", inverse_dataset());
  ASSERT_EQ(system(("mkdir '" + dir.path + "/f001_err.dat'").c_str()), 0);
  RunResult r = run_tovik_in(dir);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.console.find(" FATAL: cannot create the output file f001_err.dat"), std::string::npos)
      << r.console;
}

}  // namespace
