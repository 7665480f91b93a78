// Runs of different folders in one process: one after the other, then
// side by side on two threads, each must write exactly the files it
// writes alone (the program run in a process of its own).
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "hostile/hostile_cases.h"
#include "support/test_support.h"
#include "tovik/tovik.h"

namespace {

std::string example(const std::string& name) { return std::string(TOVIK_EXAMPLES) + "/" + name; }

void copy_example(const std::string& name, const RunFolder& to) {
  for (const char* f : {"Tovik.in", "protocol.dat", "mesh.dat", "chargeability.dat"}) {
    const std::string from = example(name) + "/" + f;
    if (FILE* probe = std::fopen(from.c_str(), "r")) {
      std::fclose(probe);
      to.copy_in(from, f);
    }
  }
}

// Every file of a folder; the run log without its clock readings.
std::map<std::string, std::string> folder_files(const RunFolder& folder) {
  std::map<std::string, std::string> files;
  DIR* d = opendir(folder.path.c_str());
  while (dirent* e = d ? readdir(d) : nullptr) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string text = folder.read(name);
    if (name == "Tovik.out") {
      std::string kept;
      for (const std::string& line : lines_of(text))
        if (line.find("time") == std::string::npos && line.find("seconds") == std::string::npos)
          kept += line + "\n";
      text = kept;
    }
    files[name] = text;
  }
  if (d) closedir(d);
  return files;
}

void expect_same_files(const RunFolder& got, const RunFolder& alone) {
  const auto expected = folder_files(alone), written = folder_files(got);
  EXPECT_EQ(written.size(), expected.size());
  for (const auto& [name, text] : expected) {
    auto it = written.find(name);
    if (it == written.end()) {
      ADD_FAILURE() << name << " missing";
      continue;
    }
    EXPECT_TRUE(it->second == text) << name << " differs";
  }
}

TEST(RunsInOneProcess, OneAfterTheOtherThenSideBySideWriteWhatEachWritesAlone) {
  // An inversion with a sensitivity map and a forward run with singularity
  // removal: different meshes, modes and outputs.
  const char* names[2] = {"inversion_line", "triangle_borehole"};
  RunFolder alone[2];
  for (int i = 0; i < 2; ++i) {
    copy_example(names[i], alone[i]);
    ASSERT_EQ(run_tovik_in(alone[i]).exit_status, 0) << names[i];
  }
  // One after the other.
  RunFolder in_turn[2];
  for (int i = 0; i < 2; ++i) {
    copy_example(names[i], in_turn[i]);
    EXPECT_EQ(tovik::run_folder(in_turn[i].path, 1).exit_status, 0) << names[i];
    expect_same_files(in_turn[i], alone[i]);
  }
  // Side by side.
  RunFolder beside[2];
  int status[2] = {-1, -1};
  for (int i = 0; i < 2; ++i) copy_example(names[i], beside[i]);
  std::thread other([&] { status[1] = tovik::run_folder(beside[1].path, 1).exit_status; });
  status[0] = tovik::run_folder(beside[0].path, 1).exit_status;
  other.join();
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(status[i], 0);
    expect_same_files(beside[i], alone[i]);
  }
}

// A run of the core on its own thread, and whether it is inside the core
// now: Tovik.lock is in its folder from the run's start to its stop.
class BackgroundRun {
 public:
  explicit BackgroundRun(const RunFolder& folder) : folder_(folder) {
    thread_ = std::thread([this] {
      status = tovik::run_folder(folder_.path, 1).exit_status;
      done_ = true;
    });
  }
  ~BackgroundRun() { join(); }
  // Waits (at most a minute) until the run has taken its folder.
  void wait_until_inside() const {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!inside() && !done_ && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  bool inside() const { return folder_.exists("Tovik.lock") && !done_; }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  int status = -1;

 private:
  const RunFolder& folder_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// Two calls inside the core at once: a short forward run starts after a
// long inversion has taken its folder's lock and ends before the inversion
// has released it. Calls that took turns could not do that: the short run
// would wait for the long one to end. Both still write what they write
// alone.
TEST(RunsInOneProcess, ACallRunsWhileAnotherIsInsideTheCore) {
  RunFolder long_alone, short_alone, long_run, short_run;
  copy_example("inversion_line", long_alone);
  copy_example("inversion_line", long_run);
  for (const RunFolder* f : {&short_alone, &short_run}) {
    f->write("Tovik.in", hostile::grid_control());
    f->write("protocol.dat", hostile::grid_protocol());
  }
  ASSERT_EQ(run_tovik_in(long_alone).exit_status, 0);
  ASSERT_EQ(run_tovik_in(short_alone).exit_status, 0);

  BackgroundRun inversion(long_run);
  inversion.wait_until_inside();
  const bool long_was_inside = inversion.inside();
  const int short_status = tovik::run_folder(short_run.path, 1).exit_status;
  const bool long_still_inside = inversion.inside();
  inversion.join();

  EXPECT_TRUE(long_was_inside) << "the inversion never showed its lock";
  EXPECT_TRUE(long_still_inside) << "the forward run waited for the inversion to end";
  EXPECT_EQ(short_status, 0);
  EXPECT_EQ(inversion.status, 0);
  EXPECT_FALSE(long_run.exists("Tovik.lock"));
  expect_same_files(short_run, short_alone);
  expect_same_files(long_run, long_alone);
}

// A second call on a folder whose run is in progress is refused as a
// second process is, and its refusal leaves the first run's lock in place:
// a process started after it is refused too, and the first run writes
// what it writes alone.
TEST(RunsInOneProcess, ASecondCallOnTheSameFolderIsRefused) {
  RunFolder alone, folder;
  copy_example("inversion_line", alone);
  copy_example("inversion_line", folder);
  ASSERT_EQ(run_tovik_in(alone).exit_status, 0);

  BackgroundRun first(folder);
  first.wait_until_inside();
  const tovik::RunResult second = tovik::run_folder(folder.path, 1);
  const RunResult other_process = run_tovik_in(folder);
  const bool first_still_inside = first.inside();
  first.join();

  EXPECT_TRUE(first_still_inside) << "the inversion ended before the second call was made";
  EXPECT_EQ(second.exit_status, 1);
  EXPECT_EQ(second.console, " FATAL: another Tovik run (process " + std::to_string(getpid()) +
                                ") is working in this folder\n"
                                " FATAL: wait for it to end, or run this one in a folder of its own\n"
                                " FATAL error\n");
  EXPECT_EQ(other_process.exit_status, 1);
  EXPECT_NE(other_process.console.find(" FATAL: another Tovik run (process " +
                                       std::to_string(getpid()) + ")"),
            std::string::npos)
      << other_process.console;
  EXPECT_EQ(first.status, 0);
  expect_same_files(folder, alone);
}

}  // namespace
