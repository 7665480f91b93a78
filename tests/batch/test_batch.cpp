// tovik-batch end to end: a time-lapse series split into chunks, run side by
// side, gathered, and compared byte for byte with one run of the whole
// protocol.dat; failures of chunks named; refusals of split.
#include <fcntl.h>
#include <signal.h>
#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "batch/batch_series.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

std::string batch_binary() {
  const char* b = std::getenv("TOVIK_BATCH_BINARY");
  return b && *b ? b : TOVIK_BATCH_BINARY;
}

std::string tovik_binary() {
  const char* b = std::getenv("TOVIK_BINARY");
  return b && *b ? b : TOVIK_BINARY;
}

// Runs tovik-batch in `folder`; standard output and error together.
std::string batch(const std::string& folder, const std::string& args, int* status) {
  return run_command("cd '" + folder + "' && TOVIK='" + tovik_binary() + "' '" + batch_binary() +
                         "' " + args + " < /dev/null 2>&1",
                     status);
}

// Result files of a run folder: every regular file but the inputs and the log.
std::vector<std::string> result_files(const std::string& dir) {
  std::vector<std::string> out;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    std::string n = e.path().filename().string();
    if (!e.is_regular_file() || n == "Tovik.in" || n == "protocol.dat" || n == "Tovik.out")
      continue;
    out.push_back(n);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string read_path(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return "<missing>";
  std::string s;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  std::fclose(f);
  return s;
}

// The run log up to and including the end-of-data line (the timing report
// that follows it differs from run to run).
std::string log_through_end_of_data(const std::string& log) {
  size_t p = log.find(" End of data:  Terminating\n");
  return p == std::string::npos ? log : log.substr(0, p + 27);
}

// The series' protocol.dat, made once per test program.
const std::string& series() {
  static const std::string protocol = batch_series::time_lapse_protocol(24);
  return protocol;
}

// One run of the whole series, made once per test program.
struct Reference {
  RunFolder folder;
  int num_datasets = 24;
  Reference() {
    folder.write("Tovik.in", batch_series::inverse_control());
    folder.write("protocol.dat", series());
    RunResult r = run_tovik_in(folder);
    EXPECT_EQ(r.exit_status, 0) << r.console;
  }
};

const Reference& reference() {
  static Reference ref;
  return ref;
}

// A fresh run folder holding the series' inputs.
void copy_inputs(const RunFolder& to) {
  to.write("Tovik.in", batch_series::inverse_control());
  to.write("protocol.dat", series());
}

// Every file named is byte-identical in both folders.
void expect_same_files(const std::string& want_dir, const std::string& got_dir,
                       const std::vector<std::string>& names) {
  for (const std::string& n : names)
    EXPECT_TRUE(read_path(want_dir + "/" + n) == read_path(got_dir + "/" + n))
        << n << " differs from one run's";
}

TEST(BatchSeries, ParallelRunGatheredIsByteIdenticalToOneRun) {
  const Reference& ref = reference();
  const std::string one_log = ref.folder.read("Tovik.out");
  // Every dataset but the unchanged one ends with a model; that one is
  // refused and the run goes on. The series is not one dataset repeated.
  for (int t = 1; t <= ref.num_datasets; ++t) {
    char name[32];
    std::snprintf(name, sizeof name, "f%03d_res.dat", t);
    EXPECT_EQ(ref.folder.read(name).empty(), t == batch_series::unchanged_dataset) << name;
  }
  EXPECT_NE(one_log.find("FATAL:  Initial RMS shows solution !"), std::string::npos);
  EXPECT_NE(ref.folder.read("f003_diffres.dat"), ref.folder.read("f004_diffres.dat"));
  EXPECT_NE(one_log.find("Processing dataset  25"), std::string::npos);

  RunFolder run;
  copy_inputs(run);
  int status = -1;
  // 24 datasets in 5 chunks: 5, 5, 5, 5, 4.
  std::string out = batch(run.path, "split 5 batch", &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("chunk005  datasets 21-24"), std::string::npos) << out;
  std::string manifest = run.read("batch/manifest.txt");
  EXPECT_NE(manifest.find("chunk chunk002 6 10"), std::string::npos) << manifest;

  // --sshlogin goes to parallel as it is (":" is this machine).
  out = batch(run.path, "run -j 3 --sshlogin : batch", &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("all 5 chunks ended All ok"), std::string::npos) << out;

  out = batch(run.path, "gather batch", &status);
  ASSERT_EQ(status, 0) << out;
  std::vector<std::string> want = result_files(ref.folder.path);
  EXPECT_EQ(result_files(run.path), want);
  expect_same_files(ref.folder.path, run.path, want);
  // The joined log is one run's up to its timing report.
  std::string log = run.read("Tovik.out");
  EXPECT_EQ(log_through_end_of_data(log), log_through_end_of_data(one_log));
  EXPECT_NE(log.find(" Timing of chunk005 (datasets 21-24):"), std::string::npos);

  // Gathering again changes nothing; a result file changed since is not
  // replaced unasked, and --force puts the chunk's back.
  out = batch(run.path, "gather batch", &status);
  EXPECT_EQ(status, 0) << out;
  run.write("f007_err.dat", "edited by hand\n");
  out = batch(run.path, "gather batch", &status);
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("f007_err.dat"), std::string::npos) << out;
  EXPECT_EQ(run.read("f007_err.dat"), "edited by hand\n");
  out = batch(run.path, "gather --force batch", &status);
  EXPECT_EQ(status, 0) << out;
  expect_same_files(ref.folder.path, run.path, {"f007_err.dat"});
}

TEST(BatchSeries, FailedAndMissingChunksAreNamedAndTheOthersKept) {
  const Reference& ref = reference();
  RunFolder run;
  copy_inputs(run);
  int status = -1;
  std::string out = batch(run.path, "split 4 batch", &status);  // 6 datasets each
  ASSERT_EQ(status, 0) << out;
  // Chunk 2 (datasets 7-12): the count record of its second dataset
  // (global dataset 8, line 8 of the chunk) is broken.
  std::string p = run.read("batch/chunk002/protocol.dat");
  size_t second = p.find("\n42\n", p.find('\n') + 1);
  ASSERT_NE(second, std::string::npos);
  const std::string good = p;
  p.replace(second + 1, 2, "4x");
  run.write("batch/chunk002/protocol.dat", p);
  out = batch(run.path, "run batch", &status);
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("did not end All ok: chunk002"), std::string::npos) << out;
  // Gather takes only chunks that hold the split's lines: the input is put
  // back (the chunk failed at dataset 8 as after a fault while reading).
  run.write("batch/chunk002/protocol.dat", good);
  // Chunk 4's results are lost.
  fs::remove_all(run.path + "/batch/chunk004");

  out = batch(run.path, "gather batch", &status);
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("PARTIAL: 13 of 24 datasets gathered"), std::string::npos) << out;
  // Dataset 8's count is line 7 * 43 + 1 = 302 of the whole protocol.dat.
  EXPECT_NE(out.find("chunk002 (datasets 7-12): ended in FATAL: file protocol.dat, line 302"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("chunk004 (datasets 19-24): missing"), std::string::npos) << out;

  // Datasets 1-7 and 13-18 are one run's; nothing of 8-12 and 19-24.
  std::vector<std::string> kept;
  for (const std::string& n : result_files(ref.folder.path)) {
    int d = n[0] == 'f' ? std::atoi(n.c_str() + 1) : 0;
    if ((d >= 8 && d <= 12) || d >= 19)
      EXPECT_FALSE(run.exists(n)) << n;
    else
      kept.push_back(n);
  }
  expect_same_files(ref.folder.path, run.path, kept);
  std::string log = run.read("Tovik.out");
  EXPECT_NE(log.find(" tovik-batch gather: datasets 8-12 are missing from this folder"),
            std::string::npos);
  EXPECT_NE(log.find(" tovik-batch gather: datasets 19-24 are missing from this folder"),
            std::string::npos);
  EXPECT_NE(log.find(" Processing dataset   8\n"), std::string::npos);
}

// A batch folder changed by hand after the split: the chunks' results
// would be filed under the wrong datasets (once with "all gathered").
// Gather refuses, names the chunk or the manifest record, and writes
// nothing.
TEST(BatchGather, RefusesChunksThatDoNotHoldWhatTheManifestGives) {
  RunFolder run;
  copy_inputs(run);
  int status = -1;
  std::string out = batch(run.path, "split 4 batch", &status);  // 6 datasets each
  ASSERT_EQ(status, 0) << out;
  out = batch(run.path, "run batch", &status);
  ASSERT_EQ(status, 0) << out;
  const std::string manifest = run.read("batch/manifest.txt");
  const std::string p3 = run.read("batch/chunk003/protocol.dat");
  auto swap_chunk_records = [&](std::string m) {
    size_t a = m.find("chunk chunk001 "), b = m.find("chunk chunk002 ");
    std::string la = m.substr(a, m.find('\n', a) - a), lb = m.substr(b, m.find('\n', b) - b);
    m.replace(b, lb.size(), "chunk chunk001" + la.substr(14));
    m.replace(a, la.size(), "chunk chunk002" + lb.substr(14));
    return m;
  };
  const struct {
    const char* label;
    std::function<void()> change, undo;
    const char* message;
  } cases[] = {
      {"chunk folders swapped",
       [&] { run_command("cd '" + run.path + "/batch' && mv chunk002 x && mv chunk003 chunk002 && mv x chunk003"); },
       [&] { run_command("cd '" + run.path + "/batch' && mv chunk002 x && mv chunk003 chunk002 && mv x chunk003"); },
       "batch/chunk002 does not hold what the manifest gives it: its protocol.dat is not lines"},
      {"chunk records of the manifest swapped",
       [&] { run.write("batch/manifest.txt", swap_chunk_records(manifest)); },
       [&] { run.write("batch/manifest.txt", manifest); }, "has been changed since the split"},
      {"a chunk's protocol.dat replaced",
       [&] { run.write("batch/chunk003/protocol.dat", run.read("batch/chunk004/protocol.dat")); },
       [&] { run.write("batch/chunk003/protocol.dat", p3); },
       "batch/chunk003 does not hold what the manifest gives it"},
      {"a chunk name leading out of the batch folder",
       [&] {
         std::string m = manifest;
         for (size_t at; (at = m.find(" chunk004")) != std::string::npos;) m.replace(at, 9, " ../../x");
         run.write("batch/manifest.txt", m);
       },
       [&] { run.write("batch/manifest.txt", manifest); }, "does not name a chunk folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    c.change();
    out = batch(run.path, "gather batch", &status);
    c.undo();
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    EXPECT_EQ(out.find("gathered"), std::string::npos) << out;
    EXPECT_TRUE(result_files(run.path).empty());
  }
  out = batch(run.path, "gather batch", &status);
  EXPECT_EQ(status, 0) << out;
}

// Gather's writes: a link planted at a result name or at the temporary
// name of the old gather (f001_res.dat.tmp) never makes it write through
// the link; concurrent gathers into one folder all succeed (the later ones
// wait); a copy that fails names its cause.
TEST(BatchGather, WritesNeverFollowLinksAndConcurrentGathersAllSucceed) {
  const Reference& ref = reference();
  RunFolder run;
  copy_inputs(run);
  int status = -1;
  std::string out = batch(run.path, "split 3 batch", &status);
  ASSERT_EQ(status, 0) << out;
  out = batch(run.path, "run batch", &status);
  ASSERT_EQ(status, 0) << out;
  RunFolder elsewhere;
  elsewhere.write("precious", "not a result\n");
  ASSERT_EQ(symlink((elsewhere.path + "/precious").c_str(), (run.path + "/f001_res.dat.tmp").c_str()), 0);
  ASSERT_EQ(symlink((elsewhere.path + "/precious").c_str(), (run.path + "/f002_res.dat").c_str()), 0);
  // The link at a result name differs from the chunk's file: refused unasked.
  out = batch(run.path, "gather batch", &status);
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("f002_res.dat"), std::string::npos) << out;

  // Four gathers at once, with --force: each ends "all ... gathered".
  const std::string cmd = "cd '" + run.path + "' && '" + batch_binary() + "' gather --force batch";
  out = run_command("(" + cmd + " > g1 2>&1; echo $? >> g1) & (" + cmd + " > g2 2>&1; echo $? >> g2) & (" +
                    cmd + " > g3 2>&1; echo $? >> g3) & (" + cmd + " > g4 2>&1; echo $? >> g4) & wait");
  for (const char* g : {"g1", "g2", "g3", "g4"}) {
    std::string text = run.read(g);
    EXPECT_NE(text.find("all 24 datasets of 3 chunks gathered"), std::string::npos) << g << ": " << text;
    EXPECT_EQ(last_line(text), "0") << g << ": " << text;
    fs::remove(run.path + "/" + g);
  }
  EXPECT_EQ(elsewhere.read("precious"), "not a result\n");
  EXPECT_FALSE(fs::is_symlink(run.path + "/f002_res.dat"));
  EXPECT_TRUE(fs::is_symlink(run.path + "/f001_res.dat.tmp"));  // left alone, never used
  fs::remove(run.path + "/f001_res.dat.tmp");
  std::vector<std::string> want = result_files(ref.folder.path);
  EXPECT_EQ(result_files(run.path), want);
  expect_same_files(ref.folder.path, run.path, want);

  // A file-size limit with SIGXFSZ at its default (it once killed gather
  // with exit 153, leaving a cut temporary file): a write error that names
  // its cause, the earlier files whole, no temporary file left.
  std::signal(SIGXFSZ, SIG_DFL);
  fs::remove(run.path + "/Tovik.out");
  for (const std::string& n : want) fs::remove(run.path + "/" + n);
  out = run_command("cd '" + run.path + "' && ulimit -f 16 && '" + batch_binary() + "' gather batch 2>&1", &status);
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("File too large"), std::string::npos) << out;
  for (const fs::directory_entry& e : fs::directory_iterator(run.path)) {
    std::string n = e.path().filename().string();
    EXPECT_EQ(n.find(".part"), std::string::npos) << n;
    if (e.is_regular_file() && n != "Tovik.in" && n != "protocol.dat") {
      EXPECT_EQ(read_path(e.path().string()), read_path(ref.folder.path + "/" + n)) << n;
    }
  }
  out = batch(run.path, "gather batch", &status);
  EXPECT_EQ(status, 0) << out;

  // A file that cannot be replaced: the message says why.
  fs::remove(run.path + "/f006_err.dat");
  fs::create_directory(run.path + "/f006_err.dat");
  run.write("f006_err.dat/keep", "x");
  out = batch(run.path, "gather --force batch", &status);
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("cannot copy"), std::string::npos) << out;
  EXPECT_NE(out.find("f006_err.dat: cannot rename"), std::string::npos) << out;
  EXPECT_NE(out.find("Is a directory"), std::string::npos) << out;
}

// A chunk whose datasets are all skipped ends as one run of them does (a
// FATAL stop: no results); within a longer series that is no failure of
// the chunk, since one run of the whole file skips them too. When every
// chunk skipped everything, gather says so and fails like one run.
TEST(BatchGather, ChunksThatSkipEveryDatasetAreDoneButNothingAtAllIsAFailure) {
  RunFolder run;
  run.write("Tovik.in", batch_series::inverse_control());
  run.write("protocol.dat", "-1\n-1\n-1\n");
  int status = -1;
  std::string out = batch(run.path, "split 3 batch", &status);
  ASSERT_EQ(status, 0) << out;
  out = batch(run.path, "run batch", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("chunk002 (dataset 2): every dataset skipped"), std::string::npos) << out;
  out = batch(run.path, "gather batch", &status);
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("no dataset gave results: all 3 datasets were skipped"), std::string::npos) << out;
  RunFolder one;
  one.write("Tovik.in", batch_series::inverse_control());
  one.write("protocol.dat", "-1\n-1\n-1\n");
  RunResult r = run_tovik_in(one);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_NE(r.console.find(" FATAL: no dataset gave results: all 3 datasets"), std::string::npos) << r.console;
  std::string log = run.read("Tovik.out");
  EXPECT_EQ(log.substr(log.rfind('\n', log.size() - 2) + 1),
            " FATAL: no dataset gave results: all 3 datasets of protocol.dat were skipped (the warnings above "
            "say why)\n");
}

// A chunk whose tovik run still holds the folder's run lock is neither
// cleared by a second start of its task nor gathered as finished.
TEST(BatchSeries, ChunkStillRunningIsLeftAloneAndReported) {
  RunFolder run;
  copy_inputs(run);
  int status = -1;
  std::string out = batch(run.path, "split 2 batch", &status);
  ASSERT_EQ(status, 0) << out;
  run.write("batch/chunk001/Tovik.out", "\n\n Processing dataset   1\n\n");
  run.write("batch/chunk001/f001.001_res.dat", "being written\n");
  int fd = open((run.path + "/batch/chunk001/Tovik.lock").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(fd, F_SETLK, &fl), 0);

  out = batch(run.path, "chunk batch chunk001", &status);
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("is still working in"), std::string::npos) << out;
  EXPECT_EQ(run.read("batch/chunk001/f001.001_res.dat"), "being written\n");

  out = batch(run.path, "gather batch", &status);
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("PARTIAL: 0 of 24 datasets gathered"), std::string::npos) << out;
  EXPECT_NE(out.find("chunk001 (datasets 1-12): still running (tovik process " +
                     std::to_string(getpid()) + ")"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("chunk002 (datasets 13-24): not run: no Tovik.out"), std::string::npos)
      << out;
  EXPECT_FALSE(run.exists("f001.001_res.dat"));
  close(fd);
}

// Names past dataset 999, and a chunk run twice. Datasets with a negative
// count hold no readings and cost nothing, so dataset 1000 is cheap.
TEST(BatchNames, PastDataset999ChunksGiveOneRunsNames) {
  const std::string& all = series();
  std::string empties;
  for (int k = 0; k < 997; ++k) empties += "-1\n";
  // Datasets 1..997 empty, 998..1001 the first four of the series (43 lines each).
  size_t four = 0;
  for (int l = 0; l < 4 * 43; ++l) four = all.find('\n', four) + 1;
  std::string protocol = empties + all.substr(0, four);
  RunFolder one, run;
  for (const RunFolder* f : {&one, &run}) {
    f->write("Tovik.in", batch_series::inverse_control());
    f->write("protocol.dat", protocol);
  }
  ASSERT_EQ(run_tovik_in(one).exit_status, 0);
  ASSERT_TRUE(one.exists("f1001_res.vtk"));

  int status = -1;
  std::string out = batch(run.path, "split 3 batch", &status);  // 334, 334, 333
  ASSERT_EQ(status, 0) << out;
  for (const char* c : {"chunk001", "chunk002", "chunk003"}) {
    out = batch(run.path, std::string("chunk batch ") + c, &status);
    ASSERT_EQ(status, 0) << out;
  }
  // A chunk run again after a stop left stray files gives the same files.
  std::vector<std::string> before = result_files(run.path + "/batch/chunk003");
  std::string model = read_path(run.path + "/batch/chunk003/f333_res.dat");
  run.write("batch/chunk003/f333_res.dat", "cut sh");
  run.write("batch/chunk003/f333.007_res.dat", "from an earlier attempt\n");
  out = batch(run.path, "chunk batch chunk003", &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(result_files(run.path + "/batch/chunk003"), before);
  EXPECT_EQ(read_path(run.path + "/batch/chunk003/f333_res.dat"), model);

  out = batch(run.path, "gather batch", &status);
  ASSERT_EQ(status, 0) << out;
  std::vector<std::string> want = result_files(one.path);
  EXPECT_EQ(result_files(run.path), want);
  expect_same_files(one.path, run.path, {"f999_res.dat", "f1000_res.dat", "f1000_err.dat",
                                         "f1001_res.vtk", "f1001_diffres.dat", "f997_res.dat"});
  EXPECT_EQ(log_through_end_of_data(run.read("Tovik.out")),
            log_through_end_of_data(one.read("Tovik.out")));
}

// The Slurm path on a one-node cluster that the test starts on this machine
// (slurm_one_node.sh: munged, slurmctld and slurmd with their state in a
// temporary folder, stopped at the end). Where no such cluster can be
// brought up (no packages, no root) the test is skipped with the reason.
TEST(BatchSlurm, JobArrayOnOneNodeClusterIsByteIdenticalToOneRun) {
  const Reference& ref = reference();
  RunFolder run, work;
  copy_inputs(run);
  int status = -1;
  std::string out = batch(run.path, "split 3 batch", &status);
  ASSERT_EQ(status, 0) << out;
  out = run_command("timeout -k 5 240 sh '" + std::string(TOVIK_BATCH_TESTS) +
                        "/slurm_one_node.sh' '" + work.path + "/slurm' '" + run.path + "' '" +
                        batch_binary() + "' < /dev/null 2>&1",
                    &status);
  // The script stops its daemons on exit, but not when `timeout` had to
  // kill it: stop whatever it recorded and still runs with this test's
  // configuration (a recorded id may belong to another process by now),
  // so no cluster outlives the test.
  for (const char* name : {"slurmd", "slurmctld", "munged"}) {
    int pid = std::atoi(work.read(std::string("slurm/") + name + ".pid").c_str());
    if (pid <= 1) continue;
    std::string cmdline;
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/cmdline").c_str(), "rb");
    if (!f) continue;
    for (int c; (c = std::fgetc(f)) != EOF;) cmdline += c ? char(c) : ' ';
    std::fclose(f);
    if (cmdline.find(work.path) != std::string::npos) kill(pid, SIGKILL);
  }
  if (status == 77) GTEST_SKIP() << out;
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("3 of 3 tasks ended All ok"), std::string::npos) << out;
  EXPECT_NE(out.find("requeued task 2 ran again and wrote the same files"), std::string::npos)
      << out;

  out = batch(run.path, "gather batch", &status);
  ASSERT_EQ(status, 0) << out;
  std::vector<std::string> want = result_files(ref.folder.path);
  EXPECT_EQ(result_files(run.path), want);
  expect_same_files(ref.folder.path, run.path, want);
}

// The job-array script on its own, without a cluster: its options, and a
// task run by hand as Slurm would run it (task id and cores in the
// environment) runs its chunk.
TEST(BatchSlurm, ScriptRunsTheChunkOfItsTask) {
  RunFolder run;
  copy_inputs(run);
  int status = -1;
  std::string out = batch(run.path, "split 12 batch", &status);  // 2 datasets each
  ASSERT_EQ(status, 0) << out;
  out = batch(run.path, "slurm -c 4 --max-running 2 --sbatch --time=1:00:00 batch", &status);
  ASSERT_EQ(status, 0) << out;
  for (const char* line : {"#SBATCH --array=1-12%2\n", "#SBATCH --cpus-per-task=4\n",
                           "#SBATCH --requeue\n", "#SBATCH --time=1:00:00\n",
                           "OMP_NUM_THREADS=\"${SLURM_CPUS_PER_TASK:-1}\"\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;

  out = batch(run.path, "slurm --write job.sh batch", &status);
  ASSERT_EQ(status, 0) << out;
  out = batch(run.path, "slurm --write job.sh batch", &status);
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("not overwritten"), std::string::npos) << out;

  out = run_command("cd '" + run.path + "' && env -u OMP_NUM_THREADS SLURM_ARRAY_TASK_ID=2 "
                    "SLURM_CPUS_PER_TASK=1 TOVIK='" + tovik_binary() + "' sh job.sh 2>&1",
                    &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("chunk002 (datasets 3-4): All ok"), std::string::npos) << out;
  EXPECT_FALSE(run.exists("batch/chunk001/Tovik.out"));
  EXPECT_EQ(run.read("batch/chunk002/exit_status"), "0\n");
  EXPECT_FALSE(run.read("batch/chunk002/f002_err.dat").empty());
}

// What split refuses, and says why; nothing is written then.
TEST(BatchSplit, RefusesWhatItCannotSplitFaithfully) {
  const std::string inverse = batch_series::inverse_control();
  const std::string good = "2\n1 2 3 1 4 1.5 1.4\n2 3 4 2 5 1.2 1.1\n";
  struct Case {
    const char* label;
    std::string control, protocol, args;
    int status;
    const char* message;
  } cases[] = {
      {"no chunks", inverse, good, "split 0 b", 2, "N must be a whole number"},
      {"forward run", batch_series::forward_control(50), good, "split 2 b", 1,
       "not an inversion"},
      {"no protocol.dat", inverse, "", "split 2 b", 1, "no protocol.dat"},
      {"only an end of data", inverse, "0\n", "split 2 b", 1, "holds no dataset"},
      {"reading over two lines", inverse, good + "2\n1 2 3 1 4\n 1.5 1.4\n2 3 4 2 5 1.2 1.1\n",
       "split 2 b", 1, "line 5: reading 1 of dataset 2 holds fewer values"},
      {"file ends inside a dataset", inverse, good + "3\n1 2 3 1 4 1.5 1.4\n", "split 2 b", 1,
       "ends inside dataset 2 (line 4): 1 of 3 readings found"},
      {"unreadable count", inverse, good + "two\n", "split 2 b", 1,
       "line 4: the count of dataset 2 is \"two\""},
      {"more than 5000 readings", inverse, good + "5001\n", "split 2 b", 1,
       "announces 5001 readings"},
      {"batch folder in use", inverse, good, "split 2 used", 1, "already exists and is not empty"},
  };
  for (const Case& c : cases) {
    RunFolder f;
    f.write("Tovik.in", c.control);
    if (!c.protocol.empty()) f.write("protocol.dat", c.protocol);
    fs::create_directory(f.path + "/used");
    f.write("used/keep.txt", "mine\n");
    int status = -1;
    std::string out = batch(f.path, c.args, &status);
    EXPECT_EQ(status, c.status) << c.label << "\n" << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << c.label << "\n" << out;
    EXPECT_FALSE(f.exists("b")) << c.label;
    EXPECT_EQ(f.read("used/keep.txt"), "mine\n") << c.label;
  }
}

// Inputs that have no end or are far too large are refused at once, with
// the reason (a FIFO once made split wait forever, /dev/zero made it read
// 4 GB and die of std::bad_alloc), and an sbatch option cannot smuggle a
// line into the job script.
TEST(BatchHostile, RefusesEndlessInputsAndInjectedLines) {
  const struct {
    const char* label;
    const char* setup;  // shell command run in the run folder first
    const char* args;
    int status;
    const char* message;
  } cases[] = {
      {"protocol.dat a FIFO", "rm protocol.dat && mkfifo protocol.dat", "split 2 b", 1,
       "protocol.dat is not a regular file"},
      {"protocol.dat a link to /dev/zero", "ln -sf /dev/zero protocol.dat", "split 2 b", 1,
       "protocol.dat is not a regular file"},
      {"protocol.dat a sparse 3 GB file", "truncate -s 3G protocol.dat", "split 2 b", 1,
       "protocol.dat holds 3221225472 bytes, more than"},
      {"Tovik.in a folder", "rm Tovik.in && mkdir Tovik.in", "split 2 b", 1,
       "Tovik.in is not a regular file"},
      {"protocol.dat with zeros after it", "head -c 100000 /dev/zero >> protocol.dat", "split 2 b",
       1, "protocol.dat holds a NUL byte on line 6"},
      {"sbatch option with a line end", "tovik_batch split 2 b > /dev/null",
       "slurm --sbatch \"--time=1:00:00\necho injected\" --write job.sh b", 2,
       "holds a line end or another control character"},
  };
  const std::string good = "2\n1 2 3 1 4 1.5 1.4\n2 3 4 2 5 1.2 1.1\n1\n1 2 3 1 4 1.5 1.4\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RunFolder f;
    f.write("Tovik.in", batch_series::inverse_control());
    f.write("protocol.dat", good);
    const std::string prefix = "cd '" + f.path + "' && tovik_batch() { TOVIK='" + tovik_binary() +
                               "' '" + batch_binary() + "' \"$@\"; } && ";
    ASSERT_EQ(system((prefix + c.setup).c_str()), 0);
    int status = -1;
    std::string out = run_command(prefix + "timeout 20 '" + batch_binary() + "' " + c.args +
                                      " < /dev/null 2>&1",
                                  &status);
    EXPECT_EQ(status, c.status) << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    EXPECT_FALSE(f.exists("job.sh"));
    if (std::string(c.args).rfind("split", 0) == 0) {
      EXPECT_FALSE(f.exists("b"));
    }
  }
}

// Blank lines, comments, an empty dataset and a count of 0 that ends the
// data: each chunk's protocol.dat is its lines of the file, verbatim.
TEST(BatchSplit, ChunksHoldTheirLinesVerbatimAndTheEndOfData) {
  RunFolder f;
  f.write("Tovik.in", batch_series::inverse_control());
  const std::string d1 = "2   first dataset\n1 2 3 1 4 1.5 1.4\n\n2 3 4 2 5 1.2 1.1  comment\n";
  const std::string d2 = "\n-1\n";
  const std::string d3 = "1\n1 2 3 1 4 1.5 1.4\n";
  f.write("protocol.dat", d1 + d2 + d3 + "0\n9\nnot read\n");
  int status = -1;
  std::string out = batch(f.path, "split 5 b", &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("only 3 datasets: one chunk each"), std::string::npos) << out;
  EXPECT_NE(out.find("line 9 holds a count of 0"), std::string::npos) << out;
  EXPECT_EQ(f.read("b/chunk001/protocol.dat"), d1 + "\n");
  EXPECT_EQ(f.read("b/chunk002/protocol.dat"), "-1\n");
  EXPECT_EQ(f.read("b/chunk003/protocol.dat"), d3);
  EXPECT_EQ(f.read("b/chunk003/Tovik.in"), f.read("Tovik.in"));
  std::string manifest = f.read("b/manifest.txt");
  EXPECT_NE(manifest.find("dataset 2 chunk002 1 -1 6"), std::string::npos) << manifest;
  EXPECT_NE(manifest.find("dataset 3 chunk003 1 1 7"), std::string::npos) << manifest;
}

// A survey with IP: chargeability.dat goes with protocol.dat, one block per
// dataset. Each chunk gets its datasets' blocks, so the gathered folder
// holds every dataset's chargeability results as one run writes them; a
// chunk without them would end All ok with none.
TEST(BatchSeries, ChargeabilitiesTravelWithTheirDatasets) {
  const int num_datasets = 4;
  const std::string protocol = batch_series::time_lapse_protocol(num_datasets);
  const std::string head = "1 0.05          error model: floor (mV/V), relative\n";
  std::vector<std::string> blocks;
  const size_t n = batch_series::readings().size();
  for (int t = 1; t <= num_datasets; ++t) {
    std::string b = std::to_string(n) + "\n";
    char buf[64];
    for (size_t k = 1; k <= n; ++k) {
      std::snprintf(buf, sizeof buf, "%zu %.4f\n", k, 2.0 + t + 0.05 * double(k % 7));
      b += buf;
    }
    blocks.push_back(b);
  }
  const std::string charge = head + blocks[0] + blocks[1] + blocks[2] + blocks[3];
  auto inputs = [&](const RunFolder& f, const std::string& chargeability) {
    f.write("Tovik.in", batch_series::inverse_control());
    f.write("protocol.dat", protocol);
    f.write("chargeability.dat", chargeability);
  };
  RunFolder one;
  inputs(one, charge);
  RunResult r = run_tovik_in(one);
  ASSERT_EQ(r.exit_status, 0) << r.console;
  for (const char* name : {"f001_ip.dat", "f004_ip.dat"}) EXPECT_FALSE(one.read(name).empty()) << name;

  RunFolder run;
  inputs(run, charge);
  int status = -1;
  std::string out = batch(run.path, "split 2 batch", &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("its part of protocol.dat and of chargeability.dat"), std::string::npos) << out;
  EXPECT_EQ(run.read("batch/chunk002/chargeability.dat"), head + blocks[2] + blocks[3]);
  out = batch(run.path, "run batch", &status);
  ASSERT_EQ(status, 0) << out;
  // A chunk holding another chunk's chargeabilities is refused by name.
  const std::string second = run.read("batch/chunk002/chargeability.dat");
  run.write("batch/chunk002/chargeability.dat", run.read("batch/chunk001/chargeability.dat"));
  out = batch(run.path, "gather batch", &status);
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("batch/chunk002 does not hold what the manifest gives it: its chargeability.dat"),
            std::string::npos) << out;
  run.write("batch/chunk002/chargeability.dat", second);
  out = batch(run.path, "gather batch", &status);
  ASSERT_EQ(status, 0) << out;
  std::vector<std::string> want = result_files(one.path);
  EXPECT_EQ(result_files(run.path), want);
  expect_same_files(one.path, run.path, want);

  // A chargeability.dat one run could not read to its last dataset.
  const struct {
    const char* label;
    std::string chargeability, message;
  } refused[] = {
      {"ends early", head + blocks[0] + blocks[1] + blocks[2],
       "chargeability.dat ends before the chargeabilities of dataset 4 of protocol.dat"},
      {"a count that differs", head + blocks[0] + "41\n" + blocks[1].substr(3) + blocks[2] + blocks[3],
       "expected the reading count of dataset 2, 42 as in protocol.dat, found \"41\""},
  };
  for (const auto& c : refused) {
    RunFolder f;
    inputs(f, c.chargeability);
    out = batch(f.path, "split 2 b", &status);
    EXPECT_EQ(status, 1) << c.label << "\n" << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << c.label << "\n" << out;
    EXPECT_FALSE(f.exists("b/manifest.txt")) << c.label;
  }
}

}  // namespace
