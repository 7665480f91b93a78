// Timers and the timing report: the report's layout to the column.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "common/run_files.h"
#include "common/run_log.h"
#include "common/timers.h"

namespace {

std::string report_for(float total, const int counts[5], const float accum[5]) {
  char name[] = "/tmp/tovik-timing-XXXXXX";
  int fd = mkstemp(name);
  close(fd);
  EXPECT_TRUE(open_run_log(files, name));
  timers.total = total;
  for (int s = 0; s < num_stopwatches; ++s) {
    timers.count[s] = counts[s];
    timers.accum[s] = accum[s];
  }
  write_timing_report(files, timers);
  close_all_files(files);
  std::ifstream in(name);
  std::stringstream ss;
  ss << in.rdbuf();
  std::remove(name);
  return ss.str();
}

TEST(TimingReport, LayoutToTheColumn) {
  const int counts[5] = {20, 200, 1, 0, 0};
  const float accum[5] = {1.5f, 6.15f, 0.25f, 0.0f, 0.0f};
  const std::string expected =
      "\n"
      "\n"
      "                     Timing Summary\n"
      "                     ==============\n"
      "     Total time taken:                                12. s\n"
      "     Percent time taken forming element equations:   12.2 %\n"
      "     Percent time taken solving forward  equations:  50.0 %\n"
      "     Percent time taken forming Jacobian:             2.0 %\n"
      "     Percent time taken solving inverse equations:    0.0 %\n"
      "     Percent time taken calculating res. matrix:      0.0 %\n"
      "\n"
      "                     Timing Details\n"
      "                     ==============\n"
      "     Number of calls to form element equations:        20\n"
      "     Average time taken in call:                      0.1 s\n"
      "     Number of calls to solve forward equations:      200\n"
      "     Average time taken in call:                      0.0 s\n"
      "     Number of calls to form Jacobian:                  1\n"
      "     Average time taken in call:                      0.2 s\n"
      "     Number of calls to solve inverse equations:        0\n"
      "     Average time taken in call:                      0.0 s\n"
      "     Number of calls to calculate res. matrix:          0\n"
      "     Average time taken in call:                      0.0 s\n";
  EXPECT_EQ(report_for(12.3f, counts, accum), expected);
}

// Users cut the figures out by column: every figure of the report, whatever
// its width, ends in column 57, followed only by its unit " s" or " %".
TEST(TimingReport, EveryFigureEndsInColumn57) {
  // 99999 is the largest count that fits its five columns.
  const int counts[5] = {7, 99999, 12345, 1, 0};
  const float accum[5] = {3.0f, 1234.5f, 0.75f, 99.9f, 0.0f};
  std::istringstream report(report_for(5000.0f, counts, accum));
  int figures = 0;
  for (std::string line; std::getline(report, line);) {
    // Asterisks are searched for as well, so a figure that overflowed would still have its column
    // checked.
    if (line.find_first_of("0123456789*") == std::string::npos) continue;  // headings
    std::string figure = line;
    // The size test comes first because size() - 2 would wrap around on a shorter line.
    if (figure.size() > 2 && (figure.compare(figure.size() - 2, 2, " s") == 0 ||
                              figure.compare(figure.size() - 2, 2, " %") == 0))
      figure.resize(figure.size() - 2);
    EXPECT_EQ(figure.size(), 57u) << line;
    // Without this, a line padded with blanks up to column 57 would pass the length check.
    EXPECT_NE(figure.back(), ' ') << line;
    figures += 1;
  }
  // Guards against a loop that skipped every line, which would pass with nothing checked.
  EXPECT_EQ(figures, 16);  // the total, five percentages, five counts, five averages
}

TEST(TimingReport, ZeroTotalAndOverflowingFigures) {
  const int counts[5] = {0, 123456, 0, 0, 0};
  // The second stopwatch holds 5 s against a total of 0, where a plain division would give
  // infinity.
  const float accum[5] = {0.0f, 5.0f, 0.0f, 0.0f, 0.0f};
  std::string text = report_for(0.0f, counts, accum);
  // A zero total gives percentages of 0, a count too wide for 5 columns asterisks.
  EXPECT_NE(text.find("     Total time taken:                                 0. s\n"), std::string::npos);
  EXPECT_NE(text.find("     Percent time taken solving forward  equations:   0.0 %\n"), std::string::npos);
  EXPECT_NE(text.find("     Number of calls to solve forward equations:    *****\n"), std::string::npos);
}

TEST(Timers, StopwatchesCountIntervalsAndIgnoreUnknownNames) {
  timer(timers, "init");
  for (int i = 0; i < 3; ++i) {
    timer(timers, "ele0");
    timer(timers, "ele1");
  }
  timer(timers, "sol0");
  timer(timers, "sol1");
  timer(timers, "xyz0");
  timer(timers, "ele");
  EXPECT_EQ(timers.count[sw_ele], 3);
  EXPECT_EQ(timers.count[sw_sol], 1);
  EXPECT_EQ(timers.count[sw_for], 0);
  // Readings are stored in single precision: an interval can round a hair below 0.
  EXPECT_GT(timers.accum[sw_ele], -1e-4f);
  double before = clock_seconds();
  EXPECT_GE(clock_seconds(), before);
}

}  // namespace
