// Faults from outside the inputs: a full file system, a file size limit,
// links in place of output names, kills, a second run in the same folder,
// files of an earlier run. After each, every result file is complete or
// absent, no part file is left, and the run never ends " All ok" with a bad
// file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "hostile_cases.h"

using namespace hostile;

namespace {

std::string binary() {
  const char* bin = std::getenv("TOVIK_BINARY");
  return bin && *bin ? bin : TOVIK_BINARY;
}

std::string example_file(const std::string& name, const std::string& file) {
  return std::string(TOVIK_TEST_DATA) + "/../../examples/" + name + "/" + file;
}

void copy_example(const RunFolder& dir, const std::string& name) {
  for (const char* f : {"Tovik.in", "protocol.dat", "mesh.dat"}) {
    std::ifstream probe(example_file(name, f));
    if (probe) dir.copy_in(example_file(name, f), f);
  }
}

// Names in a folder, without "." and "..".
std::set<std::string> names_in(const std::string& path) {
  std::set<std::string> names;
  std::string out = run_command("ls -A '" + path + "'");
  for (const std::string& n : lines_of(out))
    if (!n.empty()) names.insert(n);
  return names;
}

// No ".part" file and no lock file left after a run has ended.
void expect_no_leftovers(const std::string& path) {
  for (const std::string& n : names_in(path)) {
    EXPECT_EQ(n.find(".part"), std::string::npos) << n;
    EXPECT_NE(n, "Tovik.lock");
  }
}

// The triangle-mesh forward folder, changed by the shell command `change`
// run inside it, then run by the program: its console, the exit status in
// *status (when given).
std::string run_changed_triangle_folder(const RunFolder& dir, const std::string& change,
                                        int* status = nullptr) {
  write_files(dir, {{"Tovik.in", tri_control()}, {"mesh.dat", tri_mesh()}, {"start.dat", tri_start()},
                    {"protocol.dat", grid_protocol()}});
  EXPECT_EQ(system(("cd '" + dir.path + "' && " + change).c_str()), 0) << change;
  return run_command("cd '" + dir.path + "' && timeout 20 '" + binary() + "' < /dev/null 2>&1",
                     status);
}

int count_lines(const std::string& text) {
  int n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

bool is_symlink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Runs whose files do not fit: the run stops with a FATAL message naming
// the file, and no result stands cut under its name.
TEST(Faults, WriteErrorsStopTheRunAndLeaveNoCutFile) {
  const struct {
    const char* label;
    const char* limit;    // shell prefix that makes writes fail (sh: 512-byte blocks)
    bool in_mount;        // run inside a 48 KiB tmpfs
    bool inverse;         // the small inversion, else the forward example
    const char* message;  // expected on the console (and in the log when it can be written)
    std::vector<std::string> absent;
  } cases[] = {
      // forward_model.dat (64 KB) is the first file that does not fit.
      {"full file system", "", true, false, " FATAL: cannot write the output file forward_model.dat",
       {"forward_model.dat", "forward_model.vtk", "Tovik_forward.dat"}},
      // 2 KiB per file: the run log and the electrode tables fit.
      {"file size limit", "ulimit -f 4; ", false, false,
       " FATAL: cannot write the output file forward_model.dat",
       {"forward_model.dat", "forward_model.vtk", "Tovik_forward.dat"}},
      // 1 KiB: the inversion's log outgrows it during the first iteration.
      {"run log cut", "ulimit -f 2; ", false, true,
       " FATAL: cannot write the run log Tovik.out", {"f001_res.dat", "f001_res.vtk", "f001_err.dat"}},
  };
  const bool root = geteuid() == 0;
  // The program meets a file-size limit with SIGXFSZ at its default (which
  // kills a process that does not ignore it), as from a user's shell.
  std::signal(SIGXFSZ, SIG_DFL);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.in_mount && !root) continue;  // mounting needs root; the other cases still run
    RunFolder dir;
    std::string where = dir.path;
    if (c.in_mount) {
      where = dir.path + "/small";
      ASSERT_EQ(system(("mkdir '" + where + "' && mount -t tmpfs -o size=48k tmpfs '" + where +
                        "'").c_str()),
                0);
    }
    if (c.inverse) {
      std::ofstream(where + "/Tovik.in") << grid_inverse_control();
      std::ofstream(where + "/protocol.dat") << inverse_dataset();
    } else {
      for (const char* f : {"Tovik.in", "protocol.dat"})
        EXPECT_EQ(system(("cp '" + example_file("forward_line", f) + "' '" + where + "/'").c_str()), 0);
    }
    int status = 0;
    std::string console = run_command("cd '" + where + "' && (" + c.limit + "'" + binary() +
                                          "' < /dev/null 2>&1)",
                                      &status);
    std::set<std::string> names = names_in(where);
    std::string log;
    {
      std::ifstream in(where + "/Tovik.out");
      log.assign(std::istreambuf_iterator<char>(in), {});
    }
    if (c.in_mount) {
      EXPECT_EQ(system(("umount '" + where + "'").c_str()), 0);
    }
    EXPECT_EQ(status, 1) << console;
    EXPECT_EQ(last_line(console), " FATAL error") << console;
    EXPECT_NE(console.find(c.message), std::string::npos) << console;
    for (const std::string& f : c.absent) EXPECT_EQ(names.count(f), 0u) << f;
    for (const std::string& n : names) EXPECT_EQ(n.find(".part"), std::string::npos) << n;
    EXPECT_EQ(names.count("Tovik.lock"), 0u);
    if (!c.inverse) {
      EXPECT_NE(log.find(c.message), std::string::npos) << log;
      EXPECT_EQ(count_lines(log), count_lines(log.substr(0, log.rfind('\n') + 1)));
    }
  }
}

// Output names that are links: the link is replaced by the result, its
// target is never written, a dangling link creates nothing elsewhere.
TEST(Faults, OutputLinksAreReplacedNeverFollowed) {
  RunFolder dir, outside;
  write_files(dir, {{"Tovik.in", grid_control()}, {"protocol.dat", grid_protocol()}});
  outside.write("target.dat", "keep\n");
  for (const char* name : {"Tovik_forward.dat", "electrodes.dat"})
    ASSERT_EQ(symlink((outside.path + "/target.dat").c_str(), (dir.path + "/" + name).c_str()), 0);
  ASSERT_EQ(symlink((outside.path + "/dangling.vtk").c_str(), (dir.path + "/forward_model.vtk").c_str()), 0);
  ASSERT_EQ(symlink("/dev/full", (dir.path + "/Tovik.out").c_str()), 0);
  RunResult r = run_tovik_in(dir);
  EXPECT_EQ(r.exit_status, 0) << r.console;
  EXPECT_EQ(last_line(r.console), " All ok");
  EXPECT_EQ(outside.read("target.dat"), "keep\n");
  EXPECT_FALSE(outside.exists("dangling.vtk"));
  for (const char* name : {"Tovik_forward.dat", "electrodes.dat", "forward_model.vtk", "Tovik.out"})
    EXPECT_FALSE(is_symlink(dir.path + "/" + name)) << name;
  EXPECT_EQ(count_lines(dir.read("Tovik_forward.dat")), 1 + 2);
  // (A link left in place would read as endless zeros from /dev/full.)
  if (!is_symlink(dir.path + "/Tovik.out")) {
    EXPECT_NE(dir.read("Tovik.out").find(" F o r w a r d"), std::string::npos);
  }
  expect_no_leftovers(dir.path);
}

// Kills during an inversion: the run log keeps everything up to the kill
// and a stop line, the process ends with the signal, no result is left cut.
// A second run started meanwhile in the same folder stops at once without
// touching the first one's files.
TEST(Faults, KillsAndASecondRunLoseNothing) {
  const struct {
    const char* signal_name;
    int signal_number;
    const char* stop_line;
  } cases[] = {
      {"TERM", 15, " STOP: the run was terminated (SIGTERM)"},
      {"INT", 2, " STOP: the run was interrupted (SIGINT)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signal_name);
    RunFolder dir;
    copy_example(dir, "inversion_line");
    // Files of an earlier run under the names of this run's dataset.
    dir.write("f001.007_res.dat", "old\n");
    dir.write("f001_res.dat", "old\n");
    // The first run in the background; the second once the first has
    // written its first iteration; then the signal.
    std::string script = "cd '" + dir.path + "' && (OMP_NUM_THREADS=1 '" + binary() +
                         "' < /dev/null > first.txt 2>&1 & pid=$!; "
                         "for i in $(seq 400); do [ -e f001.001_res.dat ] && break; sleep 0.05; done; "
                         "'" + binary() + "' < /dev/null > second.txt 2>&1; echo $? > second.status; "
                         "kill -" + c.signal_name + " $pid; wait $pid; echo $? > first.status)";
    ASSERT_EQ(system(script.c_str()), 0);
    EXPECT_EQ(dir.read("second.status"), "1\n");
    std::string second = dir.read("second.txt");
    EXPECT_NE(second.find(" FATAL: another Tovik run (process "), std::string::npos) << second;
    EXPECT_EQ(last_line(second), " FATAL error");
    EXPECT_EQ(dir.read("first.status"), std::to_string(128 + c.signal_number) + "\n");
    std::string log = dir.read("Tovik.out");
    EXPECT_NE(log.find(" Processing dataset   1"), std::string::npos) << log;
    EXPECT_EQ(log.find("another Tovik run"), std::string::npos) << log;
    EXPECT_EQ(last_line(log).rfind(c.stop_line, 0), 0u) << log;
    EXPECT_EQ(last_line(dir.read("first.txt")).rfind(c.stop_line, 0), 0u);
    // The earlier run's files of dataset 1 are gone; what stands is complete.
    EXPECT_FALSE(dir.exists("f001.007_res.dat"));
    EXPECT_NE(dir.read("f001_res.dat"), "old\n");
    EXPECT_EQ(count_lines(dir.read("electrodes.dat")), 32);
    // Every per-iteration model that stands is whole: one line per element.
    for (const std::string& n : names_in(dir.path)) {
      if (n.rfind("f001.", 0) == 0) {
        EXPECT_EQ(count_lines(dir.read(n)), 1056) << n;
      }
    }
    expect_no_leftovers(dir.path);
  }
}

// Inputs that are no regular file: a device without end, a FIFO nobody
// writes, a directory. Each stops at once, naming the file; before, a
// device spun forever and a FIFO blocked before the banner.
TEST(Faults, InputsThatAreNoRegularFileStopAtOnce) {
  const struct {
    const char* label;
    const char* name;   // the input replaced
    const char* make;   // shell command creating it in the folder
  } cases[] = {
      {"control file is /dev/zero", "Tovik.in", "ln -s /dev/zero Tovik.in"},
      {"measurements are /dev/zero", "protocol.dat", "ln -s /dev/zero protocol.dat"},
      {"mesh is /dev/zero", "mesh.dat", "ln -s /dev/zero mesh.dat"},
      {"start file is a FIFO", "start.dat", "mkfifo start.dat"},
      {"measurements are a FIFO", "protocol.dat", "mkfifo protocol.dat"},
      {"mesh is a directory", "mesh.dat", "mkdir mesh.dat"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RunFolder dir;
    int status = 0;
    std::string console =
        run_changed_triangle_folder(dir, std::string("rm -f ") + c.name + " && " + c.make, &status);
    EXPECT_EQ(status, 1) << console;
    EXPECT_EQ(last_line(console), " FATAL error") << console;
    EXPECT_NE(console.find(std::string(" FATAL: ") + c.name + " is not a regular file"),
              std::string::npos)
        << console;
    EXPECT_FALSE(dir.exists("Tovik_forward.dat"));
    expect_no_leftovers(dir.path);
  }
}

// Input files far larger than any input can need (sparse files, so the
// test writes nothing to the disk) are refused at once, naming the file and
// its size; one just under the limit is read as usual. Before, a 1 GB
// control file of blanks was read to its end, and a protocol.dat padded to
// many GB read for minutes.
TEST(Faults, HugeInputFilesStopAtOnce) {
  const struct {
    const char* label;
    const char* name;
    const char* size;  // for truncate -s
    const char* message;
  } cases[] = {
      {"control file of 1 GiB", "Tovik.in", "1G",
       " FATAL: Tovik.in holds 1073741824 bytes, more than any input of this kind can need "
       "(at most 268435456)"},
      {"mesh.dat of 256 MiB + 1", "mesh.dat", "268435457",
       " FATAL: mesh.dat holds 268435457 bytes"},
      {"start file of 300 MiB", "start.dat", "300M", " FATAL: start.dat holds 314572800 bytes"},
      {"protocol.dat of 20 GiB", "protocol.dat", "20G",
       " FATAL: protocol.dat holds 21474836480 bytes, more than any input of this kind can need "
       "(at most 2147483648)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RunFolder dir;
    // The file keeps its content and grows with a hole: the size alone is refused.
    int status = 0;
    std::string console = run_changed_triangle_folder(
        dir, std::string("truncate -s ") + c.size + " " + c.name, &status);
    EXPECT_EQ(status, 1) << console;
    EXPECT_EQ(last_line(console), " FATAL error") << console;
    EXPECT_NE(console.find(c.message), std::string::npos) << console;
    EXPECT_NE(dir.read("Tovik.out").find(c.message), std::string::npos);
    EXPECT_FALSE(dir.exists("Tovik_forward.dat"));
    expect_no_leftovers(dir.path);
  }
  // At the limit: read as usual (the bytes after the first dataset are
  // not read in a forward run).
  RunFolder dir;
  std::string console = run_changed_triangle_folder(dir, "truncate -s 256M Tovik.in");
  EXPECT_EQ(console.find("more than any input"), std::string::npos) << console;
  EXPECT_EQ(last_line(console), " All ok") << console;
}

// A small run starts under an address-space limit far below the full
// capacities (they would take several GB), and a limit too small for its
// working storage is a FATAL stop with a log, not a silent exit.
TEST(Faults, SmallRunsFitASmallAddressSpace) {
  const struct {
    const char* label;
    const char* limit_kb;
    int status;
    const char* expect;
  } cases[] = {
      {"1.8 GB", "1800000", 0, " All ok"},
      {"60 MB", "60000", 1, " FATAL: cannot reserve "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RunFolder dir;
    copy_example(dir, "forward_line");
    int status = 0;
    std::string console = run_command("cd '" + dir.path + "' && (ulimit -v " + c.limit_kb +
                                          "; OMP_NUM_THREADS=2 '" + binary() + "' < /dev/null 2>&1)",
                                      &status);
    EXPECT_EQ(status, c.status) << console;
    EXPECT_NE(console.find(c.expect), std::string::npos) << console;
    if (c.status != 0) {
      EXPECT_NE(dir.read("Tovik.out").find(c.expect), std::string::npos);
    } else {
      EXPECT_EQ(count_lines(dir.read("Tovik_forward.dat")), 1 + 433);
    }
    expect_no_leftovers(dir.path);
  }
}

// An early FATAL leaves the files of an earlier run as they were: the
// electrode tables are not cut beside the old forward results.
TEST(Faults, AnEarlyStopKeepsAnEarlierRunWhole) {
  RunFolder dir;
  write_files(dir, {{"Tovik.in", grid_control()}, {"protocol.dat", grid_protocol()}});
  ASSERT_EQ(run_tovik_in(dir).exit_status, 0);
  const std::string electrodes = dir.read("electrodes.dat"), vtk = dir.read("electrodes.vtk"),
                    data = dir.read("Tovik_forward.dat");
  std::string bad = grid_control();
  bad.replace(bad.find("1 8 100.0"), 9, "1 8 -1.0");  // a FATAL region record
  dir.write("Tovik.in", bad);
  RunResult r = run_tovik_in(dir);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(dir.read("electrodes.dat"), electrodes);
  EXPECT_EQ(dir.read("electrodes.vtk"), vtk);
  EXPECT_EQ(dir.read("Tovik_forward.dat"), data);
  expect_no_leftovers(dir.path);
}

}  // namespace
