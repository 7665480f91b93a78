// Reader of the unified data format: an electrode block and a reading block.
//
//   <count> [# comment]
//   # x z            (or # x y z; names the position columns)
//   <x> <z>          (count lines)
//   <count> [# comment]
//   # a b m n r err  (names the reading columns, any order and letter case)
//   <values>         (count lines)
//
// '#' starts a comment that runs to the end of the line; blank lines are
// skipped; values are separated by blanks, tabs or commas. The column names
// live in a comment line, so the last comment line before the first line of
// values of a block is taken as its header when its words are column names.
// A block with no header takes x z / x y z by the number of values, and the
// reading block a b m n when it has four values (more need a header, since
// the meaning of a fifth value cannot be guessed).
#include <algorithm>
#include <cctype>
#include <cmath>
#include <tuple>
#include <cstdlib>
#include <sstream>

#include "formats.h"

namespace {

struct Line {
  int number;                 // 1-based line of the file
  std::string data;           // before '#'
  std::string comment;        // after '#', "" when none
  bool has_comment = false;
};

std::string lower(std::string s) {
  for (char& c : s) c = (char)std::tolower((unsigned char)c);
  return s;
}

// Values of a line: blanks, tabs, commas and semicolons separate them.
std::vector<std::string> words(std::string s) {
  for (char& c : s)
    if (c == ';') c = ' ';
  return split_values(s, true);
}

std::string where(const std::string& path, int line) { return path + ", line " + std::to_string(line) + ": "; }

bool parse_double(const std::string& s, double& v) {
  const char* p = s.c_str();
  char* end = nullptr;
  v = std::strtod(p, &end);
  return end != p && *end == '\0';
}

bool parse_count(const std::string& s, long& v) {
  const char* p = s.c_str();
  char* end = nullptr;
  v = std::strtol(p, &end, 10);
  return end != p && *end == '\0';
}

// Canonical names of the columns a reading block may hold.
std::string canonical_reading_column(const std::string& w) {
  std::string s = lower(w);
  if (s == "a" || s == "c1") return "a";
  if (s == "b" || s == "c2") return "b";
  if (s == "m" || s == "p1") return "m";
  if (s == "n" || s == "p2") return "n";
  if (s == "r" || s == "rho" || s == "rhos" || s == "res") return "r";
  if (s == "u" || s == "v") return "u";
  if (s == "i") return "i";
  if (s == "rhoa" || s == "ra" || s == "rhoa_ohmm") return "rhoa";
  if (s == "k") return "k";
  if (s == "err" || s == "error") return "err";
  if (s == "valid") return "valid";
  if (s == "ip" || s == "m_ip") return "ip";
  return "";
}

bool is_position_header(const std::vector<std::string>& w) {
  if (w.size() < 2 || w.size() > 3) return false;
  for (const std::string& s : w) {
    std::string l = lower(s);
    if (l != "x" && l != "y" && l != "z" && l != "h") return false;
  }
  return true;
}

bool is_reading_header(const std::vector<std::string>& w) {
  int known = 0;
  bool has_abmn[4] = {false, false, false, false};
  for (const std::string& s : w) {
    std::string c = canonical_reading_column(s);
    if (c.empty()) continue;
    ++known;
    if (c == "a") has_abmn[0] = true;
    if (c == "b") has_abmn[1] = true;
    if (c == "m") has_abmn[2] = true;
    if (c == "n") has_abmn[3] = true;
  }
  return known >= 4 && has_abmn[0] && has_abmn[1] && has_abmn[2] && has_abmn[3];
}

struct Cursor {
  const std::vector<Line>& lines;
  size_t next = 0;
  std::string last_comment;  // last comment-only line seen by next_data()
  int last_comment_line = 0;
  bool has_last_comment = false;
  // The next line with values; nullptr at the end of the file.
  const Line* next_data() {
    has_last_comment = false;
    while (next < lines.size()) {
      const Line& l = lines[next++];
      if (!words(l.data).empty()) return &l;
      if (l.has_comment) {
        last_comment = l.comment;
        last_comment_line = l.number;
        has_last_comment = true;
      }
    }
    return nullptr;
  }
};

long read_block_count(Cursor& c, const std::string& path, const char* what, int last_line) {
  const Line* l = c.next_data();
  if (!l)
    throw ImportError(path + " ends at line " + std::to_string(last_line) + ": expected the " + what +
                      " (one integer)");
  std::vector<std::string> w = words(l->data);
  long count = 0;
  if (w.size() != 1 || !parse_count(w[0], count) || count < 0) {
    // two or three numbers where the reading count belongs: one more position
    bool position = std::string(what) == "reading count" && (w.size() == 2 || w.size() == 3);
    for (const std::string& v : w) {
      double d;
      if (!parse_double(v, d)) position = false;
    }
    throw ImportError(where(path, l->number) + "expected the " + what + " (one integer of 0 or more), found \"" +
                      l->data + "\"" + (position ? " - is the electrode count too small?" : ""));
  }
  return count;
}

}  // namespace

int FieldFile::column(const std::string& name) const {
  for (size_t i = 0; i < columns.size(); ++i)
    if (columns[i] == name) return (int)i;
  return -1;
}

FieldFile read_unified_lines(const std::string& path, const std::vector<std::string>& text_lines) {
  std::vector<Line> lines;
  int number = 0;
  for (const std::string& text : text_lines) {
    ++number;
    Line l;
    l.number = number;
    size_t hash = text.find('#');
    l.data = text.substr(0, hash);
    if (hash != std::string::npos) {
      l.comment = text.substr(hash + 1);
      l.has_comment = true;
    }
    lines.push_back(l);
  }
  FieldFile f;
  f.path = path;
  Cursor c{lines, 0, "", 0, false};

  // 1. Electrode block.
  long num_electrodes = read_block_count(c, path, "electrode count", number);
  if (num_electrodes < 1) throw ImportError(path + ": the electrode count is 0: the file holds no electrode");
  std::vector<std::string> position_columns;
  std::vector<int> electrode_lines;
  for (long k = 0; k < num_electrodes; ++k) {
    const Line* l = c.next_data();
    if (!l)
      throw ImportError(path + " ends at line " + std::to_string(number) + ": expected electrode " +
                        std::to_string(k + 1) + " of " + std::to_string(num_electrodes) + " (its position x z)");
    std::vector<std::string> w = words(l->data);
    if (k == 0) {
      std::vector<std::string> h = c.has_last_comment ? words(c.last_comment) : std::vector<std::string>();
      if (is_position_header(h)) {
        for (std::string& s : h) position_columns.push_back(lower(s));
      } else if (w.size() == 2) {
        position_columns = {"x", "z"};
      } else {
        position_columns = {"x", "y", "z"};
      }
    }
    if (w.size() != position_columns.size()) {
      std::string expected;
      for (const std::string& s : position_columns) expected += (expected.empty() ? "" : " ") + s;
      if (has_decimal_comma(l->data))
        throw ImportError(value_count_message(path, l->number, l->data, position_columns.size(), w.size(), ""));
      throw ImportError(where(path, l->number) + "expected the position of electrode " + std::to_string(k + 1) + " (" +
                        expected + "), found \"" + l->data + "\"" +
                        (w.size() == 1 ? " - is the electrode count too large?"
                         : w.size() > position_columns.size() ? " - one value too many"
                                                              : ""));
    }
    FieldElectrode e{0, 0, 0};
    for (size_t j = 0; j < position_columns.size(); ++j) {
      double v = 0;
      if (!parse_double(w[j], v) || !std::isfinite(v))
        throw ImportError(where(path, l->number) + "expected a number for " + position_columns[j] + " of electrode " +
                          std::to_string(k + 1) + ", found \"" + w[j] + "\"");
      const std::string& name = position_columns[j];
      if (name == "x") e.x = v;
      if (name == "y") e.y = v;
      if (name == "z" || name == "h") e.z = v;
    }
    f.electrodes.push_back(e);
    electrode_lines.push_back(l->number);
  }
  // Two electrodes at one position: a copied line or a wrong count.
  std::vector<size_t> order(f.electrodes.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = k;
  auto key = [&](size_t k) { return std::make_tuple(f.electrodes[k].x, f.electrodes[k].y, f.electrodes[k].z); };
  std::sort(order.begin(), order.end(), [&](size_t p, size_t q) { return key(p) < key(q) || (key(p) == key(q) && p < q); });
  for (size_t k = 1; k < order.size(); ++k)
    if (key(order[k]) == key(order[k - 1]))
      throw ImportError(where(path, electrode_lines[order[k]]) + "electrode " + std::to_string(order[k] + 1) +
                        " is at the position of electrode " + std::to_string(order[k - 1] + 1) + " (line " +
                        std::to_string(electrode_lines[order[k - 1]]) + "): expected one electrode per position");

  // 2. Reading block.
  long num_readings = read_block_count(c, path, "reading count", number);
  for (long k = 0; k < num_readings; ++k) {
    const Line* l = c.next_data();
    if (!l)
      throw ImportError(path + " ends at line " + std::to_string(number) + ": expected reading " +
                        std::to_string(k + 1) + " of " + std::to_string(num_readings));
    std::vector<std::string> w = words(l->data);
    if (k == 0) {
      std::vector<std::string> h = c.has_last_comment ? words(c.last_comment) : std::vector<std::string>();
      int known = 0;
      for (const std::string& s : h) known += canonical_reading_column(s).empty() ? 0 : 1;
      if (is_reading_header(h)) {
        for (const std::string& s : h) {
          std::string name = canonical_reading_column(s);
          if (!name.empty() && std::find(f.columns.begin(), f.columns.end(), name) != f.columns.end())
            throw ImportError(where(path, c.last_comment_line) + "the header names column " + name +
                              " twice: expected each column once, found \"" + c.last_comment + "\"");
          f.columns.push_back(name.empty() ? "(" + lower(s) + ")" : name);
        }
      } else if (known >= 2 && 2 * known > (int)h.size()) {  // a header, but not a full one
        std::string missing;
        for (const char* need : {"a", "b", "m", "n"}) {
          bool found = false;
          for (const std::string& s : h) found = found || canonical_reading_column(s) == need;
          if (!found) missing += std::string(missing.empty() ? "" : " ") + need;
        }
        throw ImportError(where(path, c.last_comment_line) + "expected the reading columns a b m n (current and "
                          "potential electrodes) in the header, found \"" + c.last_comment + "\" without " + missing);
      } else if (w.size() == 4) {
        f.columns = {"a", "b", "m", "n"};
      } else {
        throw ImportError(where(path, l->number) +
                          "expected a comment line naming the reading columns before the first reading (for "
                          "example \"# a b m n r err\"), found none");
      }
    }
    if (w.size() != f.columns.size()) {
      if (has_decimal_comma(l->data))
        throw ImportError(value_count_message(path, l->number, l->data, f.columns.size(), w.size(), ""));
      throw ImportError(where(path, l->number) + "expected " + std::to_string(f.columns.size()) +
                        " values for reading " + std::to_string(k + 1) + " (columns of the header), found " +
                        std::to_string(w.size()) + (w.size() == 1 ? " - is the reading count too large?" : ""));
    }
    std::vector<double> row;
    for (size_t j = 0; j < f.columns.size(); ++j) {
      double v = 0;
      std::string lw = lower(w[j]);
      if (lw == "nan" || lw == "-nan" || lw == "inf" || lw == "-inf") {
        v = std::nan("");
      } else if (!parse_double(w[j], v)) {
        throw ImportError(where(path, l->number) + "expected a number in column " + std::to_string(j + 1) + " (" +
                          f.columns[j] + ") of reading " + std::to_string(k + 1) + ", found \"" + w[j] + "\"");
      }
      row.push_back(v);
    }
    f.readings.push_back(row);
    f.reading_lines.push_back(l->number);
  }
  // What follows the block is ignored (a topography block of x [y] z
  // lines and its count), but a line holding a whole reading means the
  // count is too small: taking it at its word would drop the readings
  // after it without a word.
  if (const Line* l = c.next_data()) {
    std::vector<std::string> w = words(l->data);
    bool reading = w.size() == f.columns.size();
    for (const std::string& v : w) {
      double d;
      if (!parse_double(v, d)) reading = false;
    }
    if (reading)
      throw ImportError(where(path, l->number) + "holds a reading (the " + std::to_string(w.size()) +
                        " values the header names) after the " + std::to_string(num_readings) + " reading" +
                        (num_readings == 1 ? "" : "s") + " the count announces - is the reading count too small?");
    ++f.num_trailing_lines;
  }
  while (c.next_data()) ++f.num_trailing_lines;
  return f;
}
