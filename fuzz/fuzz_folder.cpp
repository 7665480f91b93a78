// libFuzzer harness of a whole run folder, in process.
//
// One fuzz input is split on the separator "@@@" into up to four files:
// Tovik.in, mesh.dat, protocol.dat and start.dat (the start-resistivity
// file, for a control file that names it). Files after the last part are
// absent; a part that reads exactly "<dir>" becomes a directory of that
// name. The program then runs in this process, in a run folder of its own
// (emptied before each input), with standard output on /dev/null.
//
// Every run ends in a stop, which run_tovik completes (files closed, folder
// released, stop text shown) before it returns the exit status; each input
// is a run of its own (run_tovik makes and frees its records), so nothing
// of one input's run is left for the next. The run is judged here:
//   a stop with status 0 ("All ok") or 1 (a FATAL stop)      fine
//   a result file with a NaN or Inf field                    a dishonest number
//   a 0-byte result file                                     an empty result
//   a ".part" file or Tovik.lock left behind                 an unfinished stop
// and each of these is a finding (abort(), so libFuzzer saves the input).
// Crashes and sanitizer reports are libFuzzer's own findings; a run past
// -timeout is reported by libFuzzer as a timeout.
//
// TOVIK_FUZZ_CHECK_RESET=1 checks that runs are independent: each input
// runs, then the input before it, then itself again, and both runs of it
// must write the same files (Tovik.out compared without its timing lines).
// A difference means state of one run reached the next (a variable that
// outlives its run).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/run_log.h"
#include "run/run.h"
#include "run/run_control.h"
#include "support/number_scan.h"

namespace {

const char* const kFiles[] = {"Tovik.in", "mesh.dat", "protocol.dat", "start.dat"};
const char kSeparator[] = "@@@";
const int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

std::string run_dir;
FILE* null_stream = nullptr;
bool check_reset = false;
std::string previous_input;

bool is_input(const std::string& name) {
  for (const char* input : kFiles)
    if (name == input) return true;
  return false;
}

void empty_dir(const std::string& path) {
  DIR* d = opendir(path.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
    std::string p = path + "/" + e->d_name;
    struct stat st;
    if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      empty_dir(p);
      rmdir(p.c_str());
    } else {
      unlink(p.c_str());
    }
  }
  closedir(d);
}

std::string read_file(const std::string& path) {
  std::string s;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
  }
  return s;
}

[[noreturn]] void finding(const std::string& what) {
  std::fprintf(stderr, "\n*** whole-folder run: %s (run folder %s kept)\n", what.c_str(),
               run_dir.c_str());
  std::abort();
}

// Writes the folder of one input and runs the program in it; returns the
// exit status the process would have had.
int run_once(const std::string& all) {
  empty_dir(run_dir);
  size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    size_t at = i == 3 ? std::string::npos : all.find(kSeparator, start);
    std::string part = all.substr(start, at == std::string::npos ? std::string::npos : at - start);
    std::string path = run_dir + "/" + kFiles[i];
    if (part == "<dir>") {
      mkdir(path.c_str(), 0755);
    } else {
      int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || write(fd, part.data(), part.size()) != (ssize_t)part.size()) std::abort();
      close(fd);
    }
    if (at == std::string::npos) break;
    start = at + sizeof kSeparator - 1;
  }

  // The run works in its folder through a descriptor and writes its error
  // text to a sink of its own; it takes the stop signals for itself, and
  // libFuzzer's handlers come back after the run.
  struct sigaction saved[3];
  for (int i = 0; i < 3; ++i) sigaction(kStopSignals[i], nullptr, &saved[i]);
  const int dir = open(run_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) std::abort();
  int status;
  {
    RunPtr run = new_run();
    run->files.folder_fd = dir;
    run->files.folder_open = 1;
    run->files.errors = null_stream;
    status = run_tovik(*run);
  }
  close(dir);
  for (int i = 0; i < 3; ++i) sigaction(kStopSignals[i], &saved[i], nullptr);
  return status;
}

// The files the run left, by name (Tovik.out without its timing lines).
std::map<std::string, std::string> folder_files() {
  std::map<std::string, std::string> out;
  DIR* d = opendir(run_dir.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == ".." || is_input(name)) continue;
    std::string text = read_file(run_dir + "/" + name);
    if (name == "Tovik.out") {
      std::string kept;
      size_t at = 0;
      while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (line.find("time") == std::string::npos) kept += line + "\n";
        at = end + 1;
      }
      text = kept;
    }
    out[name] = text;
  }
  closedir(d);
  return out;
}

void judge(int status) {
  if (status != 0 && status != 1) finding("stop with status " + std::to_string(status));
  for (const auto& [name, text] : folder_files()) {
    if (name == "Tovik.out") continue;
    if (name == "Tovik.lock") finding("Tovik.lock left behind");
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0)
      finding("part file left behind: " + name);
    struct stat st;
    if (stat((run_dir + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (text.empty()) finding("0-byte result file: " + name);
    NumberScan scan = scan_numbers(text);
    if (scan.not_a_number > 0) finding("NaN or Inf in a result file: " + name + " " + scan.first);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A memory file system where there is one: the folder is written and
  // read back at every input.
  const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  char tmpl[256];
  std::snprintf(tmpl, sizeof tmpl, "%s/tovik-fuzz-folder-XXXXXX", base);
  if (!mkdtemp(tmpl)) std::abort();
  run_dir = tmpl;
  // Gone when the fuzzer ends normally; a finding (abort) keeps it.
  std::atexit([] {
    empty_dir(run_dir);
    rmdir(run_dir.c_str());
  });
  null_stream = std::fopen("/dev/null", "w");
  int null_fd = open("/dev/null", O_RDWR);
  if (!null_stream || null_fd < 0) std::abort();
  dup2(null_fd, 0);
  dup2(null_fd, 1);
  close(null_fd);
  check_reset = std::getenv("TOVIK_FUZZ_CHECK_RESET") != nullptr;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  int status = run_once(input);
  judge(status);
  if (check_reset) {
    auto first = folder_files();
    run_once(previous_input);
    int again = run_once(input);
    auto second = folder_files();
    if (again != status) finding("the same input stopped with another status after a reset");
    for (const auto& [name, text] : first) {
      auto it = second.find(name);
      if (it == second.end()) finding("after another input's run the same input did not write " + name);
      if (it->second != text) finding("after another input's run the same input wrote another " + name);
    }
    if (second.size() != first.size()) finding("after another input's run the same input wrote more files");
    previous_input = input;
  }
  empty_dir(run_dir);
  return 0;
}
