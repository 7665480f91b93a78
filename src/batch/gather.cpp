// `tovik-batch gather DIR`: the chunks' results back in the run folder
// under the names one run of the whole protocol.dat gives them.
//
// What differs between a chunk's run and one run, and how it is undone:
// - dataset numbers: a chunk numbers its datasets from 1, so its f001 is
//   global dataset chunk.first. Files are renamed (f001 -> f027, past 999
//   f1000; per-iteration files keep their iteration part). No result file
//   holds its dataset number, so the renamed files equal one run's byte
//   for byte.
// - the run log: each chunk's Tovik.out repeats the start-up lines and ends
//   with its own timing report. The joined log is the first chunk's
//   start-up lines, every dataset's part in order with "Processing dataset"
//   and protocol.dat line numbers made global, the end of data, then one
//   timing report per chunk. Only the date line (when chunks ran on other
//   days) and the timing reports differ from one run's log.
// - electrodes.dat and electrodes.vtk: every chunk writes the same; the
//   first chunk's are taken and the others checked against them.
//
// A chunk counts as complete when its log reaches the end of data after
// exactly the datasets the manifest gives it, with the reading counts the
// manifest recorded, and its exit status (when recorded) is 0. Of a chunk
// that ended in FATAL, or stopped, only the datasets before the one it was
// working on are taken: those were finished and their files closed. A
// partial gather says so on standard error, in the joined log, and by exit
// status 1.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "batch.h"

namespace fs = std::filesystem;

namespace batch {
namespace {

const std::string heading_text = " Processing dataset ";
const std::string end_of_data_text = " End of data:  Terminating";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(" \r");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \r");
  return s.substr(b, e - b + 1);
}

// The dataset number of a heading line, or 0.
int heading_number(const std::string& line) {
  if (line.compare(0, heading_text.size(), heading_text) != 0) return 0;
  std::string rest = trimmed(line.substr(heading_text.size()));
  if (rest.empty() || rest.find_first_not_of("0123456789") != std::string::npos) return 0;
  return std::atoi(rest.c_str());
}

std::string heading_line(int n) {
  char s[64];
  if (n <= 999)
    std::snprintf(s, sizeof s, "%s%3d", heading_text.c_str(), n);
  else
    std::snprintf(s, sizeof s, "%s%d", heading_text.c_str(), n);
  return s;
}

// Replaces the number that follows `key` in `line` by f(number).
template <class F>
void renumber_after(std::string& line, const std::string& key, F f) {
  size_t p = line.find(key);
  if (p == std::string::npos) return;
  size_t b = p + key.size(), e = b;
  while (e < line.size() && std::isdigit((unsigned char)line[e])) ++e;
  if (e == b) return;
  int n = std::atoi(line.substr(b, e - b).c_str());
  line.replace(b, e - b, std::to_string(f(n)));
}

// A chunk log line as one run would have written it.
std::string global_line(const std::string& line, const ChunkEntry& c) {
  int h = heading_number(line);
  if (h > 0) return heading_line(c.first + h - 1);
  std::string s = line;
  auto dataset = [&](int n) { return c.first + n - 1; };
  auto file_line = [&](int n) { return c.first_line + n - 1; };
  renumber_after(s, "protocol.dat ends inside dataset ", dataset);
  renumber_after(s, "protocol.dat, line ", file_line);
  renumber_after(s, "file protocol.dat ends at line ", file_line);
  return s;
}

struct ChunkState {
  bool has_log = false;
  std::vector<std::string> log;
  std::vector<int> heading_at;  // index in `log` of the heading of local dataset k (k - 1)
  int end_of_data_at = -1;      // index of the end-of-data line, -1 when none
  int timing_end = 0;           // index after the chunk's timing report
  bool all_skipped = false;     // every dataset skipped: ended in the no-results stop
  int finished = 0;             // local datasets 1..finished are complete
  bool complete = false;
  std::string problem;          // why the chunk is not complete
};

// Start of the log part of local dataset k: its two empty lines before the heading.
int section_start(const ChunkState& s, int k) {
  int h = s.heading_at[k - 1];
  int b = h;
  while (b > 0 && h - b < 2 && s.log[b - 1].empty()) --b;
  return b;
}

void read_counts(const std::vector<std::string>& log, int from, int to, int& read, int& rejected) {
  read = rejected = -1;
  for (int i = from; i < to; ++i) {
    size_t p = log[i].find("Measurements read:");
    size_t q = log[i].find("Measurements rejected:");
    if (p == std::string::npos || q == std::string::npos) continue;
    read = std::atoi(log[i].c_str() + p + 18);
    rejected = std::atoi(log[i].c_str() + q + 22);
    return;
  }
}

ChunkState examine_chunk(const std::string& dir, const Manifest& m, int index) {
  const ChunkEntry& c = m.chunks[index];
  ChunkState s;
  fs::path folder = fs::path(dir) / c.name;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    s.problem = "missing: no folder " + folder.string();
    return s;
  }
  std::string text;
  if (!read_file((folder / "Tovik.out").string(), text)) {
    s.problem = "not run: no Tovik.out";
    return s;
  }
  s.has_log = true;
  s.log = lines_of(text);
  int last_fatal = -1;  // index of the last FATAL line
  for (int i = 0; i < int(s.log.size()); ++i) {
    int h = heading_number(s.log[i]);
    if (h == int(s.heading_at.size()) + 1) s.heading_at.push_back(i);
    if (s.log[i] == end_of_data_text) s.end_of_data_at = i;
    if (s.log[i].find("FATAL") != std::string::npos) last_fatal = i;
  }
  const int count = c.last - c.first + 1;
  // Datasets before the last heading were finished (the next heading is
  // written only after a dataset's files are closed).
  s.finished = std::min(count, std::max(0, int(s.heading_at.size()) - 1));
  std::string status;
  bool has_status = read_file((folder / "exit_status").string(), status);
  status = trimmed(status.substr(0, status.find('\n')));
  s.timing_end = int(s.log.size());
  if (s.end_of_data_at >= 0 && has_status && status == "1" && skipped_every_dataset(text)) {
    // The chunk skipped all its datasets, as one run of the whole file
    // skips them: done, with nothing to gather. Its timing report ends
    // before the empty line and the stop line that follow it.
    s.all_skipped = true;
    status = "0";
    for (int i = s.end_of_data_at + 1; i < int(s.log.size()); ++i)
      if (s.log[i].rfind(no_results_text, 0) == 0) {
        s.timing_end = i > 0 && s.log[i - 1].empty() ? i - 1 : i;
        break;
      }
  }

  // The message that ended the chunk: a FATAL line after the last heading
  // (a refused dataset's "FATAL:  Initial RMS shows solution !" earlier on
  // does not stop a run), else its last line.
  std::string last_message;
  int last_heading = s.heading_at.empty() ? -1 : s.heading_at.back();
  if (s.all_skipped) last_fatal = -1;
  if (last_fatal > last_heading) {
    last_message = trimmed(global_line(s.log[last_fatal], c));
  } else {
    for (int i = int(s.log.size()) - 1; i >= 0 && last_message.empty(); --i)
      last_message = trimmed(global_line(s.log[i], c));
  }
  const bool stopped_fatal = last_fatal > last_heading;

  if (s.end_of_data_at >= 0 && int(s.heading_at.size()) != count + 1) {
    s.problem = "read " + std::to_string(int(s.heading_at.size()) - 1) +
                " datasets where the manifest gives it " + std::to_string(count) +
                ": its protocol.dat does not match the split";
    s.finished = 0;
  } else if (s.end_of_data_at < 0 && stopped_fatal) {
    s.problem = "ended in " + last_message;
  } else if (s.end_of_data_at < 0 && run_in_progress(folder.string())) {
    s.problem = "still running (tovik process " +
                std::to_string(run_in_progress(folder.string())) +
                "); last message: " + last_message;
  } else if (s.end_of_data_at < 0) {
    s.problem = (has_status && status != "0" ? "stopped (exit status " + status + ")"
                                             : "did not finish (still running, or stopped)") +
                std::string("; last message: ") + last_message;
  } else if (has_status && status != "0") {
    s.problem = "ended with exit status " + status + "; last message: " + last_message;
  }
  // Every finished dataset read as many readings as the split counted.
  for (int k = 1; k <= s.finished; ++k) {
    const DatasetEntry& d = m.datasets[c.first + k - 2];
    if (d.readings <= 0) continue;
    int read = 0, rejected = 0;
    read_counts(s.log, s.heading_at[k - 1], s.heading_at[k], read, rejected);
    if (read >= 0 && read + rejected != d.readings) {
      s.problem = "dataset " + std::to_string(d.global) + " read " +
                  std::to_string(read + rejected) + " readings where protocol.dat line " +
                  std::to_string(d.line) + " announces " + std::to_string(d.readings) +
                  ": its protocol.dat does not match the split";
      s.finished = 0;
      break;
    }
  }
  s.complete = s.problem.empty();
  return s;
}

struct Copy {
  fs::path from;
  std::string to;  // name in the run folder
};

// The first value of a line, when it is a whole number (the count record
// of a dataset as split found it).
bool leading_count(const std::string& line, int& count) {
  size_t i = line.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  size_t b = i;
  if (i < line.size() && (line[i] == '+' || line[i] == '-')) ++i;
  size_t digits = i;
  while (i < line.size() && std::isdigit((unsigned char)line[i])) ++i;
  if (i == digits || i - b > 10) return false;
  count = std::atoi(line.substr(b, i - b).c_str());
  return true;
}

// "" when the manifest's dataset records are those of this protocol.dat
// (each count record on its line, with its count), else what differs.
std::string manifest_against_protocol(const Manifest& m, const std::vector<std::string>& lines) {
  if (m.chunks.back().last_line > int(lines.size()))
    return "the manifest gives protocol.dat " + std::to_string(m.chunks.back().last_line) +
           " lines, the file holds " + std::to_string(lines.size());
  for (const DatasetEntry& d : m.datasets) {
    int count = 0;
    if (!leading_count(lines[d.line - 1], count) || count != d.readings)
      return "the manifest's dataset " + std::to_string(d.global) + " (" +
             std::to_string(d.readings) + " readings) does not start on protocol.dat line " +
             std::to_string(d.line);
  }
  return "";
}

// "" when the chunk folder holds what the manifest gives it: its
// protocol.dat is exactly the manifest's lines of the run folder's (whose
// hash was checked), its chargeability.dat the part split cut for it, and
// Tovik.in and mesh.dat are the run folder's.
// Else what differs: its results would be filed under the wrong datasets.
std::string chunk_input_mismatch(const fs::path& folder, const ChunkEntry& c,
                                 const std::vector<std::string>& lines,
                                 const std::string& control, const ChargeabilityParts* chargeability) {
  std::string want, have, why;
  for (int l = c.first_line; l <= c.last_line; ++l) want += lines[l - 1];
  if (!read_file((folder / "protocol.dat").string(), have, why, false))
    return "its protocol.dat cannot be read (" + why + ")";
  if (have != want)
    return "its protocol.dat is not lines " + std::to_string(c.first_line) + "-" +
           std::to_string(c.last_line) + " of protocol.dat (" + datasets_text(c.first, c.last) +
           ")";
  if (!read_file((folder / "Tovik.in").string(), have, why, false) || have != control)
    return "its Tovik.in is not the run folder's";
  std::error_code ec;
  const bool mesh_here = fs::exists(fs::symlink_status("mesh.dat", ec));
  const bool mesh_there = fs::exists(fs::symlink_status(folder / "mesh.dat", ec));
  if (mesh_here || mesh_there) {
    std::string a;
    if (mesh_here != mesh_there || !read_file("mesh.dat", a, why, false) ||
        !read_file((folder / "mesh.dat").string(), have, why, false) || a != have)
      return "its mesh.dat is not the run folder's";
  }
  const bool chargeability_there = fs::exists(fs::symlink_status(folder / "chargeability.dat", ec));
  if (chargeability || chargeability_there) {
    if (!chargeability || !chargeability_there ||
        !read_file((folder / "chargeability.dat").string(), have, why, false) ||
        have != chunk_chargeability(*chargeability, c))
      return "its chargeability.dat is not the part of the run folder's for " + datasets_text(c.first, c.last);
  }
  return "";
}

// Holds an exclusive lock on the run folder while a gather writes into it:
// a second gather waits (and says so) instead of failing halfway, and then
// finds the files in place. The lock is on the folder itself, so it
// leaves no file behind; it ends with the process.
struct FolderLock {
  int fd = -1;
  explicit FolderLock(const char* folder) {
    fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return;
    if (errno == EWOULDBLOCK) {
      std::cerr << "tovik-batch gather: another gather is writing into this folder; waiting for "
                   "it to end"
                << std::endl;
      while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~FolderLock() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

int gather_command(const std::vector<std::string>& args) {
  std::vector<std::string> pos;
  bool force = false;
  for (const std::string& a : args) {
    if (a == "--force")
      force = true;
    else if (!a.empty() && a[0] == '-') {
      std::cerr << "tovik-batch gather: unknown option " << a << " (tovik-batch --help)\n";
      return 2;
    } else
      pos.push_back(a);
  }
  if (pos.size() != 1) {
    std::cerr << "tovik-batch gather: needs one DIR (tovik-batch gather DIR)\n";
    return 2;
  }
  const std::string dir = pos[0];
  Manifest m;
  std::string error;
  if (!read_manifest(dir, m, error)) {
    std::cerr << "tovik-batch gather: " << error << "\n";
    return 1;
  }

  FolderLock lock(".");

  // 1. This must be the folder that was split, with the same inputs.
  std::string protocol, control, chunk_control;
  if (!read_file("protocol.dat", protocol, error, false)) {
    std::cerr << "tovik-batch gather: " << error << "\n";
    return 1;
  }
  if (protocol.size() != m.protocol_size || fnv1a(protocol) != m.protocol_hash) {
    std::cerr << "tovik-batch gather: the protocol.dat here is not the one split into " << dir
              << " (split from " << m.run_folder
              << "): run gather in that run folder, or split again\n";
    return 1;
  }
  read_file("Tovik.in", control);
  if (read_file((fs::path(dir) / m.chunks[0].name / "Tovik.in").string(), chunk_control) &&
      chunk_control != control) {
    std::cerr << "tovik-batch gather: Tovik.in here has changed since the split into " << dir
              << ": the chunks' results belong to the old one; split again\n";
    return 1;
  }
  // Every chunk holds what the manifest gives it, so that its results go
  // under the right dataset numbers: a chunk folder swapped with another,
  // swapped chunk records, or a chunk's protocol.dat replaced is refused
  // before anything is written.
  const std::vector<std::string> lines = split_lines(protocol);
  std::string mismatch = manifest_against_protocol(m, lines);
  if (!mismatch.empty()) {
    std::cerr << "tovik-batch gather: " << (fs::path(dir) / "manifest.txt").string()
              << " does not describe protocol.dat: " << mismatch
              << ". Nothing was written; split again\n";
    return 1;
  }
  // The run folder's chargeability.dat, cut as split cut it.
  ChargeabilityParts chargeability;
  std::error_code charge_ec;
  const bool has_chargeability = fs::exists(fs::symlink_status("chargeability.dat", charge_ec));
  if (has_chargeability) {
    std::string text;
    if (!read_file("chargeability.dat", text, error, false) ||
        !cut_chargeability(text, m.datasets, chargeability, error)) {
      std::cerr << "tovik-batch gather: " << error << ". Nothing was written\n";
      return 1;
    }
  }
  for (const ChunkEntry& c : m.chunks) {
    fs::path folder = fs::path(dir) / c.name;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) continue;  // reported as missing below
    mismatch = chunk_input_mismatch(folder, c, lines, control, has_chargeability ? &chargeability : nullptr);
    if (!mismatch.empty()) {
      std::cerr << "tovik-batch gather: " << folder.string()
                << " does not hold what the manifest gives it: " << mismatch
                << ". Its results would be filed under the wrong datasets; nothing was written. "
                   "Put the chunk folders back as split made them, or split again\n";
      return 1;
    }
  }

  // 2. The state of every chunk, and the files of its finished datasets.
  std::vector<ChunkState> states;
  std::vector<Copy> copies;
  std::string electrodes_from;
  std::vector<std::string> problems;
  int gathered = 0;
  for (int ci = 0; ci < int(m.chunks.size()); ++ci) {
    const ChunkEntry& c = m.chunks[ci];
    states.push_back(examine_chunk(dir, m, ci));
    ChunkState& s = states.back();
    fs::path folder = fs::path(dir) / c.name;
    std::error_code ec;
    if (fs::is_directory(folder, ec)) {
      std::vector<std::string> names;
      for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
      std::sort(names.begin(), names.end());
      // The chunk's result files of its finished datasets. A result name
      // that is no regular file (a FIFO, a folder, a link) was not written
      // by the chunk's run: its dataset and those after it are not taken.
      std::vector<std::pair<int, std::string>> results;  // local dataset, name
      for (const std::string& name : names) {
        std::string digits, rest;
        if (!parse_result_name(name, digits, rest) || digits.size() > 9) continue;
        int local = std::atoi(digits.c_str());
        if (dataset_prefix(local) != "f" + digits) continue;  // f01_res.dat is no run's name
        if (local < 1 || local > s.finished) continue;
        std::error_code lec;
        if (!fs::is_regular_file(fs::symlink_status(folder / name, lec))) {
          s.problem = name + " is not a regular file, so dataset " + std::to_string(c.first + local - 1) +
                      " has no complete results here";
          s.complete = false;
          s.finished = std::min(s.finished, local - 1);
          continue;
        }
        results.push_back({local, name});
      }
      for (const auto& r : results) {
        if (r.first > s.finished) continue;
        std::string digits, rest;
        parse_result_name(r.second, digits, rest);
        copies.push_back({folder / r.second, dataset_prefix(c.first + r.first - 1) + rest});
      }
      if (fs::is_regular_file(folder / "electrodes.dat") && s.has_log) {
        if (electrodes_from.empty()) {
          electrodes_from = folder.string();
        } else {
          std::string a, b;
          for (const char* f : {"electrodes.dat", "electrodes.vtk"}) {
            read_file((fs::path(electrodes_from) / f).string(), a);
            read_file((folder / f).string(), b);
            if (a != b && s.complete) {
              s.problem = std::string(f) + " differs from that of the first chunk";
              s.complete = false;
            }
          }
        }
      }
    }
    gathered += s.finished;
    if (!s.complete)
      problems.push_back(c.name + " (" + datasets_text(c.first, c.last) + "): " + s.problem);
  }
  if (!electrodes_from.empty())
    for (const char* f : {"electrodes.dat", "electrodes.vtk"})
      copies.push_back({fs::path(electrodes_from) / f, f});

  // 3. Nothing of another run is replaced unasked.
  std::vector<std::string> conflicts;
  for (const Copy& cp : copies) {
    std::string here, there;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(cp.to, ec))) continue;
    // A name that is there but cannot be read (a link to nowhere, a folder,
    // a FIFO) is not another run's result either: not replaced unasked.
    if (!read_file(cp.to, here) || !read_file(cp.from.string(), there) || here != there)
      conflicts.push_back(cp.to);
  }
  if (!conflicts.empty() && !force) {
    std::cerr << "tovik-batch gather: " << conflicts.size()
              << " files here differ from the chunks' results (first: " << conflicts[0]
              << "); they belong to another run. Move them away, or use --force to replace "
                 "them. Nothing was written.\n";
    return 1;
  }

  // 4. The files, each written whole under its global name.
  int written = 0;
  for (const Copy& cp : copies) {
    std::string bytes, why;
    if (!read_file(cp.from.string(), bytes, why, false) || !write_file_replacing(cp.to, bytes, &why)) {
      std::cerr << "tovik-batch gather: cannot copy " << cp.from.string() << " to " << cp.to
                << ": " << why << "\n";
      return 1;
    }
    ++written;
  }

  // 5. The joined run log.
  std::vector<std::string> out;
  int head_from = -1;
  for (int ci = 0; ci < int(states.size()) && head_from < 0; ++ci)
    if (states[ci].has_log) head_from = ci;
  if (head_from >= 0) {
    const ChunkState& s = states[head_from];
    int end = s.heading_at.empty() ? 0 : section_start(s, 1);
    for (int i = 0; i < end; ++i) out.push_back(s.log[i]);
  }
  for (int ci = 0; ci < int(states.size()); ++ci) {
    const ChunkEntry& c = m.chunks[ci];
    const ChunkState& s = states[ci];
    for (int k = 1; k <= s.finished; ++k) {
      int to = section_start(s, k + 1);
      for (int i = section_start(s, k); i < to; ++i) out.push_back(global_line(s.log[i], c));
    }
    if (s.complete) continue;
    // The failed chunk's own account of the dataset it stopped in.
    if (s.has_log && int(s.heading_at.size()) > s.finished)
      for (int i = section_start(s, s.finished + 1); i < int(s.log.size()); ++i)
        out.push_back(global_line(s.log[i], c));
    out.push_back("");
    out.push_back(" tovik-batch gather: " + c.name + " (" + datasets_text(c.first, c.last) +
                  "): " + s.problem);
    if (c.first + s.finished <= c.last)
      out.push_back(" tovik-batch gather: " + datasets_text(c.first + s.finished, c.last) +
                  (c.first + s.finished == c.last ? " is" : " are") + " missing from this folder");
  }
  const ChunkState& last = states.back();
  if (last.complete) {
    int k = int(last.heading_at.size());
    for (int i = section_start(last, k); i <= last.end_of_data_at; ++i)
      out.push_back(global_line(last.log[i], m.chunks.back()));
  }
  for (int ci = 0; ci < int(states.size()); ++ci) {
    const ChunkState& s = states[ci];
    if (!s.has_log || s.end_of_data_at < 0) continue;
    if (states.size() > 1) {
      out.push_back("");
      out.push_back(" Timing of " + m.chunks[ci].name + " (" +
                    datasets_text(m.chunks[ci].first, m.chunks[ci].last) + "):");
    }
    for (int i = s.end_of_data_at + 1; i < s.timing_end; ++i) out.push_back(s.log[i]);
  }
  // Every chunk skipped all its datasets: one run would end with the
  // no-results stop, and so does the joined log.
  bool none_computed = true;
  for (const ChunkState& s : states) none_computed = none_computed && s.all_skipped;
  if (none_computed) {
    out.push_back("");
    out.push_back(std::string(no_results_text) + ": all " + std::to_string(m.datasets.size()) +
                  " datasets of protocol.dat were skipped (the warnings above say why)");
  }
  std::string joined;
  for (const std::string& l : out) joined += l + "\n";
  // No chunk has run yet: the run folder's own log is left as it is.
  std::string why;
  if (head_from >= 0 && !write_file_replacing("Tovik.out", joined, &why)) {
    std::cerr << "tovik-batch gather: " << why << "\n";
    return 1;
  }

  // The copies on disk before gather says they are there.
  int here = open(".", O_RDONLY | O_DIRECTORY);
  if (here >= 0) {
    syncfs(here);
    close(here);
  }

  // 6. What was done, and what is missing.
  const int total = int(m.datasets.size());
  if (problems.empty() && none_computed) {
    std::cerr << "tovik-batch gather: no dataset gave results: all " << total
              << " datasets were skipped (Tovik.out says why)\n";
    return 1;
  }
  if (problems.empty()) {
    std::cout << "tovik-batch gather: all " << total << " datasets of " << m.chunks.size()
              << " chunks gathered here: " << written
              << " files under their one-run names, and Tovik.out joined in dataset order\n";
    return 0;
  }
  std::cerr << "tovik-batch gather: PARTIAL: " << gathered << " of " << total
            << " datasets gathered (" << written << " files); " << problems.size() << " of "
            << m.chunks.size() << " chunks are not complete:\n";
  for (const std::string& p : problems) std::cerr << "  " << p << "\n";
  std::cerr << "  run them again (tovik-batch run " << dir << ", or resubmit their Slurm tasks) "
            << "and gather again; Tovik.out marks the gaps\n";
  return 1;
}

}  // namespace batch
