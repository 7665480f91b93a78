// Which format a field file is written in, from its first lines, and the
// text helpers every reader shares.
//
// The tests, in this order (the first that fits wins):
//   ABEM DIP export  a line "DIP EXPORT ..." or a header line "/NumElect ..."
//                    among the first 20 lines;
//   Syscal export    the first line that holds anything names Spa.1 and
//                    Rho or Vp;
//   general array    lines 2, 3 and 4 each hold one number (unit spacing,
//                    array type, sub-array type), the array type an integer;
//   unified format   the first line with values is one integer (the
//                    electrode count), a '#' comment allowed after it.
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/input_screen.h"
#include "formats.h"

namespace {

bool one_number(const std::string& line, double& v) {
  std::vector<std::string> w = split_values(line, true);
  return w.size() == 1 && parse_number(w[0], v);
}

// The first lines of a file as a message shows them (cut, quoted).
std::string first_lines(const std::vector<std::string>& lines) {
  std::string s;
  int shown = 0;
  for (size_t k = 0; k < lines.size() && shown < 3; ++k) {
    std::string t = trim_blanks(lines[k]);
    if (t.empty()) continue;
    if (t.size() > 60) t = t.substr(0, 57) + "...";
    for (char& c : t)
      if ((unsigned char)c < 32) c = ' ';
    s += "\n    line " + std::to_string(k + 1) + ": \"" + t + "\"";
    ++shown;
  }
  return shown ? s : "\n    (no line holds anything)";
}

}  // namespace

std::string trim_blanks(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

FieldFormat format_from_name(const std::string& name) {
  if (name == "unified") return FieldFormat::unified;
  if (name == "abem") return FieldFormat::abem;
  if (name == "syscal") return FieldFormat::syscal;
  if (name == "res2dinv") return FieldFormat::res2dinv;
  return FieldFormat::automatic;
}

const char* format_names() { return "unified, abem, syscal or res2dinv"; }

std::string format_title(FieldFormat format) {
  switch (format) {
    case FieldFormat::unified: return "unified data format";
    case FieldFormat::abem: return "ABEM Terrameter LS DIP export";
    case FieldFormat::syscal: return "Syscal Pro ASCII export";
    case FieldFormat::res2dinv: return "general-array data file (Res2DInv style)";
    case FieldFormat::automatic: break;
  }
  return "unknown";
}

std::vector<std::string> split_values(const std::string& line, bool commas) {
  std::vector<std::string> out;
  std::string w;
  for (char c : line) {
    if (c == ' ' || c == '\t' || c == '\r' || (commas && c == ',')) {
      if (!w.empty()) out.push_back(w);
      w.clear();
    } else {
      w += c;
    }
  }
  if (!w.empty()) out.push_back(w);
  return out;
}

bool parse_number(const std::string& text, double& value) {
  const char* p = text.c_str();
  char* end = nullptr;
  errno = 0;
  value = std::strtod(p, &end);
  return end != p && *end == '\0' && std::isfinite(value);
}

bool has_decimal_comma(const std::string& line) {
  bool blank_separated = line.find_first_of(" \t") != std::string::npos;
  for (size_t k = 1; k + 1 < line.size(); ++k)
    if (line[k] == ',' && std::isdigit((unsigned char)line[k - 1]) && std::isdigit((unsigned char)line[k + 1]) &&
        blank_separated)
      return true;
  return false;
}

std::string value_count_message(const std::string& path, int line_number, const std::string& line,
                                size_t expected, size_t found, const std::string& what) {
  std::string at = path + ", line " + std::to_string(line_number) + ": ";
  if (has_decimal_comma(line))
    return at + "a number is written with a decimal comma (\"" + trim_blanks(line).substr(0, 60) +
           "\"): write decimal points, as the importer reads a comma as a separator";
  return at + "expected " + std::to_string(expected) + " values for " + what + " (the columns of the header), found " +
         std::to_string(found);
}

std::vector<std::string> read_text_lines(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    throw ImportError(path + " is a folder: expected a field file");
  // Regular files only, of at most a text input's size (a FIFO would hang,
  // /dev/zero or a sparse file of some GB never end).
  std::string bytes, refused;
  if (!screen::read_file(path, screen::max_text_bytes, false, bytes, refused)) throw ImportError(refused);
  // A zero byte (a binary file, or a text followed by a run of zeros)
  // stops the reading at its line.
  std::vector<std::string> lines;
  std::string current;
  for (char c : bytes) {
    if (c == '\0')
      throw ImportError(path + ", line " + std::to_string(lines.size() + 1) +
                        ": holds a zero byte: this is not a text file");
    if (c == '\n') {
      lines.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) lines.push_back(current);
  for (std::string& l : lines)
    if (!l.empty() && l.back() == '\r') l.pop_back();
  if (!lines.empty() && lines[0].size() >= 3 && (unsigned char)lines[0][0] == 0xEF &&
      (unsigned char)lines[0][1] == 0xBB && (unsigned char)lines[0][2] == 0xBF)
    lines[0] = lines[0].substr(3);
  return lines;
}

FieldFormat detect_format(const std::vector<std::string>& lines) {
  // 1. ABEM: its format line or its column header
  for (size_t k = 0; k < lines.size() && k < 20; ++k) {
    std::string t = trim_blanks(lines[k]);
    if (t.rfind("DIP EXPORT", 0) == 0 || t.rfind("/NumElect", 0) == 0) return FieldFormat::abem;
  }
  // 2. Syscal: the first line that holds anything names the columns
  for (const std::string& l : lines) {
    std::string t = trim_blanks(l);
    if (t.empty()) continue;
    if (t.find("Spa.1") != std::string::npos &&
        (t.find("Rho") != std::string::npos || t.find("Vp") != std::string::npos))
      return FieldFormat::syscal;
    break;
  }
  // 3. general array: title, unit spacing, array type, sub-array type
  double spacing = 0, type = 0, sub = 0;
  if (lines.size() >= 4 && one_number(lines[1], spacing) && one_number(lines[2], type) && type == std::floor(type) &&
      one_number(lines[3], sub))
    return FieldFormat::res2dinv;
  // 4. unified: the electrode count first
  for (const std::string& l : lines) {
    std::string data = l.substr(0, l.find('#'));
    std::vector<std::string> w = split_values(data, true);
    if (w.empty()) continue;
    double v = 0;
    if (w.size() == 1 && parse_number(w[0], v) && v == std::floor(v)) return FieldFormat::unified;
    break;
  }
  return FieldFormat::automatic;
}

std::string unknown_format_message(const std::string& path, const std::vector<std::string>& lines) {
  return path +
         ": not a field file of a format the importer reads. It reads (the first lines show which):\n"
         "    the unified data format: the electrode count (\"48# Number of sensors\"), a line \"# x z\" and the "
         "positions, then the reading count and a line naming the columns (\"# a b m n r\");\n"
         "    an ABEM Terrameter LS DIP export: a line \"DIP EXPORT [date]\" and the header \"/NumElect XA ZA XB ...\";\n"
         "    a Syscal Pro ASCII export: a first line naming the columns \"Spa.1 Spa.2 Spa.3 Spa.4 Rho ... Vp In\";\n"
         "    a general-array data file (Res2DInv style): a title, the unit spacing, the array type 11, the sub-array "
         "type, one number a line.\n"
         "  The first lines of " + path + ":" + first_lines(lines) +
         "\n  (--format unified, abem, syscal or res2dinv reads a file as that format)";
}

FieldFile read_field_file(const std::string& path, const std::string& format_name) {
  std::vector<std::string> lines = read_text_lines(path);
  bool any = false;
  for (const std::string& l : lines) any = any || l.find_first_not_of(" \t\r") != std::string::npos;
  if (!any) throw ImportError(path + " is empty (no line holds anything): expected a field file");
  FieldFormat format = format_name.empty() ? detect_format(lines) : format_from_name(format_name);
  if (format == FieldFormat::automatic && !format_name.empty())
    throw ImportError("--format: expected " + std::string(format_names()) + ", found \"" + format_name + "\"");
  FieldFile f;
  switch (format) {
    case FieldFormat::unified: f = read_unified_lines(path, lines); break;
    case FieldFormat::abem: f = read_abem_lines(path, lines); break;
    case FieldFormat::syscal: f = read_syscal_lines(path, lines); break;
    case FieldFormat::res2dinv: f = read_res2dinv_lines(path, lines); break;
    case FieldFormat::automatic: throw ImportError(unknown_format_message(path, lines));
  }
  f.format = format_title(format);
  return f;
}
