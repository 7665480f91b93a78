/*
 * Runs the program for a test and gathers its exit status, console text and error text: as a
 * separate process through the shell, through the library's folder call, or inside the test
 * process with input texts from memory. Each way works on a RunFolder, a temporary folder that is
 * removed with its object unless the test has failed. The other helpers edit texts, split them,
 * and look for bad numbers in the result files a run leaves behind.
 */
#include "support/test_support.h"

#include "support/number_scan.h"
#include "tovik/tovik.h"

#include "common/run_files.h"
#include "common/run_log.h"
#include "run/run.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

RunFolder::RunFolder() {
  std::string tmpl = (fs::temp_directory_path() / "tovik-test-XXXXXX").string();
  // mkdtemp writes the final name over the X's, so it needs a writable copy, and the copied range
  // lacks the closing zero byte.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  char* made = mkdtemp(buf.data());
  if (!made) std::abort();
  path = made;
}

RunFolder::~RunFolder() {
  // The pointer is null outside a running test. Only failures recorded before the folder goes out
  // of scope keep it.
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  if (std::getenv("TOVIK_KEEP_TEST_FOLDERS") ||
      (info && info->result() && info->result()->Failed())) {
    std::fprintf(stderr, "kept run folder %s\n", path.c_str());
    return;
  }
  // With an error code remove_all reports trouble there instead of throwing; an exception leaving
  // a destructor would end the test process.
  std::error_code ec;
  fs::remove_all(path, ec);
}

void RunFolder::write(const std::string& name, const std::string& content) const {
  std::ofstream out(path + "/" + name, std::ios::binary);
  out << content;
}

// A missing file reads as empty text; exists() tells the two apart.
std::string RunFolder::read(const std::string& name) const {
  std::ifstream in(path + "/" + name, std::ios::binary);
  if (!in) return "";
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool RunFolder::exists(const std::string& name) const { return fs::exists(path + "/" + name); }

void RunFolder::copy_in(const std::string& fixture_path, const std::string& as_name) const {
  fs::copy_file(fixture_path, path + "/" + as_name, fs::copy_options::overwrite_existing);
}

RunResult run_tovik_in(const RunFolder& folder) {
  // A non-empty environment variable wins over the path compiled in under the same name.
  const char* bin = std::getenv("TOVIK_BINARY");
  std::string binary = bin && *bin ? bin : TOVIK_BINARY;
  // Standard error apart from the console: the console text is designed,
  // standard error carries the reasons of the stops that the console
  // shows as the stop line only.
  char err_name[] = "/tmp/tovik-stderr-XXXXXX";
  // Only the unique name is needed, as the shell opens the file itself.
  int fd = mkstemp(err_name);
  if (fd >= 0) close(fd);
  std::string cmd = "cd '" + folder.path + "' && '" + binary + "' < /dev/null 2> '" + err_name + "'";
  RunResult r{-1, "", ""};
  r.console = run_command(cmd, &r.exit_status);
  std::ifstream in(err_name, std::ios::binary);
  r.errors.assign(std::istreambuf_iterator<char>(in), {});
  std::remove(err_name);
  return r;
}

RunResult run_tovik_here(const RunFolder& folder) {
  tovik::RunResult t = tovik::run_folder(folder.path);
  return RunResult{t.exit_status, t.console, t.errors};
}

RunResult run_tovik_on_texts(const RunFolder& folder,
                             const std::map<std::string, std::string>& inputs,
                             const std::function<void(Run&)>& adjust) {
  std::vector<InputText> texts;
  // Bound by reference because the pointers lead into the caller's map; a copied pair would be
  // gone after each turn of the loop.
  for (const auto& [name, text] : inputs) texts.push_back({name.c_str(), text.data(), text.size()});
  const int dir = open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) throw std::runtime_error("cannot open " + folder.path);
  char *out_text = nullptr, *err_text = nullptr;
  size_t out_size = 0, err_size = 0;
  FILE* out = open_memstream(&out_text, &out_size);
  FILE* err = open_memstream(&err_text, &err_size);
  // The run takes the stop signals; the test process gets its own back.
  const int signals[] = {SIGTERM, SIGINT, SIGHUP, SIGXFSZ};
  struct sigaction saved[4];
  for (int i = 0; i < 4; ++i) sigaction(signals[i], nullptr, &saved[i]);
  RunResult r{-1, "", ""};
  {
    // The inner scope ends the Run before the streams and the folder descriptor lent to it are
    // closed.
    RunPtr run = new_run();
    // Hides the global `files` of the test run: these fields belong to the new Run.
    RunFiles& files = run->files;
    files.folder_fd = dir;
    files.folder_open = 1;
    files.input_texts = texts.data();
    files.num_input_texts = (int)texts.size();
    files.console = out;
    files.errors = err;
    if (adjust) adjust(*run);
    r.exit_status = run_tovik(*run);
  }
  for (int i = 0; i < 4; ++i) sigaction(signals[i], &saved[i], nullptr);
  // The text pointers and sizes of open_memstream are valid only after a flush or close, so they
  // are read below; the buffers are then ours to free.
  std::fclose(out);
  std::fclose(err);
  close(dir);
  r.console.assign(out_text ? out_text : "", out_size);
  r.errors.assign(err_text ? err_text : "", err_size);
  std::free(out_text);
  std::free(err_text);
  return r;
}

// Returns standard output only. The status stays -1 when the shell cannot be started or does not
// exit normally.
std::string run_command(const std::string& cmd, int* status) {
  std::string text;
  if (status) *status = -1;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "popen failed";
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  int st = pclose(p);
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return text;
}

std::string fixture(const std::string& relative) { return std::string(TOVIK_TEST_DATA) + "/" + relative; }

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  std::string line;
  while (std::getline(ss, line)) out.push_back(line);
  return out;
}

// Changes the first match only. A missing or empty `from` throws, so a test cannot go on with an
// unedited text; the empty case needs its own check because find would match it at 0.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  if (from.empty() || at == std::string::npos)
    throw std::runtime_error("the text to edit has no \"" + from + "\"");
  return text.replace(at, from.size(), to);
}

std::string last_line(const std::string& text) {
  auto ls = lines_of(text);
  for (auto it = ls.rbegin(); it != ls.rend(); ++it)
    if (!it->empty()) return *it;
  return "";
}

// Gives one line per file, with its first finding; an empty report means nothing was found. Input
// names must match exactly, and subfolders are not entered.
std::string dishonest_numbers(const RunFolder& folder, bool asterisks_allowed,
                              const std::vector<std::string>& extra_inputs) {
  // The run log echoes what the user wrote; it is not a result file.
  std::vector<std::string> inputs = {"Tovik.in", "mesh.dat", "protocol.dat", "Tovik.out"};
  inputs.insert(inputs.end(), extra_inputs.begin(), extra_inputs.end());
  std::string report;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder.path, ec)) {
    if (!entry.is_regular_file()) continue;
    std::string name = entry.path().filename().string();
    bool is_input = false;
    for (const auto& in : inputs) is_input = is_input || name == in;
    if (is_input) continue;
    NumberScan scan = scan_numbers(folder.read(name));
    if (scan.not_a_number > 0 || (!asterisks_allowed && scan.asterisks > 0))
      report += name + " " + scan.first + "\n";
  }
  return report;
}

// Turns a RunStop thrown by the step into an exit status, using the test run's files; -1 means the
// step returned without stopping. Other exceptions pass through.
int exit_status_of(const std::function<void()>& step) {
  try {
    step();
  } catch (const RunStop& stop) {
    return finish_stop(files, stop);
  }
  return -1;
}
