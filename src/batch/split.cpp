// `tovik-batch split N DIR`: the run folder's protocol.dat cut into N chunks
// of consecutive whole datasets, each in a run folder of its own under DIR.
//
// Method. protocol.dat is scanned line by line the way the program reads
// it: blank lines are skipped, a dataset is a count record followed by that
// many reading records, a count of 0 (or an empty value or a slash, which
// leave it 0) ends the data, a negative count is a dataset without readings.
// A chunk's protocol.dat is the exact bytes of its lines, so its program
// run reads the same records as one run of the whole file does.
//
// Limit: a reading record may in principle continue on the next line; the
// scan needs every reading on one line (as the program's own exports and
// field converters write them). A reading line with fewer values than the
// shortest inverse reading (6) is refused rather than guessed at, and
// gather checks each chunk's reading counts against the manifest.
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "batch.h"

namespace fs = std::filesystem;

namespace batch {
namespace {

constexpr int max_readings = 5000;       // readings per dataset the program accepts
constexpr int min_inverse_values = 6;    // number, P+, P-, C+, C-, R

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
bool is_separator(char c) { return is_blank(c) || c == ',' || c == '\n'; }

bool blank_line(const std::string& s) {
  for (char c : s)
    if (!is_blank(c) && c != '\n') return false;
  return true;
}

// One value of a record as the free-format reader hands it out.
struct Value {
  enum Kind { text, empty, slash } kind;
  std::string s;
};

// The values of one line, in order, with repeat counts r*v expanded (capped
// at `enough`), stopping at a slash.
std::vector<Value> values_of_line(const std::string& line, size_t enough) {
  std::vector<Value> out;
  size_t i = 0, n = line.size();
  bool after_value = false;
  while (i < n && out.size() < enough) {
    char c = line[i];
    if (c == '\n') break;
    if (is_blank(c)) {
      ++i;
      continue;
    }
    if (c == ',') {
      if (!after_value) out.push_back({Value::empty, ""});
      after_value = false;
      ++i;
      continue;
    }
    if (c == '/') {
      out.push_back({Value::slash, ""});
      break;
    }
    size_t j = i;
    while (j < n && !is_separator(line[j]) && line[j] != '/') ++j;
    std::string tok = line.substr(i, j - i);
    i = j;
    after_value = true;
    size_t star = tok.find('*');
    if (star != std::string::npos && star > 0 &&
        tok.find_first_not_of("0123456789") == star) {
      long r = std::strtol(tok.substr(0, star).c_str(), nullptr, 10);
      std::string v = tok.substr(star + 1);
      for (long k = 0; k < r && out.size() < enough; ++k)
        out.push_back(v.empty() ? Value{Value::empty, ""} : Value{Value::text, v});
      continue;
    }
    out.push_back({Value::text, tok});
  }
  return out;
}

bool is_integer(const std::string& s) {
  size_t k = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  if (k >= s.size() || s.size() - k > 9) return false;
  for (size_t i = k; i < s.size(); ++i)
    if (!std::isdigit((unsigned char)s[i])) return false;
  return true;
}

bool is_number(const std::string& s) {
  if (s.empty()) return false;
  std::string t = s;
  for (char& c : t)
    if (c == 'd' || c == 'D') c = 'e';
  char* end = nullptr;
  std::strtod(t.c_str(), &end);
  return end && *end == '\0';
}

// A reading line is complete when it holds the values of the shortest
// inverse reading, or a slash or an unreadable value ends it (the program
// then rejects the reading and goes on with the next line).
bool reading_line_complete(const std::string& line) {
  std::vector<Value> v = values_of_line(line, min_inverse_values);
  if (v.size() >= size_t(min_inverse_values)) return true;
  for (const Value& x : v)
    if (x.kind == Value::slash || (x.kind == Value::text && !is_number(x.s))) return true;
  return false;
}

// The job type: the first value of the record after the title line.
int job_type_of(const std::string& control) {
  size_t pos = control.find('\n');
  while (pos != std::string::npos && pos + 1 < control.size()) {
    size_t end = control.find('\n', pos + 1);
    std::string line = control.substr(pos + 1, end == std::string::npos ? end : end - pos - 1);
    pos = end;
    if (blank_line(line)) continue;
    std::vector<Value> v = values_of_line(line, 1);
    if (v.empty() || v[0].kind != Value::text || !is_integer(v[0].s)) return -1;
    return std::atoi(v[0].s.c_str());
  }
  return -1;
}

int refuse(const std::string& why) {
  std::cerr << "tovik-batch split: " << why << "\n";
  return 1;
}

// Inputs a chunk folder needs besides protocol.dat: Tovik.in, mesh.dat,
// and every file the control file names on a line of its own (the start
// resistivities are read from the first 15 characters of such a line).
bool find_inputs(const std::string& control, std::vector<std::string>& inputs,
                 std::string& error) {
  std::set<std::string> seen;
  inputs = {"Tovik.in"};
  seen.insert("Tovik.in");
  seen.insert("protocol.dat");
  seen.insert("chargeability.dat");  // cut by dataset, never copied whole
  if (fs::is_regular_file("mesh.dat")) {
    inputs.push_back("mesh.dat");
    seen.insert("mesh.dat");
  }
  for (const std::string& raw : split_lines(control)) {
    std::string name = raw.substr(0, 15);
    size_t cut = name.find_first_of("\r\n");
    if (cut != std::string::npos) name.erase(cut);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name.empty() || seen.count(name)) continue;
    std::error_code ec;
    if (!fs::is_regular_file(name, ec)) continue;
    if (name.find('/') != std::string::npos) {
      error = "Tovik.in names the file \"" + name +
              "\" by a path; each chunk runs in a folder of its own, so put the file in "
              "the run folder and name it without a path";
      return false;
    }
    seen.insert(name);
    inputs.push_back(name);
  }
  return true;
}

}  // namespace

bool cut_chargeability(const std::string& text, const std::vector<DatasetEntry>& datasets,
                       ChargeabilityParts& parts, std::string& error) {
  const std::vector<std::string> lines = split_lines(text);
  parts = ChargeabilityParts();
  size_t i = 0;
  auto line_no = [&] { return "chargeability.dat, line " + std::to_string(i + 1) + ": "; };
  // Blank lines go with the record after them, so the parts hold every byte.
  auto take_blank = [&](std::string& into) {
    while (i < lines.size() && blank_line(lines[i])) into += lines[i++];
  };
  take_blank(parts.head);
  if (i == lines.size()) {
    error = "chargeability.dat holds no error model (floor and relative error)";
    return false;
  }
  if (values_of_line(lines[i], 2).size() < 2) {
    error = line_no() + "the error model (floor and relative error) is not on one line; split needs "
                        "each record of chargeability.dat on one line";
    return false;
  }
  parts.head += lines[i++];
  for (const DatasetEntry& d : datasets) {
    std::string block;
    take_blank(block);
    if (i == lines.size()) {
      error = "chargeability.dat ends before the chargeabilities of dataset " + std::to_string(d.global) +
              " of protocol.dat (one run would stop there with a FATAL error)";
      return false;
    }
    std::vector<Value> v = values_of_line(lines[i], 1);
    if (v.empty() || v[0].kind != Value::text || !is_integer(v[0].s) || std::atoi(v[0].s.c_str()) != d.readings) {
      error = line_no() + "expected the reading count of dataset " + std::to_string(d.global) + ", " +
              std::to_string(d.readings) + " as in protocol.dat, found \"" +
              std::string(v.empty() || v[0].kind != Value::text ? "" : v[0].s) +
              "\" (one run would stop there with a FATAL error)";
      return false;
    }
    block += lines[i++];
    for (int r = 1; r <= d.readings; ++r) {
      take_blank(block);
      if (i == lines.size()) {
        error = "chargeability.dat ends inside dataset " + std::to_string(d.global) + ": " + std::to_string(r - 1) +
                " of " + std::to_string(d.readings) + " chargeabilities found";
        return false;
      }
      if (values_of_line(lines[i], 2).size() < 2) {
        error = line_no() + "chargeability " + std::to_string(r) + " of dataset " + std::to_string(d.global) +
                " holds fewer values than a record needs (number, m_a); split needs each record on one line";
        return false;
      }
      block += lines[i++];
    }
    parts.blocks.push_back(block);
  }
  return true;
}

std::string chunk_chargeability(const ChargeabilityParts& parts, const ChunkEntry& c) {
  std::string s = parts.head;
  for (int g = c.first; g <= c.last; ++g) s += parts.blocks[size_t(g - 1)];
  return s;
}

int split_command(const std::vector<std::string>& args) {
  if (args.size() != 2) {
    std::cerr << "tovik-batch split: needs N and DIR (tovik-batch split N DIR)\n";
    return 2;
  }
  int num_chunks = 0;
  if (!is_integer(args[0]) || (num_chunks = std::atoi(args[0].c_str())) < 1) {
    std::cerr << "tovik-batch split: N must be a whole number of chunks, 1 or more (found \""
              << args[0] << "\")\n";
    return 2;
  }
  const std::string dir = args[1];

  // 1. The run folder: an inversion with a protocol.dat.
  std::string control, protocol, why;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status("Tovik.in", ec)))
    return refuse("no Tovik.in here: run split in the run folder (the one holding Tovik.in)");
  if (!read_file("Tovik.in", control, why, true)) return refuse(why);
  int job_type = job_type_of(control);
  if (job_type != 1)
    return refuse("Tovik.in is not an inversion (job_type 1): a forward run models a single "
                  "dataset, there is nothing to split");
  if (!fs::exists(fs::symlink_status("protocol.dat", ec))) return refuse("no protocol.dat here");
  if (!read_file("protocol.dat", protocol, why, true)) return refuse(why);

  // 2. The datasets of protocol.dat and their lines.
  std::vector<std::string> lines = split_lines(protocol);
  std::vector<DatasetEntry> datasets;
  std::vector<int> end_of_dataset;  // 0-based index of the line after each dataset
  size_t i = 0;
  int end_line = 0;  // 1-based line of a count 0 that ends the data, or 0
  auto skip_blank = [&]() {
    while (i < lines.size() && blank_line(lines[i])) ++i;
  };
  for (;;) {
    skip_blank();
    if (i == lines.size()) break;
    std::string line = lines[i];
    if (i == 0 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    std::vector<Value> v = values_of_line(line, 1);
    int count = 0;
    if (!v.empty() && v[0].kind == Value::text) {
      if (!is_integer(v[0].s))
        return refuse("protocol.dat, line " + std::to_string(i + 1) + ": the count of dataset " +
                      std::to_string(datasets.size() + 1) + " is \"" + v[0].s +
                      "\", not a whole number (one run would stop there with a FATAL error)");
      count = std::atoi(v[0].s.c_str());
    }
    if (count == 0) {
      end_line = int(i) + 1;
      break;
    }
    if (count > max_readings)
      return refuse("protocol.dat, line " + std::to_string(i + 1) + ": dataset " +
                    std::to_string(datasets.size() + 1) + " announces " + std::to_string(count) +
                    " readings, more than the 5000 a dataset may hold");
    DatasetEntry d;
    d.global = int(datasets.size()) + 1;
    d.readings = count;
    d.line = int(i) + 1;
    ++i;
    for (int r = 1; r <= count; ++r) {
      skip_blank();
      if (i == lines.size())
        return refuse("protocol.dat ends inside dataset " + std::to_string(d.global) + " (line " +
                      std::to_string(d.line) + "): " + std::to_string(r - 1) + " of " +
                      std::to_string(count) + " readings found");
      if (!reading_line_complete(lines[i]))
        return refuse("protocol.dat, line " + std::to_string(i + 1) + ": reading " +
                      std::to_string(r) + " of dataset " + std::to_string(d.global) +
                      " holds fewer values than a reading needs; split needs every reading "
                      "on one line");
      ++i;
    }
    datasets.push_back(d);
    end_of_dataset.push_back(int(i));
  }
  if (datasets.empty()) return refuse("protocol.dat holds no dataset");

  // 3. Inputs every chunk needs, and a fresh batch folder.
  std::vector<std::string> inputs;
  std::string error;
  if (!find_inputs(control, inputs, error)) return refuse(error);
  // The chargeability of every dataset travels with it: a chunk without
  // its part of chargeability.dat would end All ok with no chargeability
  // results at all.
  const bool has_chargeability = fs::exists(fs::symlink_status("chargeability.dat", ec));
  ChargeabilityParts chargeability;
  if (has_chargeability) {
    std::string text;
    if (!read_file("chargeability.dat", text, why, true)) return refuse(why);
    if (!cut_chargeability(text, datasets, chargeability, error)) return refuse(error);
  }
  if (fs::exists(dir, ec)) {
    if (!fs::is_directory(dir, ec)) return refuse(dir + " exists and is not a folder");
    if (!fs::is_empty(dir, ec))
      return refuse(dir + " already exists and is not empty; split overwrites nothing: "
                    "remove it or name another folder");
  }
  fs::create_directories(dir, ec);
  if (ec) return refuse("cannot create " + dir + ": " + ec.message());

  // 4. Chunk sizes as even as possible, the first ones one dataset longer.
  const int num_datasets = int(datasets.size());
  bool fewer = num_chunks > num_datasets;
  if (fewer) num_chunks = num_datasets;
  int width = std::max(3, int(std::to_string(num_chunks).size()));
  Manifest m;
  m.run_folder = absolute_path(".");
  m.protocol_size = protocol.size();
  m.protocol_hash = fnv1a(protocol);
  int next = 0;
  for (int c = 0; c < num_chunks; ++c) {
    int size = num_datasets / num_chunks + (c < num_datasets % num_chunks ? 1 : 0);
    std::string digits = std::to_string(c + 1);
    ChunkEntry ch;
    ch.name = "chunk" + std::string(size_t(width) - digits.size(), '0') + digits;
    ch.first = next + 1;
    ch.last = next + size;
    // Lines: from the first dataset's count (line 1 for the first chunk)
    // to the line before the next chunk's first count.
    int from = c == 0 ? 0 : datasets[next].line - 1;
    int to = c == num_chunks - 1 ? end_of_dataset[next + size - 1] : datasets[next + size].line - 1;
    ch.first_line = from + 1;
    ch.last_line = to;
    for (int k = 0; k < size; ++k) {
      datasets[next + k].chunk = c;
      datasets[next + k].local = k + 1;
    }
    std::string part;
    for (int l = from; l < to; ++l) part += lines[l];
    fs::path folder = fs::path(dir) / ch.name;
    fs::create_directory(folder, ec);
    if (ec) return refuse("cannot create " + folder.string() + ": " + ec.message());
    for (const std::string& f : inputs) {
      fs::copy_file(f, folder / f, ec);
      if (ec) return refuse("cannot copy " + f + " to " + folder.string() + ": " + ec.message());
    }
    if (!write_file_replacing((folder / "protocol.dat").string(), part, &why)) return refuse(why);
    if (has_chargeability &&
        !write_file_replacing((folder / "chargeability.dat").string(), chunk_chargeability(chargeability, ch), &why))
      return refuse(why);
    m.chunks.push_back(ch);
    next += size;
  }
  m.datasets = datasets;
  // The manifest last: a batch folder without one is an unfinished split.
  if (!write_manifest(dir, m, error)) return refuse(error);

  // 5. What was done.
  std::cout << "tovik-batch split: " << num_datasets << " dataset" << (num_datasets > 1 ? "s" : "")
            << " of protocol.dat into " << num_chunks << " chunk" << (num_chunks > 1 ? "s" : "")
            << " under " << absolute_path(dir) << "\n";
  if (fewer)
    std::cout << "  (" << args[0] << " chunks asked for, but there are only " << num_datasets
              << " datasets: one chunk each)\n";
  for (const ChunkEntry& c : m.chunks) {
    std::cout << "  " << c.name << "  " << datasets_text(c.first, c.last) << "  (protocol.dat lines " << c.first_line << "-" << c.last_line << ")\n";
  }
  std::cout << "  each chunk folder holds its part of protocol.dat"
            << (has_chargeability ? " and of chargeability.dat" : "") << " and a copy of";
  for (const std::string& f : inputs) std::cout << " " << f;
  std::cout << "\n  the manifest (global dataset numbers per chunk) is "
            << (fs::path(dir) / "manifest.txt").string() << "\n";
  if (end_line > 0) {
    int after = 0;
    for (size_t l = size_t(end_line); l < lines.size(); ++l)
      if (!blank_line(lines[l])) ++after;
    if (after > 0)
      std::cout << "  note: protocol.dat line " << end_line
                << " holds a count of 0, which ends the data; the " << after
                << " non-blank lines after it are not read (nor by one run)\n";
  }
  std::cout << "next: tovik-batch run " << dir << "   (or: tovik-batch slurm " << dir
            << " > job.sh; sbatch job.sh)\n"
               "then: tovik-batch gather "
            << dir << "\n";
  return 0;
}

}  // namespace batch
