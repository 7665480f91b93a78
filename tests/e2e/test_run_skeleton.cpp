// The run skeleton end to end: start-up lines, job record checks, the stop
// texts and exit statuses, the missing control file.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/test_support.h"

namespace {

// A complete small control file: 3 x 2 grid, one region, no polyline,
// two electrodes. `job` is the job record; `inverse` adds the patch and
// inverse-settings records.
std::string control_file(const std::string& job, bool inverse) {
  std::string s = "Skeleton test title\n" + job + "\n";
  s += "3 2\n0 1 2\n0 0 0\n0 1\n1\n1 2 100.0\n";
  if (inverse) s += "1 1\n1\n1 0\n1.0 5 0 1.0\n0.0 0.05 0.1 1e6\n";
  s += "0\n2\n1 1 1\n2 3 1\n";
  return s;
}

const char* banner_lines =
    "\n"
    "\n"
    " >> T o v i k    R e s i s t i v i t y   I n v e r s i o n   v2.7 <<\n"
    "\n"
    " >> D a t e : [0-3][0-9] - [01][0-9] - [0-9]{4}\n"
    " >> Skeleton test title {61}\n";

TEST(RunSkeleton, ForwardAndInverseHeaders) {
  struct Case {
    const char* label;
    std::string job;
    bool inverse;
    const char* announcement;
  } cases[] = {
      {"forward", "0 4 3.0 0 0   job record with a comment", false,
       " >> F o r w a r d   S o l u t i o n   S e l e c t e d <<\n"},
      {"inverse", "1 4 3 0 0", true, " >> I n v e r s e   S o l u t i o n   S e l e c t e d <<\n"},
  };
  for (const auto& c : cases) {
    RunFolder dir;
    dir.write("Tovik.in", control_file(c.job, c.inverse));
    RunResult r = run_tovik_in(dir);
    EXPECT_EQ(r.exit_status, 0) << c.label << "\n" << r.console;
    EXPECT_EQ(last_line(r.console), " All ok") << c.label;
    std::regex head(std::string("^") + banner_lines + c.announcement);
    EXPECT_TRUE(std::regex_search(r.console, head)) << c.label << "\n" << r.console;
    std::string log = dir.read("Tovik.out");
    EXPECT_TRUE(std::regex_search(log, head)) << c.label << "\n" << log;
    EXPECT_NE(log.find(" End of data:  Terminating"), std::string::npos) << c.label;
    EXPECT_NE(log.find("Timing Summary"), std::string::npos) << c.label;
    EXPECT_TRUE(dir.exists("electrodes.dat")) << c.label;
  }
}

TEST(RunSkeleton, BadJobAndMeshTypesStopBeforeTheMesh) {
  struct Case {
    const char* label;
    const char* job;
    const char* console_message;  // "" when the message goes to the run log only
    const char* log_message;
  } cases[] = {
      {"job_type 2", "2 4 3.0 0 0", " FATAL: Incorrect job type specified - must be 0/1\n",
       " FATAL: Incorrect job type specified - must be 0/1\n"},
      {"mesh_type 6", "0 6 3.0 0 0", "",
       " >> F o r w a r d   S o l u t i o n   S e l e c t e d <<\n"
       " FATAL: Incorrect mesh type specified - must be 3/4/5\n"},
  };
  for (const auto& c : cases) {
    RunFolder dir;
    dir.write("Tovik.in", std::string("Skeleton test title\n") + c.job + "\n");
    RunResult r = run_tovik_in(dir);
    EXPECT_EQ(r.exit_status, 1) << c.label;
    EXPECT_EQ(last_line(r.console), " FATAL error") << c.label;
    std::string log = dir.read("Tovik.out");
    EXPECT_NE(log.find(c.log_message), std::string::npos) << c.label << "\n" << log;
    if (*c.console_message) {
      // Console first, then the run log; nothing of the mesh is read.
      EXPECT_NE(r.console.find(c.console_message), std::string::npos) << c.label;
    } else {
      EXPECT_EQ(r.console.find("FATAL: Incorrect mesh type"), std::string::npos) << c.label;
    }
    EXPECT_EQ(log.find("Timing Summary"), std::string::npos) << c.label;
  }
}

TEST(RunSkeleton, MissingControlFileStopsWithAClearMessage) {
  RunFolder dir;
  RunResult r = run_tovik_in(dir);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.console.find(" FATAL: cannot open the control file Tovik.in"), std::string::npos);
  EXPECT_EQ(last_line(r.console), " FATAL error");
  EXPECT_NE(dir.read("Tovik.out").find(" FATAL: cannot open the control file Tovik.in"),
            std::string::npos);
}

TEST(RunSkeleton, UnreadableJobRecordNamesFileLineAndValue) {
  RunFolder dir;
  dir.write("Tovik.in", "Title\n0 4 x 0 0\n");
  RunResult r = run_tovik_in(dir);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.console.find(" FATAL: file Tovik.in, line 2, reading the job record: a number "
                           "(flux_type) expected, found \"x\""),
            std::string::npos)
      << r.console;
  EXPECT_EQ(last_line(r.console), " FATAL error");
}

}  // namespace

#include <sys/resource.h>

namespace {

// The capacity of the program-wide state is reserved at start, but a
// small survey must touch only what it uses.
TEST(RunSkeleton, SmallRunStaysSmallInMemory) {
  RunFolder dir;
  dir.write("Tovik.in", control_file("0 4 3.0 0 0", false));
  RunResult r = run_tovik_in(dir);
  ASSERT_EQ(r.exit_status, 0) << r.console;
  struct rusage usage;
  getrusage(RUSAGE_CHILDREN, &usage);
  long peak_kib = usage.ru_maxrss;  // largest child so far, KiB
  EXPECT_LT(peak_kib, 64 * 1024) << "peak resident size " << peak_kib << " KiB";
}

}  // namespace
