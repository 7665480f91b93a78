// Reader of Syscal Pro ASCII exports, in their two common layouts:
//
//   tab-separated:  <tab>Spa.1<tab>Spa.2<tab>Spa.3<tab>Spa.4<tab>Rho<tab>Dev.<tab>M<tab>...<tab>Date
//                   <tab>0.00<tab>1.00<tab>3.00<tab>4.00<tab>294.56<tab>...<tab>8/16/2011 9:12:33 AM
//   blank-separated, the array name first (it may hold blanks itself):
//                   El-array Spa.1 Spa.2 Spa.3 Spa.4 Rho Dev. M Sp Vp In Time Channel Date
//                   Mixed / non conventional 0.00 1.00 3.00 4.00 294.56 0.0 1.52 ... 16.08.2011 09:12:33
//
// The first line names the columns; every reading line holds one value
// per column (in the blank layout the array name is the words before the
// first number, and a last column Date may take the date and the clock
// time as two words). Spa.1..4 are the positions (m) of A B M N along the
// line; Vp (mV) / In (mA) is R in ohm with its sign; without them
// R = Rho / K(flat). Dev. is the stacking deviation (%), M the
// chargeability (mV/V), M1..M20 the gate chargeabilities and Tm1..Tm20,
// where written, the gate widths (ms).
#include <cctype>
#include <cmath>
#include <map>

#include "formats.h"

namespace {

std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t tab = line.find('\t', start);
    out.push_back(trim_blanks(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start)));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return out;
}

// "0.00", "-3", ".5", "0,00": a value (which may then fail to be a number),
// never a word of an array name such as "Mixed / non conventional".
bool starts_like_number(const std::string& s) {
  size_t k = s[0] == '-' || s[0] == '+' ? 1 : 0;
  if (k < s.size() && s[k] == '.') ++k;
  return k < s.size() && std::isdigit((unsigned char)s[k]);
}

// "09:12:33", "9:12": digits and at least one colon.
bool looks_like_clock(const std::string& s) {
  if (s.find(':') == std::string::npos) return false;
  for (char c : s)
    if (!std::isdigit((unsigned char)c) && c != ':') return false;
  return std::isdigit((unsigned char)s.front()) && std::isdigit((unsigned char)s.back());
}

// "16.08.2011", "8/16/2011", "2011-08-16": digits and two separators, which
// no single number has.
bool looks_like_date(const std::string& s) {
  int separators = 0;
  for (char c : s) {
    if (c == '.' || c == '/' || c == '-')
      ++separators;
    else if (!std::isdigit((unsigned char)c))
      return false;
  }
  return separators == 2 && std::isdigit((unsigned char)s.front()) && std::isdigit((unsigned char)s.back());
}

}  // namespace

FieldFile read_syscal_lines(const std::string& path, const std::vector<std::string>& lines) {
  FieldFile f;
  f.path = path;
  // 1. the header and the layout
  size_t first = 0;
  while (first < lines.size() && trim_blanks(lines[first]).empty()) ++first;
  if (first == lines.size()) throw ImportError(path + ": the file is empty");
  const std::string& header = lines[first];
  const bool tabs = header.find('\t') != std::string::npos;
  std::vector<std::string> names = tabs ? split_tabs(header) : split_values(header, false);
  const bool leading_empty = tabs && !names.empty() && names.front().empty();
  if (leading_empty) names.erase(names.begin());
  const bool array_name = !tabs && !names.empty() && names.front() == "El-array";
  std::map<std::string, int> col;
  for (size_t k = 0; k < names.size(); ++k) col.emplace(names[k], (int)k);
  for (const char* n : {"Spa.1", "Spa.2", "Spa.3", "Spa.4"})
    if (!col.count(n))
      throw ImportError(path + ", line " + std::to_string(first + 1) + ": the header names no column " + n +
                        ": expected Spa.1 Spa.2 Spa.3 Spa.4 (positions of A B M N), Rho or Vp and In");
  const bool has_vi = col.count("Vp") && col.count("In");
  if (!has_vi && !col.count("Rho"))
    throw ImportError(path + ", line " + std::to_string(first + 1) +
                      ": the header names neither Vp and In nor Rho: the readings give no resistance");
  const bool date_last = names.back() == "Date";
  std::vector<int> gate_cols, width_cols;
  for (int g = 1; col.count("M" + std::to_string(g)); ++g) {
    gate_cols.push_back(col["M" + std::to_string(g)]);
    width_cols.push_back(col.count("Tm" + std::to_string(g)) ? col["Tm" + std::to_string(g)] : -1);
  }
  f.columns = {"a", "b", "m", "n", "r"};
  const int c_dev = col.count("Dev.") ? col["Dev."] : -1;
  const int c_m = col.count("M") ? col["M"] : -1;
  if (c_dev >= 0) f.columns.push_back("dev");
  if (has_vi) f.columns.push_back("i");
  if (c_m >= 0 || !gate_cols.empty()) f.columns.push_back("ip");
  // 2. the readings
  std::vector<PlacedReading> placed;
  for (size_t k = first + 1; k < lines.size(); ++k) {
    const std::string& line = lines[k];
    if (trim_blanks(line).empty()) continue;
    const int line_no = (int)k + 1;
    std::vector<std::string> w;
    if (tabs) {
      w = split_tabs(line);
      if (leading_empty && !w.empty() && w.front().empty()) w.erase(w.begin());
    } else {
      w = split_values(line, false);
      if (array_name) {  // the array name: the words before the first that starts like a number
        size_t p = 0;
        std::string name;
        while (p < w.size() && !starts_like_number(w[p])) name += (name.empty() ? "" : " ") + w[p++];
        w.erase(w.begin(), w.begin() + p);
        w.insert(w.begin(), name);
      }
      // A last column Date may take the date and the clock time as two
      // words (and AM or PM as a third). They are joined only when they
      // look so, whatever the count: joining any extra word would hide a
      // value missing further left and shift every column after it.
      if (date_last) {
        size_t tail = w.size();
        if (tail >= 1 && (w[tail - 1] == "AM" || w[tail - 1] == "PM")) --tail;
        if (tail >= 2 && looks_like_clock(w[tail - 1]) && looks_like_date(w[tail - 2])) {
          for (size_t k = tail - 1; k < w.size(); ++k) w[tail - 2] += " " + w[k];
          w.resize(tail - 1);
        }
      }
    }
    const std::string what = "reading " + std::to_string(placed.size() + 1);
    if (w.size() != names.size())
      throw ImportError(value_count_message(path, line_no, line, names.size(), w.size(), what));
    auto value = [&](int c) {
      double v = 0;
      if (!parse_number(w[c], v))
        throw ImportError(path + ", line " + std::to_string(line_no) + ": expected a number in column " + names[c] +
                          " of " + what + ", found \"" + w[c] + "\"" +
                          (has_decimal_comma(w[c] + " ") ? " (write decimal points, not commas)" : ""));
      return v;
    };
    PlacedReading p;
    const char* spa[4] = {"Spa.1", "Spa.2", "Spa.3", "Spa.4"};
    for (int s = 0; s < 4; ++s) p.x[s] = value(col[spa[s]]);
    double r = 0;
    if (has_vi) {
      double in = value(col["In"]);
      r = in != 0 ? value(col["Vp"]) / in : std::nan("");
    } else {
      double k_flat = flat_geometric_factor(p);
      r = k_flat != 0 ? value(col["Rho"]) / k_flat : std::nan("");
    }
    std::vector<double> row = {0, 0, 0, 0, r};
    if (c_dev >= 0) row.push_back(value(c_dev));
    if (has_vi) row.push_back(value(col["In"]) * 1e-3);
    if (c_m >= 0 || !gate_cols.empty()) row.push_back(c_m >= 0 ? value(c_m) : std::nan(""));
    if (!gate_cols.empty()) {
      std::vector<double> g;
      for (int c : gate_cols) g.push_back(value(c));
      f.gates.push_back(g);
      if (f.gate_widths.empty() && width_cols.front() >= 0)
        for (int c : width_cols) f.gate_widths.push_back(c >= 0 ? value(c) * 1e-3 : 0.0);
    }
    f.readings.push_back(row);
    f.reading_lines.push_back(line_no);
    placed.push_back(p);
  }
  if (placed.empty())
    throw ImportError(path + " ends at line " + std::to_string(lines.size()) +
                      ": expected readings after the header line of the Syscal export, found none");
  number_electrodes_by_position(placed, f);
  f.resistance_source = has_vi ? "Vp / In (mV / mA)" : "Rho / K of flat ground (the factor the instrument used)";
  return f;
}
