// Scans the text of a result file for numbers that are not numbers: a
// field reading NaN or Inf (in any case, with or without a sign), and a
// field of asterisks (a value too wide for its layout: three or more in a
// row, as a full field may touch its neighbour). Fields
// are the blank-separated words of a line. Header-only, so the fuzzing
// harnesses use the same rule as the end-to-end tests.
#pragma once
#include <cctype>
#include <string>

struct NumberScan {
  int not_a_number = 0;  // NaN / Inf fields
  int asterisks = 0;     // fields of asterisks only
  std::string first;     // line number and text of the first finding
};

inline std::string lower_copy(const std::string& s) {
  std::string t = s;
  for (char& c : t) c = (char)std::tolower((unsigned char)c);
  return t;
}

inline NumberScan scan_numbers(const std::string& text) {
  NumberScan r;
  size_t line_start = 0;
  int line_no = 1;
  while (line_start <= text.size()) {
    size_t line_end = text.find('\n', line_start);
    if (line_end == std::string::npos) line_end = text.size();
    std::string line = text.substr(line_start, line_end - line_start);
    size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
      size_t j = i;
      while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
      if (j > i) {
        std::string word = line.substr(i, j - i);
        std::string w = lower_copy(word);
        if (!w.empty() && (w[0] == '-' || w[0] == '+')) w.erase(0, 1);
        bool bad_number = w == "nan" || w == "inf" || w == "infinity" || w.rfind("nan(", 0) == 0;
        // A full field of asterisks may touch the field after it.
        bool stars = word.find("***") != std::string::npos;
        if (bad_number) r.not_a_number += 1;
        if (stars) r.asterisks += 1;
        if ((bad_number || stars) && r.first.empty())
          r.first = "line " + std::to_string(line_no) + ": " + line;
      }
      i = j;
    }
    if (line_end == text.size()) break;
    line_start = line_end + 1;
    line_no += 1;
  }
  return r;
}
