// The progress line: shown and erased on a terminal, absent otherwise, and
// never part of standard output.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/test_support.h"

namespace {

const char* inverse_control =
    "Progress test\n1 4 3 0 0\n3 2\n0 1 2\n0 0 0\n0 1\n1\n1 2 100.0\n1 1\n1\n1 0\n"
    "1.0 5 0 1.0\n0.0 0.05 0.1 1e6\n0\n2\n1 1 1\n2 3 1\n";

// Runs the program in `dir` with standard error on a pseudo-terminal and
// standard output into a file; returns what the terminal received.
std::string run_with_terminal_stderr(const RunFolder& dir, int& status) {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return "openpty failed";
  const char* bin = std::getenv("TOVIK_BINARY");
  std::string binary = bin && *bin ? bin : TOVIK_BINARY;
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.path.c_str()) != 0) _exit(99);
    int out = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out, 1);
    dup2(slave, 2);
    close(master);
    execl(binary.c_str(), binary.c_str(), (char*)nullptr);
    _exit(98);
  }
  close(slave);
  std::string seen;
  char buf[4096];
  for (;;) {
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, (size_t)n);
  }
  close(master);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return seen;
}

TEST(Progress, RewrittenOnATerminalAndErasedAtTheEnd) {
  RunFolder dir;
  dir.write("Tovik.in", inverse_control);
  int status = -1;
  std::string terminal = run_with_terminal_stderr(dir, status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(terminal.find("dataset 1"), std::string::npos) << terminal;
  ASSERT_GE(terminal.size(), 4u);
  EXPECT_EQ(terminal.substr(terminal.size() - 4), "\r\x1b[K") << "the line is erased at the end";

  // Standard output is the same as without a terminal.
  RunFolder plain;
  plain.write("Tovik.in", inverse_control);
  RunResult r = run_tovik_in(plain);
  EXPECT_EQ(dir.read("stdout.txt"), r.console);
  EXPECT_EQ(r.console.find('\r'), std::string::npos);
  EXPECT_EQ(r.console.find("dataset 1 "), std::string::npos);
}

}  // namespace
