// Running the chunks of a batch folder: `chunk` runs one (the unit both
// schedulers call), `run` hands them all to GNU parallel, `slurm` writes a
// job-array script with one task per chunk.
//
// Threads: a chunk's program run uses OMP_NUM_THREADS threads. `run` sets
// it to usable cores / jobs unless it is already set; a Slurm task takes it
// from SLURM_CPUS_PER_TASK. Datasets are independent, so several chunks
// with a few threads each keep the cores busier than one run with all of
// them.
//
// Repeats: `chunk` first removes everything an earlier run of the chunk
// wrote (a run cut short by a requeue leaves files of its last dataset),
// so running a chunk twice gives the same files.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "batch.h"

namespace fs = std::filesystem;

namespace batch {
namespace {

// Files a program run writes into its folder (and the chunk's own records).
bool is_run_output(const std::string& name) {
  static const char* fixed[] = {"Tovik.out", "console.txt", "exit_status", "electrodes.dat",
                                "electrodes.vtk"};
  for (const char* f : fixed)
    if (name == f || name == std::string(f) + ".tmp" || name == std::string(f) + ".part")
      return true;
  // The suffixes come off in this order, so a name ending in ".tmp.part" loses both, while one
  // ending in ".part.tmp" loses just ".tmp". What is left must parse as a result name; the digits
  // and rest it yields are not needed here.
  std::string base = name, digits, rest;
  for (const char* part : {".part", ".tmp"}) {
    size_t k = std::strlen(part);
    if (base.size() > k && base.compare(base.size() - k, k, part) == 0) base.erase(base.size() - k);
  }
  return parse_result_name(base, digits, rest);
}

// Runs `argv` with the given folder as working directory, standard output
// and error into `log` (none: inherited), no standard input. Returns the
// exit status, 128 + signal for a killed program, -1 when it cannot start.
int run_program(const std::vector<std::string>& argv, const std::string& folder,
                const std::string& log) {
  // Everything in the child branch leaves through execvp or _exit. A plain exit or return there
  // would flush output buffers copied from the parent a second time and run the parent's code
  // twice.
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // The folder change comes before the log is opened, so a relative log path would land inside
    // the folder. chunk_command passes a path built on the absolute batch folder.
    if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(127);
    int in = open("/dev/null", O_RDONLY);
    if (in >= 0) dup2(in, 0);
    if (!log.empty()) {
      int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0) _exit(127);
      dup2(out, 1);
      dup2(out, 2);
    }
    // The pointers borrow the strings of argv, which live until execvp replaces the process. argv
    // must hold at least the program name, and the closing null pointer is how execvp finds the
    // end of the list.
    std::vector<char*> a;
    for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    execvp(a[0], a.data());
    // Standard error already points at the log here, so this message becomes the last line of
    // console.txt, which chunk_command then prints. The caller sees status 127 in that case; -1 is
    // left for a failing fork or waitpid.
    std::fprintf(stderr, "tovik-batch: cannot start %s: %s\n", a[0], std::strerror(errno));
    _exit(127);
  }
  int status = 0;
  // A signal handled by this process can interrupt the wait while the child still runs, so EINTR
  // means wait again.
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A program killed by signal 9 gives 137, which keeps it apart from a normal end with status 0.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Walks backwards from the end, so a long console is not scanned from its start. For "a\nb\n\n"
// the end moves 5, 4, 3 and the line found there is "b". Leading and trailing spaces are cut from
// the result; text with nothing but newlines, carriage returns and spaces gives "".
std::string last_nonblank_line(const std::string& text) {
  size_t end = text.size();
  while (end > 0) {
    size_t start = text.rfind('\n', end - 1);
    start = start == std::string::npos ? 0 : start + 1;
    std::string line = text.substr(start, end - start);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
      line.pop_back();
    size_t b = line.find_first_not_of(' ');
    if (b != std::string::npos) return line.substr(b);
    if (start == 0) break;
    // Steps over the newline before this line, so the next round sees the previous line without
    // its terminator. The check for start 0 above keeps this from wrapping around.
    end = start - 1;
  }
  return "";
}

// Searches the PATH folders in order and stops at the first entry this user may execute. An unset
// PATH counts as not found.
bool in_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string p = path;
  size_t start = 0;
  // The comparison includes the end of the string, so a trailing colon still yields its empty
  // entry: "/bin:" gives "/bin", then "", which stands for the current folder.
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    std::string d = p.substr(start, end - start);
    if (d.empty()) d = ".";
    if (access((d + "/" + program).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// Accepts digits only, so signs, spaces and lists such as "4,2" fail. Six digits at most keep the
// value under 1000000, within int. Zero is stored in v but still returns false.
bool positive_int(const std::string& s, int& v) {
  if (s.empty() || s.size() > 6 || s.find_first_not_of("0123456789") != std::string::npos)
    return false;
  v = std::atoi(s.c_str());
  return v > 0;
}

// Makes one literal word for the shell. Nothing is special inside single quotes except the quote
// itself, so each one closes the string, adds an escaped quote and opens it again: it's becomes
// 'it'\''s'.
std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

// Status 2 marks a wrong command line, while the commands return 1 when the work itself fails.
int usage_error(const std::string& cmd, const std::string& what) {
  std::cerr << "tovik-batch " << cmd << ": " << what << " (tovik-batch --help)\n";
  return 2;
}

// The chunk's status file: "0" after All ok. A chunk whose datasets were
// all skipped (as one run skips them) counts as done too.
std::string chunk_status(const std::string& dir, const std::string& name) {
  std::string s, console;
  if (!read_file((fs::path(dir) / name / "exit_status").string(), s)) return "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  if (s == "1" && read_file((fs::path(dir) / name / "console.txt").string(), console) &&
      skipped_every_dataset(console))
    return "0";
  return s;
}

}  // namespace

int chunk_command(const std::vector<std::string>& args) {
  std::vector<std::string> pos;
  int threads = 0;
  for (size_t k = 0; k < args.size(); ++k) {
    if (args[k] == "--threads") {
      if (k + 1 >= args.size() || !positive_int(args[k + 1], threads))
        return usage_error("chunk", "--threads needs a whole number of threads, 1 or more");
      ++k;
    } else {
      pos.push_back(args[k]);
    }
  }
  if (pos.size() != 2) return usage_error("chunk", "needs DIR and a chunk name");
  const std::string dir = absolute_path(pos[0]), name = pos[1];
  Manifest m;
  std::string error;
  if (!read_manifest(dir, m, error)) {
    std::cerr << "tovik-batch chunk: " << error << "\n";
    return 1;
  }
  const ChunkEntry* chunk = nullptr;
  for (const ChunkEntry& c : m.chunks)
    if (c.name == name) chunk = &c;
  if (!chunk) {
    std::cerr << "tovik-batch chunk: " << dir << " has no chunk named " << name << "\n";
    return 1;
  }
  fs::path folder = fs::path(dir) / name;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    std::cerr << "tovik-batch chunk: no folder " << folder.string() << "\n";
    return 1;
  }

  // 1. Clear what an earlier run of this chunk left, unless a run is
  //    still working there (a task started twice).
  if (long pid = run_in_progress(folder)) {
    std::cerr << "tovik-batch chunk: a tovik run (process " << pid << ") is still working in "
              << folder.string() << "; nothing was changed\n";
    return 1;
  }
  for (const fs::directory_entry& e : fs::directory_iterator(folder, ec))
    if (e.is_regular_file() && is_run_output(e.path().filename().string()))
      fs::remove(e.path(), ec);

  // 2. Threads: the caller's count, else the Slurm allocation, else as set.
  if (threads > 0) {
    setenv("OMP_NUM_THREADS", std::to_string(threads).c_str(), 1);
  } else if (!std::getenv("OMP_NUM_THREADS") && std::getenv("SLURM_CPUS_PER_TASK")) {
    setenv("OMP_NUM_THREADS", std::getenv("SLURM_CPUS_PER_TASK"), 1);
  }

  // 3. The program run, its console kept in console.txt.
  std::string console = (folder / "console.txt").string();
  int status = run_program({tovik_path()}, folder.string(), console);
  write_file_replacing((folder / "exit_status").string(), std::to_string(status) + "\n");

  std::string text;
  read_file(console, text);
  if (status == 1 && skipped_every_dataset(text)) {
    std::cout << name << " (" << datasets_text(chunk->first, chunk->last)
              << "): every dataset skipped, as one run skips them (no results to gather)" << std::endl;
    return 0;
  }
  std::string last = status == -1 ? "cannot start " + tovik_path() : last_nonblank_line(text);
  std::cout << name << " (" << datasets_text(chunk->first, chunk->last) << "): " << (last.empty() ? "no output" : last);
  if (status != 0) std::cout << " (exit status " << status << ")";
  std::cout << std::endl;
  return status == 0 ? 0 : 1;
}

// Success is judged by the status files under DIR after GNU parallel has ended, not by parallel's
// own exit status. Returns 0 only when every chunk in the manifest has status "0", including those
// skipped because they finished earlier.
int run_command(const std::vector<std::string>& args) {
  std::vector<std::string> pos, logins, extra;
  int jobs = 0;
  bool all = false;
  for (size_t k = 0; k < args.size(); ++k) {
    const std::string& a = args[k];
    if (a == "-j" || a == "--jobs") {
      if (k + 1 >= args.size() || !positive_int(args[k + 1], jobs))
        return usage_error("run", a + " needs a whole number of jobs, 1 or more");
      ++k;
    } else if (a == "-S" || a == "--sshlogin" || a == "--sshloginfile" || a == "--slf") {
      if (k + 1 >= args.size()) return usage_error("run", a + " needs a value");
      // Option and value are kept as a pair, in the order given, because they are handed on to
      // parallel unchanged.
      logins.push_back(a);
      logins.push_back(args[++k]);
    } else if (a == "--all") {
      all = true;
    } else if (a == "--") {
      // Takes everything after "--" verbatim and stops parsing, so options for parallel are not
      // rejected as unknown here. DIR therefore has to come before "--".
      extra.assign(args.begin() + long(k) + 1, args.end());
      break;
    } else if (!a.empty() && a[0] == '-') {
      return usage_error("run", "unknown option " + a);
    } else {
      pos.push_back(a);
    }
  }
  if (pos.size() != 1) return usage_error("run", "needs one DIR");
  const std::string dir = absolute_path(pos[0]);
  Manifest m;
  std::string error;
  if (!read_manifest(dir, m, error)) {
    std::cerr << "tovik-batch run: " << error << "\n";
    return 1;
  }
  // A program named parallel may be a different one, so the version call must also succeed. An
  // empty folder argument leaves the working directory as it is.
  if (!in_path("parallel") ||
      run_program({"parallel", "--will-cite", "--version"}, "", "/dev/null") != 0) {
    std::cerr << "tovik-batch run: GNU parallel is not installed (Debian: apt-get install "
                 "parallel; the parallel of moreutils is another program); or run the chunks "
                 "with tovik-batch slurm\n";
    return 1;
  }

  // 1. Chunks to run: those not yet ended All ok, or all of them.
  std::vector<std::string> names;
  // With --all, finished chunks are only selected here; each one's old outputs stay until its own
  // `chunk` command clears them.
  for (const ChunkEntry& c : m.chunks)
    if (all || chunk_status(dir, c.name) != "0") names.push_back(c.name);
  if (names.empty()) {
    std::cout << "tovik-batch run: all " << m.chunks.size()
              << " chunks have already ended All ok (--all runs them again); next: "
                 "tovik-batch gather "
              << pos[0] << "\n";
    return 0;
  }

  // 2. Jobs and threads per job.
  int cores = usable_cores();
  // With 16 cores and 5 chunks this gives 5 jobs of 3 threads. With -j 32 on 16 cores the division
  // gives 0, which is raised to 1. names is not empty at this point, so the divisor is above 0 as
  // long as usable_cores returns at least 1.
  if (jobs == 0) jobs = std::min(int(names.size()), cores);
  int threads = std::max(1, cores / jobs);
  const char* env_threads = std::getenv("OMP_NUM_THREADS");
  int env_count = 0;
  // A value that is not a plain positive number, such as the list "4,2", counts as not set, and
  // the computed count is used.
  bool threads_set = env_threads && positive_int(env_threads, env_count);
  std::cout << "tovik-batch run: " << names.size() << " chunk" << (names.size() > 1 ? "s" : "")
            << " of " << dir << ", " << jobs << " at a time, "
            << (threads_set ? std::string(env_threads) + (env_count == 1 ? " thread" : " threads") +
                                  " each (OMP_NUM_THREADS)"
                            : std::to_string(threads) + (threads == 1 ? " thread" : " threads") +
                                  " each (" + std::to_string(cores) + " cores / " +
                                  std::to_string(jobs) + " jobs)")
            << std::endl;

  // 3. GNU parallel: one `tovik-batch chunk` per chunk name.
  std::vector<std::string> argv = {"parallel", "--will-cite", "-q", "-j", std::to_string(jobs),
                                   "--joblog", (fs::path(dir) / "joblog.txt").string()};
  // These must stand before the command, since parallel takes the first word that is not an option
  // as the start of the command to run.
  argv.insert(argv.end(), logins.begin(), logins.end());
  argv.insert(argv.end(), extra.begin(), extra.end());
  // The same program path and the absolute DIR are used on every machine, so both have to exist on
  // the machines of --sshlogin too.
  argv.push_back(self_path());
  argv.push_back("chunk");
  // The count goes on the command line: an environment does not travel to
  // the machines of --sshlogin.
  argv.push_back("--threads");
  argv.push_back(threads_set ? std::string(env_threads) : std::to_string(threads));
  argv.push_back(dir);
  // parallel puts one name from after ":::" in this place, so a job reads like: chunk --threads 3
  // /data/batch chunk001.
  argv.push_back("{}");
  argv.push_back(":::");
  argv.insert(argv.end(), names.begin(), names.end());
  int status = run_program(argv, "", "");
  // Other non-zero statuses go on to the next step, because parallel also ends non-zero when some
  // jobs fail, and the status files tell which ones.
  if (status == -1 || status == 255) {
    std::cerr << "tovik-batch run: GNU parallel could not run the chunks (status " << status
              << ")\n";
    return 1;
  }

  // 4. Which chunks ended All ok.
  std::vector<std::string> failed;
  // Looks at the whole manifest rather than at names, so the totals printed below cover the batch
  // and not just this call.
  for (const ChunkEntry& c : m.chunks)
    if (chunk_status(dir, c.name) != "0") failed.push_back(c.name);
  if (failed.empty()) {
    std::cout << "tovik-batch run: all " << m.chunks.size()
              << " chunks ended All ok; next: tovik-batch gather " << pos[0] << std::endl;
    return 0;
  }
  std::cout << "tovik-batch run: " << failed.size() << " of " << m.chunks.size()
            << " chunks did not end All ok:";
  for (const std::string& n : failed) std::cout << " " << n;
  std::cout << "\n  their console output is in <chunk>/console.txt; tovik-batch gather " << pos[0]
            << " gathers the others and names the failures" << std::endl;
  return 1;
}

namespace {

bool has_control_character(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// `s` with its control characters shown as \n, \r or \xNN, for messages.
std::string printable(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c < 0x20 || c == 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else out += char(c);
  }
  return out;
}

}  // namespace

int slurm_command(const std::vector<std::string>& args) {
  std::vector<std::string> pos, extra;
  std::string write_to;
  int cpus = 0, max_running = 0;
  for (size_t k = 0; k < args.size(); ++k) {
    const std::string& a = args[k];
    if (a == "--cpus-per-task" || a == "-c") {
      if (k + 1 >= args.size() || !positive_int(args[k + 1], cpus))
        return usage_error("slurm", a + " needs a whole number of cores, 1 or more");
      ++k;
    } else if (a == "--max-running") {
      if (k + 1 >= args.size() || !positive_int(args[k + 1], max_running))
        return usage_error("slurm", a + " needs a whole number of tasks, 1 or more");
      ++k;
    } else if (a == "--sbatch") {
      if (k + 1 >= args.size()) return usage_error("slurm", "--sbatch needs an sbatch option");
      // One #SBATCH line each: a line end (or any control character) would
      // put a line of its own, a command, into the job script.
      if (has_control_character(args[k + 1]))
        return usage_error("slurm", "--sbatch \"" + printable(args[k + 1]) +
                                        "\" holds a line end or another control character; "
                                        "give one sbatch option per --sbatch");
      extra.push_back(args[++k]);
    } else if (a == "--write") {
      if (k + 1 >= args.size()) return usage_error("slurm", "--write needs a file name");
      write_to = args[++k];
    } else if (!a.empty() && a[0] == '-') {
      return usage_error("slurm", "unknown option " + a);
    } else {
      pos.push_back(a);
    }
  }
  if (pos.size() != 1) return usage_error("slurm", "needs one DIR");
  const std::string dir = absolute_path(pos[0]);
  // The folder is written into #SBATCH and comment lines of the script.
  if (has_control_character(dir))
    return usage_error("slurm", "the folder name \"" + printable(dir) +
                                    "\" holds a line end or another control character, which "
                                    "a job script cannot hold on one line");
  Manifest m;
  std::string error;
  if (!read_manifest(dir, m, error)) {
    std::cerr << "tovik-batch slurm: " << error << "\n";
    return 1;
  }
  const int n = int(m.chunks.size());
  const int width = int(m.chunks[0].name.size()) - 5;  // digits after "chunk"
  std::string s;
  s += "#!/bin/sh\n";
  s += "# Slurm job array for the " + std::to_string(n) + " chunks of " + dir +
       "\n# (made by tovik-batch split): one array task per chunk. Submit: sbatch <this file>\n"
       "# A task that runs again (requeued after a node failure or preemption, or\n"
       "# submitted again) first clears its chunk's outputs, so it writes the same\n"
       "# files. When every task has ended: tovik-batch gather " +
       dir + " in the run folder.\n";
  s += "#SBATCH --job-name=tovik-batch\n";
  s += "#SBATCH --array=1-" + std::to_string(n) +
       (max_running > 0 ? "%" + std::to_string(max_running) : "") + "\n";
  if (cpus > 0) s += "#SBATCH --cpus-per-task=" + std::to_string(cpus) + "\n";
  s += "#SBATCH --requeue\n";
  s += "#SBATCH --output=" + dir + "/slurm-%A_%a.out\n";
  for (const std::string& e : extra) s += "#SBATCH " + e + "\n";
  s += "set -eu\n";
  s += "# One thread per core of the task's allocation.\n";
  s += "OMP_NUM_THREADS=\"${SLURM_CPUS_PER_TASK:-1}\"\n";
  s += "export OMP_NUM_THREADS\n";
  s += "chunk=$(printf 'chunk%0" + std::to_string(width) + "d' \"$SLURM_ARRAY_TASK_ID\")\n";
  s += "exec " + shell_quote(self_path()) + " chunk " + shell_quote(dir) + " \"$chunk\"\n";
  if (write_to.empty()) {
    std::cout << s;
    return 0;
  }
  std::error_code ec;
  if (fs::exists(write_to, ec)) {
    std::cerr << "tovik-batch slurm: " << write_to << " exists; it is not overwritten\n";
    return 1;
  }
  std::string why;
  if (!write_file_replacing(write_to, s, &why)) {
    std::cerr << "tovik-batch slurm: " << why << "\n";
    return 1;
  }
  fs::permissions(write_to, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add, ec);
  std::cout << "tovik-batch slurm: wrote " << write_to << " (an array of " << n
            << " tasks); submit it with: sbatch " << write_to << "\n";
  return 0;
}

}  // namespace batch
