// libFuzzer harness of a whole run folder.
//
// One fuzz input is split on the separator "@@@" into up to four files:
// Tovik.in, mesh.dat, protocol.dat and start.dat (the start-resistivity
// file, for a control file that names it). Files after the last part are
// absent; a part that reads exactly "<dir>" becomes a directory of that
// name. The program then runs in a forked child, in a fresh temporary
// folder, with standard input and output on /dev/null.
//
// Every run of the program ends the process (each stop calls exit), hence
// the child. Its fate is judged by the parent:
//   exit status 0 ("All ok") or 1 (a FATAL stop)    fine
//   any other status, death by a signal              a crash: abort()
//   still running after the time limit               a hang:  abort()
//   a result file with a NaN or Inf field            a dishonest number: abort()
// abort() in the parent makes libFuzzer save the input.
//
// Coverage: the child's coverage counters are copied through a shared
// mapping when it exits, and the parent takes them over, so libFuzzer
// still sees which code each input reached.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/state.h"
#include "mesh/mesh.h"
#include "run/run_control.h"
#include "support/number_scan.h"

extern "C" void __sanitizer_set_death_callback(void (*callback)(void));

// Inline 8-bit coverage counters of the binary (one module, linked
// statically); coverage_counters.cpp.
uint8_t* coverage_counters_begin();
size_t coverage_counters_size();

namespace {

const char* const kFiles[] = {"Tovik.in", "mesh.dat", "protocol.dat", "start.dat"};
const char kSeparator[] = "@@@";
const int kTimeLimitSeconds = 20;

std::string base_dir;
uint8_t* shared_counters = nullptr;  // counters of the last child, and a ready flag
size_t num_counters = 0;
int run_count = 0;

void child_exits(int status, void*) {
  if (shared_counters) {
    std::memcpy(shared_counters + 1, coverage_counters_begin(), num_counters);
    shared_counters[0] = 1;
  }
  std::fflush(nullptr);
  _exit(status);
}

// A sanitizer finding in the child: a status the parent cannot mistake
// for a FATAL stop.
void child_died() { _exit(86); }

void remove_tree(const std::string& path) {
  DIR* d = opendir(path.c_str());
  if (d) {
    while (dirent* e = readdir(d)) {
      if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
      std::string p = path + "/" + e->d_name;
      struct stat st;
      if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) remove_tree(p);
      else unlink(p.c_str());
    }
    closedir(d);
  }
  rmdir(path.c_str());
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool is_output(const std::string& name) {
  for (const char* input : kFiles)
    if (name == input) return false;
  return name != "Tovik.out";
}

[[noreturn]] void finding(const char* what, const std::string& dir) {
  std::fprintf(stderr, "\n*** whole-folder run: %s (run folder %s kept)\n", what, dir.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The program's working storage is reserved once here, zero-filled, and
  // every child starts from this untouched copy.
  create_program_state();
  char tmpl[] = "/tmp/tovik-fuzz-folder-XXXXXX";
  if (!mkdtemp(tmpl)) std::abort();
  base_dir = tmpl;
  num_counters = coverage_counters_size();
  void* m = mmap(nullptr, num_counters + 1, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                 -1, 0);
  if (m == MAP_FAILED) std::abort();
  shared_counters = static_cast<uint8_t*>(m);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Split the input into the files of the folder.
  std::string all(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> parts;
  size_t start = 0;
  while (parts.size() < 4) {
    size_t at = all.find(kSeparator, start);
    if (at == std::string::npos || parts.size() == 3) {
      parts.push_back(all.substr(start));
      break;
    }
    parts.push_back(all.substr(start, at - start));
    start = at + sizeof kSeparator - 1;
  }

  std::string dir = base_dir + "/run" + std::to_string(++run_count);
  if (mkdir(dir.c_str(), 0755) != 0) std::abort();
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string path = dir + "/" + kFiles[i];
    if (parts[i] == "<dir>") {
      mkdir(path.c_str(), 0755);
      continue;
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(parts[i].data(), 1, parts[i].size(), f);
    std::fclose(f);
  }

  shared_counters[0] = 0;
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    // The child: plain signal handling (not libFuzzer's), its own ending.
    for (int s : {SIGSEGV, SIGBUS, SIGABRT, SIGILL, SIGFPE, SIGALRM, SIGTERM, SIGINT})
      signal(s, SIG_DFL);
    __sanitizer_set_death_callback(child_died);
    if (chdir(dir.c_str()) != 0) _exit(97);
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    on_exit(child_exits, nullptr);
    alarm(kTimeLimitSeconds);
    run_tovik();
    std::exit(0);
  }
  int status = 0;
  // libFuzzer's own timer interrupts the wait now and then.
  pid_t waited;
  do waited = waitpid(pid, &status, 0);
  while (waited < 0 && errno == EINTR);
  if (waited != pid) std::abort();
  if (WIFSIGNALED(status)) {
    char what[64];
    std::snprintf(what, sizeof what, "%s (signal %d)",
                  WTERMSIG(status) == SIGALRM ? "hang, time limit reached" : "crash",
                  WTERMSIG(status));
    finding(what, dir);
  }
  int code = WEXITSTATUS(status);
  if (code != 0 && code != 1) {
    char what[64];
    std::snprintf(what, sizeof what, "exit status %d%s", code,
                  code == 86 ? " (sanitizer finding)" : "");
    finding(what, dir);
  }
  if (shared_counters[0]) std::memcpy(coverage_counters_begin(), shared_counters + 1, num_counters);

  // Result files must hold numbers, not NaN or Inf.
  if (DIR* d = opendir(dir.c_str())) {
    std::string bad;
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == ".." || !is_output(name)) continue;
      struct stat st;
      std::string path = dir + "/" + name;
      if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      NumberScan scan = scan_numbers(read_file(path));
      if (scan.not_a_number > 0 && bad.empty()) bad = name + " " + scan.first;
    }
    closedir(d);
    if (!bad.empty() && !std::getenv("TOVIK_FUZZ_ALLOW_NAN"))
      finding(("NaN or Inf in a result file: " + bad).c_str(), dir);
  }
  remove_tree(dir);
  return 0;
}
