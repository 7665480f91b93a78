// The program on a busy machine.
//
// Idle OpenMP threads must sleep, not spin: the program asks for the
// passive wait policy itself unless the user chose one, and the OpenMP
// runtime must start with it (it reads the setting when it is loaded, so
// the program restarts itself with it). The runtime's own report of its
// settings (OMP_DISPLAY_ENV=verbose, written when it starts) shows what
// the run really used: a spin count of 0 is the passive policy.
//
// The load test runs the bundled demo (examples/inversion_line) while one
// busy job per core spins, so every core is taken, and compares the
// default thread count (every core) with one thread under that same load.
// It measures wall time around each program run, alternating the two so
// that both see the same load, three rounds, and compares the fastest of
// each (the fastest run is the one least disturbed by everything else on
// the machine: the test itself runs alone, ctest's RUN_SERIAL). Before
// the passive policy and the side-by-side wavenumbers the default took 4
// to 30 times the one-thread time here. Every program run is bounded by
// `timeout`, and the busy jobs end themselves after a fixed time should
// the test die before it stops them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

std::string binary() {
  const char* bin = std::getenv("TOVIK_BINARY");
  return bin && *bin ? bin : TOVIK_BINARY;
}

// What the runtime reported last for `name` in an OMP_DISPLAY_ENV=verbose
// listing ("  GOMP_SPINCOUNT = '0'"), or "" when it never did.
std::string last_setting(const std::string& listing, const std::string& name) {
  std::string value;
  for (const std::string& line : lines_of(listing)) {
    size_t at = line.find(name + " = '");
    if (at == std::string::npos) continue;
    size_t from = at + name.size() + 4;
    value = line.substr(from, line.find('\'', from) - from);
  }
  return value;
}

TEST(WaitPolicy, PassiveUnlessTheUserChoseOne) {
  RunFolder folder;  // empty: the run stops at once, the runtime has reported by then
  const std::string run = "cd '" + folder.path + "' && env -u OMP_WAIT_POLICY OMP_DISPLAY_ENV=verbose ";
  std::string listing = run_command(run + "'" + binary() + "' < /dev/null 2>&1 >/dev/null");
  EXPECT_EQ(last_setting(listing, "OMP_WAIT_POLICY"), "PASSIVE") << listing;
  EXPECT_EQ(last_setting(listing, "GOMP_SPINCOUNT"), "0") << listing;

  listing = run_command(run + "OMP_WAIT_POLICY=active '" + binary() + "' < /dev/null 2>&1 >/dev/null");
  EXPECT_EQ(last_setting(listing, "OMP_WAIT_POLICY"), "ACTIVE") << listing;
  EXPECT_NE(last_setting(listing, "GOMP_SPINCOUNT"), "0") << listing;
}

// One spinning child process per core; they are killed at the end of the
// scope and end themselves after `seconds` in any case.
struct BusyJobs {
  std::vector<pid_t> pids;
  BusyJobs(int count, unsigned seconds) {
    for (int i = 0; i < count; ++i) {
      pid_t pid = fork();
      if (pid == 0) {
        alarm(seconds);
        volatile unsigned long spin = 0;
        for (;;) spin = spin + 1;
      }
      if (pid > 0) pids.push_back(pid);
    }
  }
  ~BusyJobs() {
    for (pid_t pid : pids) kill(pid, SIGKILL);
    for (pid_t pid : pids) waitpid(pid, nullptr, 0);
  }
};

// Seconds of one run of the demo in `folder`; `threads` "" for the default.
double timed_demo(const RunFolder& folder, const std::string& threads) {
  const std::string env = threads.empty() ? "env -u OMP_NUM_THREADS -u OMP_WAIT_POLICY "
                                          : "env -u OMP_WAIT_POLICY OMP_NUM_THREADS=" + threads + " ";
  const std::string cmd = "cd '" + folder.path + "' && " + env + "timeout 300 '" + binary() +
                          "' < /dev/null > /dev/null 2>&1";
  auto t0 = std::chrono::steady_clock::now();
  int status = -1;
  run_command(cmd, &status);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(status, 0) << "demo with threads '" << threads << "'";
  return seconds;
}

TEST(UnderLoad, DefaultThreadsTakeAtMostOneAndAHalfTimesOneThread) {
  const std::string example = std::string(TOVIK_TEST_DATA) + "/../../examples/inversion_line/";
  RunFolder one, all;
  for (const RunFolder* f : {&one, &all}) {
    f->copy_in(example + "Tovik.in", "Tovik.in");
    f->copy_in(example + "protocol.dat", "protocol.dat");
  }
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  BusyJobs busy((int)std::max(1L, cores), 600);
  std::vector<double> one_thread, default_threads;
  for (int round = 0; round < 3; ++round) {
    one_thread.push_back(timed_demo(one, "1"));
    default_threads.push_back(timed_demo(all, ""));
  }
  const double t1 = *std::min_element(one_thread.begin(), one_thread.end());
  const double td = *std::min_element(default_threads.begin(), default_threads.end());
  std::printf("busy jobs %ld, one thread %.2f s, default %.2f s, ratio %.2f\n", cores, t1, td, td / t1);
  EXPECT_LE(td, 1.5 * t1) << "one thread " << t1 << " s, default " << td << " s with " << cores
                          << " busy jobs";
  // Same bytes whatever the thread count, under load too.
  EXPECT_TRUE(one.read("f001_res.dat") == all.read("f001_res.dat"));
}

}  // namespace
