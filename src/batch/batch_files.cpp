// The manifest of a batch folder and the file helpers of tovik-batch.
//
// manifest.txt is plain text, one keyword-led record per line, '#' lines
// are comments:
//   run_folder /abs/path            the folder split (rest of the line)
//   protocol_size 12345             bytes of its protocol.dat at split time
//   protocol_fnv1a 0123456789abcdef FNV-1a 64-bit hash of those bytes
//   chunk chunk001 1 10 1 540       name, first and last global dataset,
//                                   first and last line of protocol.dat
//   dataset 7 chunk001 7 12 325     global number, chunk, local number,
//                                   count record, line of the count record
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "batch.h"
#include "common/input_screen.h"

namespace fs = std::filesystem;

namespace batch {

std::string dataset_prefix(int n) {
  char s[32];
  if (n <= 999)
    std::snprintf(s, sizeof s, "f%03d", n);
  else
    std::snprintf(s, sizeof s, "f%d", n);
  return s;
}

bool parse_result_name(const std::string& name, std::string& digits, std::string& rest) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  size_t n = name.size(), i = 1;
  if (n < 2 || name[0] != 'f') return false;
  while (i < n && digit(name[i])) ++i;
  if (i == 1) return false;
  digits = name.substr(1, i - 1);
  rest = name.substr(i);
  if (i < n && name[i] == '.') {
    size_t j = ++i;
    while (i < n && digit(name[i])) ++i;
    if (i == j) return false;
  }
  if (i >= n || name[i] != '_') return false;
  size_t j = ++i;
  while (i < n && std::isalpha((unsigned char)name[i])) ++i;
  if (i == j) return false;
  std::string ext = name.substr(i);
  return ext == ".dat" || ext == ".vtk";
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size() - 1;
    lines.push_back(text.substr(start, end - start + 1));
    start = end + 1;
  }
  return lines;
}

const char* const no_results_text = " FATAL: no dataset gave results";

bool skipped_every_dataset(const std::string& text) {
  size_t end = text.rfind(" End of data:  Terminating\n");
  return end != std::string::npos && text.find(std::string("\n") + no_results_text, end) != std::string::npos;
}

std::string datasets_text(int first, int last) {
  if (first == last) return "dataset " + std::to_string(first);
  return "datasets " + std::to_string(first) + "-" + std::to_string(last);
}

bool read_file(const std::string& path, std::string& out) {
  std::string why;
  return read_file(path, out, why, false);
}

bool read_file(const std::string& path, std::string& out, std::string& why, bool text) {
  return screen::read_file(path, screen::max_data_bytes, text, out, why);
}

bool write_file_replacing(const std::string& path, const std::string& content, std::string* why) {
  std::string reason;
  bool ok = screen::write_file_atomically(path, content, reason);
  if (!ok && why) *why = reason;
  return ok;
}

std::uint64_t fnv1a(const std::string& bytes) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

std::string absolute_path(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(path), ec);
  return ec ? fs::absolute(path).string() : p.string();
}

int usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? int(n) : 1;
}

std::string self_path() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("tovik-batch") : p.string();
}

std::string tovik_path() {
  const char* env = std::getenv("TOVIK");
  if (env && *env) return absolute_path(env);
  fs::path p = fs::path(self_path()).parent_path() / "tovik";
  return p.string();
}

// Process id of a program run holding the folder's run lock (Tovik.lock),
// or 0 when none does.
long run_in_progress(const std::string& folder_path) {
  fs::path folder = folder_path;
  int fd = open((folder / "Tovik.lock").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  long pid = 0;
  if (fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK) pid = fl.l_pid > 0 ? fl.l_pid : 1;
  close(fd);
  return pid;
}

bool write_manifest(const std::string& dir, const Manifest& m, std::string& error) {
  std::ostringstream o;
  o << "# tovik-batch manifest: protocol.dat split into chunks of whole datasets.\n"
       "# Written by `tovik-batch split`; read by run, slurm and gather. Do not edit.\n";
  o << "run_folder " << m.run_folder << "\n";
  o << "protocol_size " << m.protocol_size << "\n";
  char hash[32];
  std::snprintf(hash, sizeof hash, "%016llx", (unsigned long long)m.protocol_hash);
  o << "protocol_fnv1a " << hash << "\n";
  o << "# chunk  name  first_dataset  last_dataset  first_line  last_line\n";
  for (const ChunkEntry& c : m.chunks)
    o << "chunk " << c.name << " " << c.first << " " << c.last << " " << c.first_line << " "
      << c.last_line << "\n";
  o << "# dataset  global  chunk  local  readings  line\n";
  for (const DatasetEntry& d : m.datasets)
    o << "dataset " << d.global << " " << m.chunks[d.chunk].name << " " << d.local << " "
      << d.readings << " " << d.line << "\n";
  std::string why;
  if (!write_file_replacing((fs::path(dir) / "manifest.txt").string(), o.str(), &why)) {
    error = why;
    return false;
  }
  return true;
}

bool read_manifest(const std::string& dir, Manifest& m, std::string& error) {
  std::string path = (fs::path(dir) / "manifest.txt").string();
  std::string text, why;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) {
    error = path + " not found: " + dir + " is not a folder made by `tovik-batch split`";
    return false;
  }
  if (!read_file(path, text, why, true)) {
    error = why;
    return false;
  }
  m = Manifest();
  std::map<std::string, int> chunk_index;
  std::istringstream in(text);
  std::string line;
  int line_no = 0;
  auto bad = [&](const std::string& why) {
    error = path + ", line " + std::to_string(line_no) + ": " + why;
    return false;
  };
  while (std::getline(in, line)) {
    ++line_no;
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    std::string key;
    ls >> key;
    if (key == "run_folder") {
      std::getline(ls >> std::ws, m.run_folder);
    } else if (key == "protocol_size") {
      ls >> m.protocol_size;
    } else if (key == "protocol_fnv1a") {
      std::string h;
      ls >> h;
      m.protocol_hash = std::strtoull(h.c_str(), nullptr, 16);
    } else if (key == "chunk") {
      ChunkEntry c;
      if (!(ls >> c.name >> c.first >> c.last >> c.first_line >> c.last_line))
        return bad("unreadable chunk record");
      chunk_index[c.name] = int(m.chunks.size());
      m.chunks.push_back(c);
    } else if (key == "dataset") {
      DatasetEntry d;
      std::string name;
      if (!(ls >> d.global >> name >> d.local >> d.readings >> d.line))
        return bad("unreadable dataset record");
      auto it = chunk_index.find(name);
      if (it == chunk_index.end()) return bad("dataset of an unknown chunk " + name);
      d.chunk = it->second;
      if (d.global != int(m.datasets.size()) + 1) return bad("datasets out of order");
      m.datasets.push_back(d);
    } else {
      return bad("unknown record \"" + key + "\"");
    }
  }
  if (m.chunks.empty() || m.datasets.empty()) {
    error = path + " lists no chunks";
    return false;
  }
  why = manifest_inconsistency(m);
  if (!why.empty()) {
    error = path + " has been changed since the split: " + why +
            "; split again (tovik-batch split N DIR in the run folder)";
    return false;
  }
  return true;
}

std::string manifest_inconsistency(const Manifest& m) {
  // Chunks: named chunk + digits (the name is a folder under DIR, so
  // nothing else may reach outside it), each holding the datasets and
  // lines that follow the previous one's, from dataset 1 and line 1.
  std::map<std::string, int> seen;
  for (size_t i = 0; i < m.chunks.size(); ++i) {
    const ChunkEntry& c = m.chunks[i];
    const std::string at = "chunk record " + std::to_string(i + 1) + " (" + c.name + ")";
    if (c.name.size() < 6 || c.name.compare(0, 5, "chunk") != 0 ||
        c.name.find_first_not_of("0123456789", 5) != std::string::npos)
      return at + " does not name a chunk folder (chunk001, ...)";
    if (seen.count(c.name)) return at + " repeats a name";
    seen[c.name] = int(i);
    const int want_first = i == 0 ? 1 : m.chunks[i - 1].last + 1;
    const int want_line = i == 0 ? 1 : m.chunks[i - 1].last_line + 1;
    if (c.first != want_first || c.last < c.first)
      return at + " gives datasets " + std::to_string(c.first) + "-" + std::to_string(c.last) +
             " where the chunks before it end at dataset " + std::to_string(want_first - 1);
    if (c.first_line != want_line || c.last_line < c.first_line)
      return at + " gives lines " + std::to_string(c.first_line) + "-" +
             std::to_string(c.last_line) + " where the chunks before it end at line " +
             std::to_string(want_line - 1);
  }
  if (m.chunks.back().last != int(m.datasets.size()))
    return "the chunks hold " + std::to_string(m.chunks.back().last) + " datasets, the dataset "
           "records " + std::to_string(m.datasets.size());
  // Datasets: each in the chunk whose range holds it, at its place there,
  // its count record on one of the chunk's lines.
  for (const DatasetEntry& d : m.datasets) {
    const ChunkEntry& c = m.chunks[d.chunk];
    if (d.global < c.first || d.global > c.last || d.local != d.global - c.first + 1 ||
        d.line < c.first_line || d.line > c.last_line ||
        (d.global > 1 && d.line <= m.datasets[d.global - 2].line))
      return "dataset record " + std::to_string(d.global) + " does not match chunk " + c.name +
             " (datasets " + std::to_string(c.first) + "-" + std::to_string(c.last) + ", lines " +
             std::to_string(c.first_line) + "-" + std::to_string(c.last_line) + ")";
  }
  return "";
}

}  // namespace batch
