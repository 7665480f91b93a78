// The input screening every program shares: what it refuses (and that it
// refuses at once, without blocking or reading), the values it lets
// through, and the complete-or-absent write.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include "common/input_screen.h"
#include "support/test_support.h"

namespace {

TEST(InputScreen, RefusesWhatHasNoEndOrIsTooLarge) {
  RunFolder dir;
  dir.write("ok.txt", "1 2 3\n");
  ASSERT_EQ(mkfifo((dir.path + "/fifo").c_str(), 0600), 0);
  // 3 GB that take no room: the size alone refuses it.
  dir.write("sparse", "");
  ASSERT_EQ(truncate((dir.path + "/sparse").c_str(), 3LL << 30), 0);
  dir.write("nul.txt", std::string("line one\nline two\n") + std::string(4096, '\0'));
  dir.write("nul_bin", std::string("ab\0cd", 5));
  const struct {
    const char* label;
    std::string path;
    bool text;
    std::string reason;  // "" = read
  } cases[] = {
      {"regular text file", dir.path + "/ok.txt", true, ""},
      {"missing file names the cause", dir.path + "/none.txt", true,
       "cannot open " + dir.path + "/none.txt: No such file or directory"},
      {"FIFO without a writer", dir.path + "/fifo", true, "is not a regular file"},
      {"endless device", "/dev/zero", false, "is not a regular file"},
      {"folder", dir.path, false, "is not a regular file"},
      {"sparse file of 3 GB", dir.path + "/sparse", false, "holds 3221225472 bytes"},
      {"text followed by zeros", dir.path + "/nul.txt", true, "holds a NUL byte on line 3"},
      {"NUL byte allowed when not text", dir.path + "/nul_bin", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string out, why;
    auto start = std::chrono::steady_clock::now();
    bool ok = screen::read_file(c.path, screen::max_text_bytes, c.text, out, why);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 5.0);  // refused at once, never read through
    if (c.reason.empty()) {
      EXPECT_TRUE(ok) << why;
    } else {
      EXPECT_FALSE(ok);
      EXPECT_NE(why.find(c.path), std::string::npos) << why;  // the sentence names the file
      EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }
  }
}

TEST(InputScreen, ValuesFromFilesAreFiniteAndInRange) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(screen::finite_within(5.0, 0, 10));
  EXPECT_TRUE(screen::finite_within(10.0, 0, 10));
  EXPECT_FALSE(screen::finite_within(nan, -inf, inf));
  EXPECT_FALSE(screen::finite_within(inf, -inf, inf));
  EXPECT_FALSE(screen::finite_within(1e308, 0, 1e6));
  const struct {
    double v;
    bool ok;
    int expected;
  } labels[] = {{7.0, true, 7},   {0.0, true, 0},      {200.0, true, 200}, {7.5, false, 0},
                {-1.0, false, 0}, {1e308, false, 0},   {-1e308, false, 0}, {nan, false, 0},
                {inf, false, 0},  {2147483648.0, false, 0}};
  for (const auto& c : labels) {
    int out = -99;
    EXPECT_EQ(screen::whole_within(c.v, 0, 200, out), c.ok) << c.v;
    if (c.ok) {
      EXPECT_EQ(out, c.expected);
    }
  }
}

bool is_link(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

TEST(InputScreen, AtomicWriteReplacesALinkAndNeverWritesThroughIt) {
  RunFolder dir;
  dir.write("victim", "keep me\n");
  ASSERT_EQ(symlink((dir.path + "/victim").c_str(), (dir.path + "/out.svg").c_str()), 0);
  std::string why;
  ASSERT_TRUE(screen::write_file_atomically(dir.path + "/out.svg", "new picture\n", why)) << why;
  EXPECT_FALSE(is_link(dir.path + "/out.svg"));
  EXPECT_EQ(dir.read("out.svg"), "new picture\n");
  EXPECT_EQ(dir.read("victim"), "keep me\n");
  // Only the two names are left: no temporary file.
  EXPECT_EQ(run_command("ls -A '" + dir.path + "' | wc -l"), "2\n");
}

// Past a file-size limit (ulimit -f), with the signal ignored as every
// program does: the write fails, the earlier file stands, the cause is named.
TEST(InputScreen, AtomicWritePastAFileSizeLimitKeepsTheOldFile) {
  RunFolder dir;
  dir.write("old.svg", "the earlier good picture\n");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    screen::ignore_file_size_signal();
    struct rlimit lim = {1024, 1024};
    setrlimit(RLIMIT_FSIZE, &lim);
    std::string why;
    bool ok = screen::write_file_atomically(dir.path + "/old.svg", std::string(5000, 'x'), why);
    _exit(!ok && why == "cannot write " + dir.path + "/old.svg: File too large" ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(dir.read("old.svg"), "the earlier good picture\n");
  EXPECT_EQ(run_command("ls -A '" + dir.path + "' | wc -l"), "1\n");
}

}  // namespace
