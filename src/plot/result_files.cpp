// Readers of Tovik's result files. Method: whole file in memory as lines
// (trailing CR removed), a cursor over them, and fixed-width splitting for
// the numeric blocks. The layouts are those the program writes:
//   VTK grid: 5 header lines, POINTS n, n lines of x(12) z(12) 0(5), CELLS,
//   n cell lines, CELL_TYPES and one line of 3-column types, POINT_DATA,
//   CELL_DATA and scalars whose values sit on one long line of 20-column
//   fields (read here over as many lines as they take).
//   Tables: 15-column exponent fields; error table: one header line, then
//   fields of 15, 5+12, 3+12, 4+12, 4+12, 3, 5+5+5, 5+5+5 columns.
#include "result_files.h"

#include "common/input_screen.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

namespace {

// Turns the program's text results into records held in memory: a cell grid with its scalars,
// electrode positions, data-fit rows, forward readings, element rows and a summary of the run log.
// The grid and table readers load the file with read_lines, step through it with LineCursor::take,
// split each line and convert the pieces with parse_number or parse_count; the first line that
// does not fit ends the read with a FileError, so a caller gets a complete result or none.
// read_run_log works differently: it looks for known phrases and passes over other lines. NaN
// stands for a number that was printed as asterisks or is absent, where the reader accepts that.
const double not_a_number = std::numeric_limits<double>::quiet_NaN();

std::vector<std::string> read_lines(const std::string& path) {
  // Regular files of at most a text input's size, without NUL bytes: a
  // FIFO or device in place of a result would block or never end.
  std::string bytes, why;
  if (!screen::read_file(path, screen::max_text_bytes, true, bytes, why)) {
    // The reason without the path, which the caller's message starts with.
    const std::string cannot_open = "cannot open " + path + ": ";
    if (why.rfind(cannot_open, 0) == 0) throw FileError("cannot be opened: " + why.substr(cannot_open.size()));
    if (why.rfind(path + " ", 0) == 0) why.erase(0, path.size() + 1);
    throw FileError(why);
  }
  std::istringstream in(bytes);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Strips spaces and tabs only. A blank string has to return early, because the substr arithmetic
// below needs a first and a last character.
std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

std::string shown(const std::string& s) {
  std::string t = trim(s);
  // Value lines can hold a whole grid's numbers, so a quoted line is cut to 40 characters to keep
  // the message readable.
  if (t.size() > 40) t = t.substr(0, 40) + "...";
  return t.empty() ? "an empty line" : "\"" + t + "\"";
}

std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream ss(line);
  std::string w;
  while (ss >> w) out.push_back(w);
  return out;
}

// A cursor over the lines of one file, for messages that name the line.
struct LineCursor {
  std::vector<std::string> lines;
  size_t next = 0;  // 0-based index of the next line to read
  bool at_end() const { return next >= lines.size(); }
  // The reference points into `lines`, so it stays valid over later take calls as long as the
  // vector itself is not changed. `expected` is used only for the message when the file has run
  // out.
  const std::string& take(const std::string& expected) {
    if (at_end()) throw FileError("ends early: expected " + expected + " after line " + std::to_string(lines.size()));
    return lines[next++];
  }
  [[noreturn]] void fail(const std::string& expected, const std::string& found) const {
    throw FileError("line " + std::to_string(next) + ": expected " + expected + ", found " + shown(found));
  }
};

// The whole word must be used up, so "12" passes while "12.5" and "12a" fail. strtol clamps a
// number too large for a long instead of failing, so an upper limit is the caller's job.
bool parse_count(const std::string& word, long& n) {
  if (word.empty()) return false;
  char* end = nullptr;
  n = std::strtol(word.c_str(), &end, 10);
  return *end == '\0' && n >= 0;
}

// "KEYWORD n ..." -> n, checked.
long read_keyword_count(LineCursor& cur, const std::string& keyword, long limit) {
  const std::string& line = cur.take("\"" + keyword + "\"");
  std::vector<std::string> w = words_of(line);
  long n = 0;
  if (w.size() < 2 || w[0] != keyword || !parse_count(w[1], n)) cur.fail("\"" + keyword + "\" and a count", line);
  if (n > limit) cur.fail("a count of at most " + std::to_string(limit), line);
  return n;
}

// Reads `count` numbers from the lines that follow, each line split into
// fields of `width` columns; several lines may hold them.
std::vector<double> read_values(LineCursor& cur, size_t count, int width, const std::string& what) {
  std::vector<double> out;
  out.reserve(count);
  // A count of 0 takes no line at all; if the file has an empty line in that place, it is left for
  // the caller. Empty lines met while values are still due add no fields and are passed over.
  while (out.size() < count) {
    const std::string& line = cur.take(std::to_string(count) + " " + what);
    for (const std::string& f : split_fields(line, width)) {
      double v;
      if (!parse_number(f, v, true)) cur.fail("a number among the " + what, f);
      // The loop ends as soon as the count is reached, so a surplus value can only show up here,
      // while the rest of the last line is being split.
      if (out.size() == count) cur.fail(std::to_string(count) + " " + what, line);
      out.push_back(v);
    }
  }
  return out;
}

}  // namespace

// NaN lets a misfit or parameter that the log never gave be told apart from a real 0.
IterationLog::IterationLog() : initial_misfit(not_a_number), final_misfit(not_a_number), alpha(not_a_number) {}

// Returns the first scalar of that name, or null when there is none. The pointer refers into
// `scalars` and is invalid once that vector grows or the grid is gone.
const CellScalar* SectionGrid::find(const std::string& name) const {
  for (const CellScalar& s : scalars)
    if (s.name == name) return &s;
  return nullptr;
}

// Cuts by columns so that numbers filling their fields, with no space between them, still come
// apart: 45 characters at width 15 give fields at 0, 15 and 30. This is done only if the length is
// a multiple of the width and each piece holds exactly one word; otherwise the line is split at
// white space.
std::vector<std::string> split_fields(const std::string& line, int width) {
  std::vector<std::string> out;
  size_t n = line.size();
  bool by_columns = width > 0 && n > 0 && n % width == 0;
  if (by_columns) {
    for (size_t i = 0; i < n; i += width) {
      std::string f = trim(line.substr(i, width));
      // A length can be a multiple of the width by chance. "1 2 3 4 5 6 " has 12 characters, but
      // its single 12-column piece contains spaces, so the line is split into six words instead.
      // Pieces already collected are overwritten by that split.
      if (f.empty() || f.find(' ') != std::string::npos) { by_columns = false; break; }
      out.push_back(f);
    }
  }
  if (!by_columns) out = words_of(line);
  return out;
}

bool parse_number(const std::string& field, double& value, bool allow_stars) {
  std::string f = trim(field);
  if (f.empty()) return false;
  if (f.find_first_not_of('*') == std::string::npos) {
    value = not_a_number;
    return allow_stars;
  }
  char* end = nullptr;
  value = std::strtod(f.c_str(), &end);
  if (*end != '\0' || !std::isfinite(value)) return false;
  // The program's layouts never write a magnitude of largest_field_value
  // or more; such a field is damaged. Where a value may be missing it is
  // read as one (like asterisks): drawn as no value and counted, never
  // turned into an axis span or a sum that overflows into NaN.
  if (!screen::finite_within(value, -largest_field_value, largest_field_value)) {
    value = not_a_number;
    return allow_stars;
  }
  return true;
}

bool parse_whole(const std::string& field, int& value, int lo, int hi) {
  double v = 0;
  return parse_number(field, v, false) && screen::whole_within(v, lo, hi, value);
}

SectionGrid read_section_grid(const std::string& path) {
  const long max_count = 10000000;  // far above any mesh the program can hold
  LineCursor cur{read_lines(path)};
  if (cur.lines.empty()) throw FileError("is empty");
  SectionGrid g;
  // 1. header
  const std::string& first = cur.take("the VTK header");
  // rfind with position 0 tests for a prefix, so the version number after it is not compared.
  if (first.rfind("# vtk DataFile", 0) != 0) cur.fail("\"# vtk DataFile Version 3.0\"", first);
  cur.take("the title line");
  const std::string& ascii = cur.take("\"ASCII\"");
  if (trim(ascii) != "ASCII") cur.fail("\"ASCII\"", ascii);
  const std::string& dataset = cur.take("\"DATASET UNSTRUCTURED_GRID\"");
  if (words_of(dataset) != std::vector<std::string>{"DATASET", "UNSTRUCTURED_GRID"})
    cur.fail("\"DATASET UNSTRUCTURED_GRID\"", dataset);
  // 2. points: x, elevation, 0
  long num_points = read_keyword_count(cur, "POINTS", max_count);
  for (long i = 0; i < num_points; ++i) {
    const std::string& line = cur.take("point " + std::to_string(i + 1));
    std::vector<std::string> f;
    // 29 is 12 + 12 + 5, the full width of a point line. Cutting at 12 and 24 separates
    // coordinates that touch; split_fields cannot do it because the three widths differ.
    if (line.size() == 29) f = {line.substr(0, 12), line.substr(12, 12), line.substr(24)};
    else f = words_of(line);
    double x, z, zero;
    if (f.size() != 3 || !parse_number(f[0], x, false) || !parse_number(f[1], z, false) || !parse_number(f[2], zero, false))
      cur.fail("three coordinates (asterisks mean a coordinate too wide for its field)", line);
    g.x.push_back(x);
    g.z.push_back(z);
  }
  // 3. cells
  const std::string& cells_line = cur.take("\"CELLS\"");
  std::vector<std::string> cw = words_of(cells_line);
  long num_cells = 0, list_size = 0;
  // The second count is the length of the whole cell list and can only be compared once the cells
  // have been read, so it is kept for the check after the loop.
  if (cw.size() != 3 || cw[0] != "CELLS" || !parse_count(cw[1], num_cells) || !parse_count(cw[2], list_size) ||
      num_cells > max_count)
    cur.fail("\"CELLS\" and two counts", cells_line);
  long listed = 0;
  for (long c = 0; c < num_cells; ++c) {
    const std::string& line = cur.take("cell " + std::to_string(c + 1));
    std::vector<std::string> w = words_of(line);
    long k = 0;
    if (w.empty() || !parse_count(w[0], k) || k < 3 || k > 8 || (long)w.size() != k + 1)
      cur.fail("a node count of 3 or 4 and the point numbers", line);
    std::vector<int> nodes;
    for (long j = 1; j <= k; ++j) {
      long p = 0;
      // Point numbers are 0-based. Checking them here means that each stored number is a valid
      // index into g.x and g.z, and the limit on the point count keeps the cast to int within
      // range.
      if (!parse_count(w[j], p) || p >= num_points) cur.fail("point numbers 0 to " + std::to_string(num_points - 1), line);
      nodes.push_back((int)p);
    }
    // The leading node count is itself part of the announced list, hence the + 1: two triangles
    // and one quadrilateral add up to 4 + 4 + 5 = 13.
    listed += k + 1;
    g.cells.push_back(nodes);
  }
  if (listed != list_size) throw FileError("the CELLS line announces a list of " + std::to_string(list_size) +
                                           " numbers but the cells hold " + std::to_string(listed));
  // 4. cell types (read and checked for count only)
  long num_types = read_keyword_count(cur, "CELL_TYPES", max_count);
  if (num_types != num_cells) cur.fail(std::to_string(num_cells) + " cell types", cur.lines[cur.next - 1]);
  // The values are thrown away, but the call is needed to move the cursor past them to the data
  // sections.
  if (num_types > 0) read_values(cur, num_types, 3, "cell types");
  // 5. data sections: POINT_DATA (nothing follows), CELL_DATA, scalars
  bool in_cell_data = false;
  while (!cur.at_end()) {
    const std::string& line = cur.take("a data section");
    std::vector<std::string> w = words_of(line);
    if (w.empty()) continue;  // an empty value line of an empty region
    if (w[0] == "POINT_DATA") continue;
    if (w[0] == "CELL_DATA") {
      long n = 0;
      if (w.size() < 2 || !parse_count(w[1], n) || n != num_cells) cur.fail("\"CELL_DATA\" and the cell count", line);
      in_cell_data = true;
      continue;
    }
    // Scalars count only after CELL_DATA has confirmed the cell count; a SCALARS line before it
    // falls through to the failure at the end of the loop.
    if (w[0] == "SCALARS" && in_cell_data && w.size() >= 3) {
      const std::string& lut = cur.take("\"LOOKUP_TABLE default\"");
      if (words_of(lut).empty() || words_of(lut)[0] != "LOOKUP_TABLE") cur.fail("\"LOOKUP_TABLE default\"", lut);
      CellScalar s;
      s.name = w[1];
      // Gives one value per cell in the order of g.cells, so the same index serves both. Asterisks
      // become NaN here.
      s.values = read_values(cur, num_cells, 20, "values of " + w[1]);
      g.scalars.push_back(s);
      continue;
    }
    cur.fail("\"CELL_DATA\" or \"SCALARS\"", line);
  }
  return g;
}

std::vector<Electrode> read_electrodes(const std::string& path) {
  LineCursor cur{read_lines(path)};
  if (cur.lines.empty()) throw FileError("is empty");
  const std::string& first = cur.take("the VTK header");
  if (first.rfind("# vtk DataFile", 0) != 0) cur.fail("\"# vtk DataFile Version 3.0\"", first);
  cur.take("the title line");
  cur.take("\"ASCII\"");
  const std::string& dataset = cur.take("\"DATASET POLYDATA\"");
  if (words_of(dataset) != std::vector<std::string>{"DATASET", "POLYDATA"}) cur.fail("\"DATASET POLYDATA\"", dataset);
  long n = read_keyword_count(cur, "POINTS", 100000);
  std::vector<Electrode> out;
  for (long i = 0; i < n; ++i) {
    const std::string& line = cur.take("electrode " + std::to_string(i + 1));
    // A line of 36 characters is cut into three 12-column fields, and one of another length is
    // split at white space. The third number must be readable but is not kept.
    std::vector<std::string> f = split_fields(line, 12);
    double x, z, zero;
    if (f.size() != 3 || !parse_number(f[0], x, false) || !parse_number(f[1], z, false) || !parse_number(f[2], zero, false))
      cur.fail("three coordinates", line);
    out.push_back({x, z});
  }
  return out;
}

std::vector<FitRow> read_error_table(const std::string& path) {
  LineCursor cur{read_lines(path)};
  std::vector<FitRow> rows;
  if (cur.lines.empty()) return rows;  // the dataset ended without a data fit
  const std::string& header = cur.take("the header line");
  if (header.find("Normalised Error") == std::string::npos) cur.fail("the header line \"Normalised Error ...\"", header);
  static const int starts[] = {0, 20, 35, 51, 67, 79, 82, 87, 92, 102, 107};
  static const int widths[] = {15, 12, 12, 12, 12, 3, 0, 5, 5, 5, 5};
  while (!cur.at_end()) {
    const std::string& line = cur.take("a reading");
    if (trim(line).empty()) continue;
    std::vector<std::string> f;
    if (line.size() == 112) {
      for (int i = 0; i < 11; ++i)
        if (widths[i] > 0) f.push_back(line.substr(starts[i], widths[i]));
    } else {
      f = words_of(line);
    }
    double v[5];
    FitRow r;
    bool ok = f.size() == 10;
    for (size_t i = 0; ok && i < 5; ++i) ok = parse_number(f[i], v[i], true);
    if (!ok) cur.fail("ten columns: normalised error, observed and calculated rho, two weights, flag, electrodes", line);
    // The flag and the electrode table positions are whole numbers.
    ok = parse_whole(f[5], r.weight_changed, 0, 1);
    int* positions[4] = {&r.p_plus, &r.p_minus, &r.c_plus, &r.c_minus};
    for (int k = 0; ok && k < 4; ++k) ok = parse_whole(f[6 + k], *positions[k], 0, max_label);
    if (!ok) cur.fail("a flag of 0 or 1 and four electrode positions from 0 to " + std::to_string(max_label), line);
    r.normalised_error = v[0];
    r.observed_rho = v[1];
    r.calculated_rho = v[2];
    r.original_weight = v[3];
    r.final_weight = v[4];
    rows.push_back(r);
  }
  return rows;
}

std::vector<ChargeabilityFitRow> read_chargeability_fit(const std::string& path) {
  LineCursor cur{read_lines(path)};
  std::vector<ChargeabilityFitRow> rows;
  if (cur.lines.empty()) return rows;
  const std::string& header = cur.take("the header line");
  if (header.find("Normalised Error") == std::string::npos) cur.fail("the header line \"Normalised Error ...\"", header);
  while (!cur.at_end()) {
    const std::string& line = cur.take("a reading");
    if (trim(line).empty()) continue;
    std::vector<std::string> f = words_of(line);
    ChargeabilityFitRow r;
    double* values[4] = {&r.normalised_error, &r.observed, &r.calculated, &r.error};
    bool ok = f.size() == 8;
    for (int i = 0; ok && i < 4; ++i) ok = parse_number(f[i], *values[i], false);
    int* positions[4] = {&r.p_plus, &r.p_minus, &r.c_plus, &r.c_minus};
    for (int k = 0; ok && k < 4; ++k) ok = parse_whole(f[4 + k], *positions[k], 0, max_label);
    if (!ok)
      cur.fail("eight columns: normalised error, observed and calculated chargeability, error, four electrodes",
               line);
    rows.push_back(r);
  }
  return rows;
}

// The tables of a forward run (Tovik_forward.dat, Tovik_forward_ip.dat): a
// count line, then per reading its number, its four electrode labels and
// `num_values` numbers, the last of which may be asterisks (NaN). `columns`
// names the columns for the message of a line that does not fit.
template <class Row, class Fill>
static std::vector<Row> read_forward_table(const std::string& path, int num_values, const std::string& columns,
                                           Fill fill) {
  LineCursor cur{read_lines(path)};
  std::vector<Row> rows;
  if (cur.lines.empty()) throw FileError("is empty");
  long n = 0;
  {
    const std::string& first = cur.take("the reading count");
    std::vector<std::string> w = words_of(first);
    double v = 0;
    if (w.size() != 1 || !parse_number(w[0], v, false) || v < 0 || v != std::floor(v) || v > 1e7)
      cur.fail("the reading count", first);
    n = (long)v;
  }
  const size_t num_columns = 5 + (size_t)num_values;
  for (long i = 0; i < n; ++i) {
    const std::string& line = cur.take("reading " + std::to_string(i + 1));
    std::vector<std::string> f = words_of(line);
    double v[7];
    bool ok = f.size() == num_columns;
    for (size_t k = 0; ok && k < num_columns; ++k) ok = parse_number(f[k], v[k], k + 1 == num_columns);
    if (!ok) cur.fail(columns, line);
    Row r;
    for (int k = 0; ok && k < 4; ++k) ok = screen::whole_within(v[1 + k], 0, max_label, r.labels[k]);
    if (!ok) cur.fail("four electrode numbers from 0 to " + std::to_string(max_label), line);
    fill(r, v + 5);
    rows.push_back(r);
  }
  return rows;
}

std::vector<ForwardRow> read_forward_data(const std::string& path) {
  return read_forward_table<ForwardRow>(path, 2, "seven columns: number, four electrodes, resistance, apparent resistivity",
                                        [](ForwardRow& r, const double* v) {
                                          r.resistance = v[0];
                                          r.rhoa = v[1];
                                        });
}

std::vector<ForwardChargeabilityRow> read_forward_chargeability(const std::string& path) {
  return read_forward_table<ForwardChargeabilityRow>(
      path, 1, "six columns: number, four electrodes, apparent chargeability",
      [](ForwardChargeabilityRow& r, const double* v) { r.chargeability = v[0]; });
}

// Blank lines are skipped and an empty file gives no rows. `num_values` counts the values after x
// and y, and each returned row has exactly that many.
std::vector<ElementRow> read_element_table(const std::string& path, int num_values) {
  LineCursor cur{read_lines(path)};
  std::vector<ElementRow> rows;
  while (!cur.at_end()) {
    const std::string& line = cur.take("an element line");
    if (trim(line).empty()) continue;
    std::vector<std::string> f = split_fields(line, 15);
    // One missing value is tolerated: with num_values = 2 a line may have 3 or 4 fields, and a row
    // of 3 is filled up with NaN below. For num_values of 1 or more, the lower bound also
    // guarantees that x and y are both present.
    if ((int)f.size() < 2 + num_values - 1 || (int)f.size() > 2 + num_values) cur.fail(std::to_string(2 + num_values) + " numbers", line);
    ElementRow r;
    double v;
    for (size_t i = 0; i < f.size(); ++i) {
      if (!parse_number(f[i], v, i >= 2)) cur.fail("a number", f[i]);
      if (i == 0) r.x = v;
      else if (i == 1) r.y = v;
      else r.values.push_back(v);
    }
    while ((int)r.values.size() < num_values) r.values.push_back(not_a_number);  // raw form: no log10 for values <= 0
    rows.push_back(r);
  }
  return rows;
}

namespace {

// The number that follows `label` on the line: NaN for asterisks or nothing.
double number_after(const std::string& line, const std::string& label) {
  // NaN covers a missing label as well as an unreadable number, so a caller that must tell the two
  // apart has to look for the label itself.
  size_t at = line.find(label);
  if (at == std::string::npos) return not_a_number;
  std::vector<std::string> w = words_of(line.substr(at + label.size()));
  double v;
  if (w.empty() || !parse_number(w[0], v, true)) return not_a_number;
  return v;
}

// Picks the trial with the lowest misfit (the first of equals, as the search
// keeps it) and its smoothing parameter. Trial k of an iteration used
// alpha_top * 10^(-k/3), so a parameter printed as asterisks (>= 1e6) can be
// recovered from any printed trial of the same iteration.
void choose_alpha(const std::vector<double>& alphas, const std::vector<double>& misfits, IterationLog& it) {
  // `alphas` and `misfits` run in parallel, one entry of each per trial. A misfit of infinity
  // still takes part, but loses to any finite one.
  int best = -1;
  for (size_t k = 0; k < alphas.size(); ++k) {
    if (std::isnan(misfits[k])) continue;  // a rejected (singular) trial
    if (best < 0 || misfits[k] < misfits[best]) best = (int)k;
  }
  // Without a usable trial the record is left untouched, which also makes it harmless to close an
  // iteration that has no trials.
  if (best < 0) return;
  if (!std::isnan(alphas[best])) {
    it.alpha = alphas[best];
    return;
  }
  // Looks for the printed parameter nearest to the best trial, considering only those of at least
  // 1; at equal distance the earlier trial stays.
  int known = -1;
  for (size_t k = 0; k < alphas.size(); ++k)
    if (!std::isnan(alphas[k]) && alphas[k] >= 1.0 && (known < 0 || std::abs((int)k - best) < std::abs(known - best)))
      known = (int)k;
  if (known >= 0) {
    // Going from trial `known` to trial `best` multiplies by 10^((known - best)/3). If trial 0 is
    // best and trial 2 shows 430887, the result is 430887 * 10^(2/3), about 2.0e6.
    it.alpha = alphas[known] * std::pow(10.0, (known - best) / 3.0);
    it.alpha_estimated = true;
  } else {
    it.alpha_above = true;
  }
}

}  // namespace

RunLogSummary read_run_log(const std::string& path) {
  std::vector<std::string> lines = read_lines(path);
  RunLogSummary s;
  bool after_date = false;
  std::vector<double> alphas, misfits;  // trials of the current iteration
  auto close_iteration = [&]() {
    if (!s.datasets.empty() && !s.datasets.back().iterations.empty())
      choose_alpha(alphas, misfits, s.datasets.back().iterations.back());
    alphas.clear();
    misfits.clear();
  };
  static const char* endings[] = {"Solution converged", "Solution not improved", "Solution not converged",
                                  "Jacobian failure", "Solution failure", "Step length too small",
                                  "Initial RMS shows solution", "Forward solution error", "No usable data:",
                                  "No data sensitivity", "No reading of this dataset"};
  for (const std::string& raw : lines) {
    std::string line = trim(raw);
    if (line.rfind(">> D a t e", 0) == 0) { after_date = true; continue; }
    if (after_date && s.title.empty() && line.rfind(">>", 0) == 0) {
      size_t at = raw.find(">> ");
      std::string t = at == std::string::npos ? "" : raw.substr(at + 3);
      s.title = trim(t);
      if (s.title.empty()) s.title = " ";  // found, but blank
      continue;
    }
    if (line.find("I n v e r s e   S o l u t i o n") != std::string::npos) s.inverse = true;
    if (line.rfind("Processing dataset", 0) == 0) {
      close_iteration();
      DatasetLog d;
      if (!screen::whole_within(number_after(line, "Processing dataset"), 1, max_label, d.number))
        d.number = (int)s.datasets.size() + 1;
      s.datasets.push_back(d);
      continue;
    }
    if (s.datasets.empty()) continue;
    DatasetLog& d = s.datasets.back();
    if (line.rfind("Iteration", 0) == 0) {
      close_iteration();
      IterationLog it;
      if (!screen::whole_within(number_after(line, "Iteration"), 0, max_label, it.number))
        it.number = (int)d.iterations.size() + 1;
      d.iterations.push_back(it);
      continue;
    }
    if (line.rfind("End of data", 0) == 0) { close_iteration(); continue; }
    for (const char* e : endings)
      if (line.find(e) != std::string::npos && d.ending.empty()) d.ending = line;
    if (line.find("treating as converged") != std::string::npos) d.ending = "Weight update overshoot - treating as converged";
    if (d.iterations.empty()) continue;
    IterationLog& it = d.iterations.back();
    if (line.rfind("Initial RMS Misfit:", 0) == 0) {
      it.initial_misfit = number_after(line, "Initial RMS Misfit:");
    } else if (line.rfind("Final RMS Misfit:", 0) == 0) {
      double v = number_after(line, "Final RMS Misfit:");
      it.final_misfit = v;
    } else if (line.rfind("Alpha:", 0) == 0) {
      // "Alpha: <value>   RMS Misfit: <misfit>", or a rejected trial
      // (a failed forward solution, a model beyond the bounds, an
      // unusable reading: any line without a misfit)
      alphas.push_back(number_after(line, "Alpha:"));
      if (line.find("RMS Misfit:") == std::string::npos) {
        misfits.push_back(not_a_number);
      } else {
        double m = number_after(line, "RMS Misfit:");
        // asterisks: a misfit too wide for its field, larger than any printed one
        misfits.push_back(std::isnan(m) ? std::numeric_limits<double>::infinity() : m);
      }
    }
  }
  close_iteration();
  return s;
}

std::vector<RegionOutline> read_region_outlines(const std::string& path) {
  std::vector<std::string> lines = read_lines(path);
  std::vector<RegionOutline> out;
  size_t k = 0;
  auto bad = [&](const std::string& what) {
    throw FileError("line " + std::to_string(k + 1) + ": expected " + what + ", found \"" + lines[k] + "\"");
  };
  for (; k < lines.size(); ++k) {
    if (lines[k].empty() || lines[k][0] == '#') continue;
    std::istringstream head(lines[k]);
    RegionOutline r;
    std::string kind;
    int count = 0;
    if (!(head >> kind >> r.rho >> count >> r.name) || (kind != "fixed" && kind != "start") || count < 2 ||
        count > 100000 || !screen::finite_within(r.rho, 1e-30, 1e30))
      bad("a region line \"fixed|start RHO COUNT NAME\"");
    r.fixed = kind == "fixed";
    for (int v = 0; v < count; ++v) {
      if (++k >= lines.size()) throw FileError("ends inside region " + std::to_string(out.size() + 1));
      std::istringstream in(lines[k]);
      double x = 0, z = 0;
      if (!(in >> x >> z) || !screen::finite_within(x, -1e9, 1e9) || !screen::finite_within(z, -1e9, 1e9))
        bad("a vertex \"x z\"");
      r.x.push_back(x);
      r.z.push_back(z);
    }
    out.push_back(r);
  }
  return out;
}
