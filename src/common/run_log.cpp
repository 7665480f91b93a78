// Console, run log, output files, the folder lock and the stop points.
//
// Output files are written complete or not at all: open_output creates
// "<name>.part" beside the final name, close_output checks that every byte
// reached the file system and then renames it into place. Renaming replaces
// whatever the final name was (a symbolic link included) and never writes
// through it. A FATAL stop or a signal discards the ".part" files still
// open, so a folder never holds a cut result under a final name; a file
// closed without a single byte is removed instead of left empty.
//
// The run log itself is written in place (it must survive a kill): it is
// created afresh (an old Tovik.out, or a link of that name, is removed
// first) and line-buffered, so every complete line is in the file as soon
// as it is written. The console is line-buffered as well.
#include "common/run_log.h"

#include "common/input_screen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "common/number_format.h"
#include "common/progress.h"
#include "common/run_files.h"

static const char lock_name[] = "Tovik.lock";

// The runs in progress in this process, for the signal handler, which has
// no other way to find their part files, locks and run logs. This table is
// the one piece of mutable state the process keeps beside the runs' own
// records: a run enters it when it first opens a file or takes its
// folder's lock, and leaves it at its stop. Lock-free pointers, so the
// handler may read it at any moment.
constexpr int max_watched_runs = 64;
static std::atomic<RunFiles*> watched_runs[max_watched_runs];
static_assert(std::atomic<RunFiles*>::is_always_lock_free,
              "the signal handler reads the run table without a lock");

static void watch_run(RunFiles& files) {
  for (auto& w : watched_runs)
    if (w.load() == &files) return;
  for (auto& w : watched_runs) {
    RunFiles* empty = nullptr;
    if (w.compare_exchange_strong(empty, &files)) return;
  }
  // More runs at once than the table holds: this one is still closed
  // properly at its stop, only a signal would leave its part files behind.
}

static void unwatch_run(RunFiles& files) {
  for (auto& w : watched_runs) {
    RunFiles* mine = &files;
    w.compare_exchange_strong(mine, nullptr);
  }
}

// The run log is closed: no more lines to it, and none from the handler.
static void forget_run_log(RunFiles& files) {
  files.run_log_open = 0;
  files.run_log = nullptr;
  files.run_log_fd = -1;
}

// --- the run's folder and streams -------------------------------------------

int run_folder_fd(const RunFiles& files) { return files.folder_open ? files.folder_fd : AT_FDCWD; }
FILE* console_stream(const RunFiles& files) { return files.console ? files.console : stdout; }
FILE* error_stream(const RunFiles& files) { return files.errors ? files.errors : stderr; }

// --- console and run log ---------------------------------------------------

bool open_run_log(RunFiles& files, const char* name) {
  watch_run(files);
  const int dir = run_folder_fd(files);
  // A fresh file: never truncate or write through an existing name (a link
  // to a file elsewhere, a hard link, a FIFO).
  if (unlinkat(dir, name, 0) != 0 && errno != ENOENT && errno != EISDIR) {
    // Not ours to remove (permissions): creating it below fails the same way.
  }
  int fd = openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  files.run_log = fdopen(fd, "w");
  if (!files.run_log) {
    close(fd);
    return false;
  }
  std::setvbuf(files.run_log, nullptr, _IOLBF, 1 << 12);
  files.run_log_fd = fd;
  files.run_log_open = 1;
  return true;
}

FILE* run_log_file(RunFiles& files) { return files.run_log; }

void console_line(RunFiles& files, const char* text) {
  progress_erase(files);  // a console line never lands behind the progress line
  FILE* console = console_stream(files);
  std::fputs(text, console);
  std::fputc('\n', console);
}

// A run log that cannot be written ends the run: what it would hold is lost.
static void check_run_log(RunFiles& files) {
  if (!files.run_log || !std::ferror(files.run_log)) return;
  int err = errno;
  FILE* log = files.run_log;
  forget_run_log(files);
  std::fclose(log);
  char msg[160];
  std::snprintf(msg, sizeof msg, " FATAL: cannot write the run log Tovik.out (%s)",
                std::strerror(err));
  fatal(fatal_console_then_log, msg);  // the run log is closed: the console alone
}

void log_line(RunFiles& files, const char* text) {
  if (!files.run_log) return;
  std::fputs(text, files.run_log);
  std::fputc('\n', files.run_log);
  check_run_log(files);
}

void log_then_console(RunFiles& files, const char* text) {
  log_line(files, text);
  console_line(files, text);
}

void console_then_log(RunFiles& files, const char* text) {
  console_line(files, text);
  log_line(files, text);
}

void use_line_buffered_console(RunFiles& files) {
  std::setvbuf(console_stream(files), nullptr, _IOLBF, 1 << 12);
}

// --- output files ----------------------------------------------------------

static OpenOutput* find_output(RunFiles& files, FILE** slot) {
  for (auto& o : files.outputs)
    if (o.in_use && o.slot == slot) return &o;
  return nullptr;
}

[[noreturn]] static void output_failure(const char* what, const char* name, int err) {
  char msg[200];
  std::snprintf(msg, sizeof msg, " FATAL: cannot %s the output file %s (%s)", what, name,
                std::strerror(err));
  fatal(fatal_log_then_console, msg);
}

void open_output(RunFiles& files, FILE*& slot, const char* name) {
  close_output(files, slot);
  watch_run(files);
  OpenOutput* o = nullptr;
  for (auto& c : files.outputs)
    if (!c.in_use) {
      o = &c;
      break;
    }
  if (!o) output_failure("create", name, EMFILE);
  const int dir = run_folder_fd(files);
  // A directory in the way would only fail at the rename, after the work.
  struct stat st;
  if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
    output_failure("create", name, EISDIR);
  std::snprintf(o->name, sizeof o->name, "%s", name);
  std::snprintf(o->part_name, sizeof o->part_name, "%s.part", name);
  // A left-over part file (from a killed run) is replaced, never opened
  // through: O_EXCL creates a new file or fails.
  unlinkat(dir, o->part_name, 0);
  int fd = openat(dir, o->part_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) output_failure("create", name, errno);
  slot = fdopen(fd, "w");
  if (!slot) {
    int err = errno;
    close(fd);
    unlinkat(dir, o->part_name, 0);
    output_failure("create", name, err);
  }
  o->slot = &slot;
  o->in_use = 1;
}

// Finishes one open file: returns 0 when it is complete under its final
// name (or, holding nothing, absent), else the error number.
static int finish_output(int dir, OpenOutput& o) {
  FILE* f = *o.slot;
  *o.slot = nullptr;
  int err = 0;
  if (std::fflush(f) != 0 || std::ferror(f)) err = errno ? errno : EIO;
  long size = std::ftell(f);
  if (std::fclose(f) != 0 && err == 0) err = errno ? errno : EIO;
  if (err == 0 && size == 0) {
    // Nothing to show: no empty file under the final name, and no earlier
    // file of that name left looking like this run's.
    unlinkat(dir, o.part_name, 0);
    unlinkat(dir, o.name, 0);
  } else if (err == 0 && renameat(dir, o.part_name, dir, o.name) != 0) {
    err = errno;
  }
  if (err != 0) unlinkat(dir, o.part_name, 0);
  o.in_use = 0;
  return err;
}

static void discard_output(int dir, OpenOutput& o) {
  std::fclose(*o.slot);
  *o.slot = nullptr;
  unlinkat(dir, o.part_name, 0);
  o.in_use = 0;
}

void close_output(RunFiles& files, FILE*& slot) {
  if (!slot) return;
  OpenOutput* o = find_output(files, &slot);
  if (!o) {  // not opened by open_output
    std::fclose(slot);
    slot = nullptr;
    return;
  }
  char name[64];
  std::snprintf(name, sizeof name, "%s", o->name);
  int err = finish_output(run_folder_fd(files), *o);
  if (err != 0) output_failure("write", name, err);
}

void remove_output(RunFiles& files, const char* name) {
  const int dir = run_folder_fd(files);
  unlinkat(dir, name, 0);
  char part[72];
  std::snprintf(part, sizeof part, "%s.part", name);
  unlinkat(dir, part, 0);
}

// --- one run per folder ----------------------------------------------------

// Another run of this process that has claimed the folder `files` names.
// A record lock keeps other processes out, not another thread of the same
// process (its lock on the same file succeeds, and its close would release
// ours), so the runs of one process claim their folders in the run table
// first. Each run publishes its claim before it looks at the others', so
// of two runs that start on one folder at once at least one sees the
// other (both may, and then both stop: never neither).
static bool folder_claimed_by_another_run(RunFiles& files) {
  struct stat st;
  if (fstatat(run_folder_fd(files), ".", &st, 0) != 0) return false;
  files.folder_dev = (unsigned long long)st.st_dev;
  files.folder_ino = (unsigned long long)st.st_ino;
  __atomic_store_n(&files.folder_claimed, 1, __ATOMIC_SEQ_CST);
  for (auto& w : watched_runs) {
    RunFiles* run = w.load();
    if (!run || run == &files || !__atomic_load_n(&run->folder_claimed, __ATOMIC_SEQ_CST)) continue;
    if (run->folder_dev == files.folder_dev && run->folder_ino == files.folder_ino) {
      __atomic_store_n(&files.folder_claimed, 0, __ATOMIC_SEQ_CST);
      return true;
    }
  }
  return false;
}

// An advisory lock on Tovik.lock, held to the end of the process (the
// system releases it however the process ends). A file system without
// locks runs unlocked.
bool lock_run_folder(RunFiles& files, long& other_pid) {
  other_pid = 0;
  watch_run(files);
  if (folder_claimed_by_another_run(files)) {
    other_pid = (long)getpid();
    return false;
  }
  const int dir = run_folder_fd(files);
  for (int attempt = 0; attempt < 10; ++attempt) {
    int fd = openat(dir, lock_name, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return true;
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (fcntl(fd, F_SETLK, &fl) != 0) {
      int err = errno;
      if (err == EACCES || err == EAGAIN) {
        std::memset(&fl, 0, sizeof fl);
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        if (fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK) other_pid = fl.l_pid;
        close(fd);
        return false;
      }
      close(fd);
      return true;
    }
    // The run before may have removed the file between our open and our
    // lock: then the lock is on a name nobody else sees; take the new one.
    struct stat held, now;
    if (fstat(fd, &held) == 0 && fstatat(dir, lock_name, &now, 0) == 0 && held.st_ino == now.st_ino &&
        held.st_dev == now.st_dev) {
      files.lock_fd = fd;
      files.folder_locked = 1;
      return true;
    }
    close(fd);
  }
  return true;
}

// The claim goes last, once the lock file is gone and its descriptor
// closed: a run of this process that claims the folder next finds no lock
// of ours to share.
static void release_run_folder(RunFiles& files) {
  if (files.folder_locked) {
    unlinkat(run_folder_fd(files), lock_name, 0);
    files.folder_locked = 0;
    close(files.lock_fd);
    files.lock_fd = -1;
  }
  __atomic_store_n(&files.folder_claimed, 0, __ATOMIC_SEQ_CST);
}

// --- signals ---------------------------------------------------------------

// Async-signal-safe: part files removed, one stop line in the run log and
// on the console, then the signal's own ending (status 128 + signal).
static void on_stop_signal(int sig) {
  const char* text = sig == SIGINT ? "\n STOP: the run was interrupted (SIGINT); "
                                     "results not yet complete were discarded\n"
                   : sig == SIGHUP ? "\n STOP: the run lost its terminal (SIGHUP); "
                                     "results not yet complete were discarded\n"
                                   : "\n STOP: the run was terminated (SIGTERM); "
                                     "results not yet complete were discarded\n";
  size_t len = std::strlen(text);
  for (auto& w : watched_runs) {
    RunFiles* run = w.load();
    if (!run) continue;
    // Names relative to the run's folder, through the descriptor it holds.
    const int dir = run->folder_open ? run->folder_fd : AT_FDCWD;
    for (auto& o : run->outputs)
      if (o.in_use) unlinkat(dir, o.part_name, 0);
    if (run->folder_locked) unlinkat(dir, lock_name, 0);
    if (run->run_log_open) {
      ssize_t n = write(run->run_log_fd, text, len);
      (void)n;
    }
  }
  ssize_t n = write(1, text, len);
  (void)n;
  std::signal(sig, SIG_DFL);
  raise(sig);
}

void catch_stop_signals() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sigaddset(&sa.sa_mask, SIGTERM);
  sigaddset(&sa.sa_mask, SIGINT);
  sigaddset(&sa.sa_mask, SIGHUP);
  sa.sa_flags = SA_RESETHAND;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  // Past a file-size limit a write then fails (EFBIG) and the run stops
  // with "cannot write the output file", instead of being killed with its
  // part files and lock left behind.
  screen::ignore_file_size_signal();
}

// --- stops -----------------------------------------------------------------

// A normal stop finishes the files still open; a FATAL stop discards them,
// since the step writing them did not end.
void close_all_files(RunFiles& files, bool finish) {
  int first_err = 0;
  char failed_name[64] = "";
  const int dir = run_folder_fd(files);
  for (auto& o : files.outputs) {
    if (!o.in_use) continue;
    if (!finish) {
      discard_output(dir, o);
      continue;
    }
    char name[64];
    std::snprintf(name, sizeof name, "%s", o.name);
    int err = finish_output(dir, o);
    if (err != 0 && first_err == 0) {
      first_err = err;
      std::snprintf(failed_name, sizeof failed_name, "%s", name);
    }
  }
  close_input(files.control);
  close_input(files.protocol);
  close_input(files.mesh_file);
  close_input(files.start_file);
  close_input(files.chargeability);
  if (first_err != 0) output_failure("write", failed_name, first_err);
  if (files.run_log) {
    FILE* log = files.run_log;
    bool bad = std::fflush(log) != 0 || std::ferror(log);
    int err = errno;
    forget_run_log(files);
    bad = (std::fclose(log) != 0) || bad;
    if (bad && finish) {
      char msg[160];
      std::snprintf(msg, sizeof msg, " FATAL: cannot write the run log Tovik.out (%s)",
                    std::strerror(err ? err : EIO));
      fatal(fatal_console_then_log, msg);  // the run log is closed: the console alone
    }
  }
}

// Closes the run at its stop: the files (finished only at a normal stop
// that is not already failing), the folder lock, then the stop text.
static void close_run(RunFiles& files, const char* console_text, int exit_status) {
  bool finish = exit_status == 0 && !files.stopping;
  files.stopping = true;
  progress_erase(files);
  close_all_files(files, finish);
  release_run_folder(files);
  unwatch_run(files);
  console_line(files, console_text);
  std::fflush(console_stream(files));
}

static void write_fatal_message(RunFiles& files, const FatalStop& stop) {
  const char* message = stop.message.c_str();
  switch (stop.echo) {
    case fatal_to_log:
      // The console text of these stops stays as designed (the stop line
      // only); the reason goes to standard error as well, so that a user
      // who reads the console also learns why.
      log_line(files, message);
      progress_erase(files);
      std::fflush(console_stream(files));
      std::fputs(message, error_stream(files));
      std::fputc('\n', error_stream(files));
      break;
    case fatal_log_then_console:
      log_then_console(files, message);
      break;
    case fatal_console_then_log:
      console_then_log(files, message);
      break;
  }
}

int finish_stop(RunFiles& files, const RunStop& first) {
  const RunStop* stop = &first;
  std::optional<FatalStop> again;  // a stop that failed while it closed
  for (;;) {
    try {
      if (auto* f = dynamic_cast<const FatalStop*>(stop)) write_fatal_message(files, *f);
      close_run(files, stop->stop_text.c_str(), stop->exit_status);
      files.stopping = false;  // the stop is complete: nothing of it is left
      return stop->exit_status;
    } catch (const FatalStop& failed) {
      again.emplace(failed);
      stop = &*again;
    }
  }
}

void stop_run(RunFiles& files, const char* console_text, int exit_status) {
  (void)files;  // completed by finish_stop with the run's files
  throw RunStop(exit_status, console_text);
}

void close_unfinished_files(RunFiles& files) {
  for (auto& o : files.outputs)
    if (o.in_use) discard_output(run_folder_fd(files), o);
  if (files.run_log) {
    FILE* log = files.run_log;
    forget_run_log(files);
    std::fclose(log);
  }
  release_run_folder(files);
  unwatch_run(files);
  files.stopping = false;
}

void normal_stop(RunFiles& files) { stop_run(files, " All ok", 0); }

void fatal(FatalEcho echo, const char* message, const char* stop_text) {
  throw FatalStop(echo, message, stop_text);
}

void fatal_record_value(const char* record, int index, const char* what, long long value,
                        const char* rule) {
  Text t;
  text_clear(t);
  text_add(t, " FATAL: ");
  text_add(t, record);
  text_add(t, " ");
  text_int(t, index, 0);
  text_add(t, ": ");
  text_add(t, what);
  text_add(t, " ");
  text_int(t, value, 0);
  text_add(t, " ");
  text_add(t, rule);
  fatal(fatal_log_then_console, t.s);
}
