// The field-file formats tovik-import reads, how it tells them apart, and
// what their readers share.
//
// Every reader gives a FieldFile (import.h): electrodes numbered 1..n,
// and one row per reading of the file with the columns the rest of the
// importer knows (a b m n, r, ip, dev, i, valid). Readers of formats that
// identify electrodes by position (the instruments' exports and the
// general-array files) collect the positions, make equal positions one
// electrode (within `same_position_tolerance`) and number the electrodes
// along the line: by x, and at one x from the top down (a borehole).
// They compute R themselves (Vp / In, or the apparent resistivity divided
// by the flat-ground geometric factor the instrument used), so that the
// program's own geometric factor of the real positions applies afterwards.
//
// Files are read as lines of text: a zero byte stops the reading (a binary
// file), a UTF-8 byte-order mark before the first line and a CR before a
// line end are dropped.
#pragma once
#include <string>
#include <vector>

#include "import.h"

enum class FieldFormat { automatic, unified, abem, syscal, res2dinv };

// "unified", "abem", "syscal", "res2dinv"; automatic for anything else
// (the caller refuses it).
FieldFormat format_from_name(const std::string& name);
// The name a report uses ("ABEM Terrameter LS DIP export", ...).
std::string format_title(FieldFormat format);
// The names --format takes, for messages: "unified, abem, syscal or res2dinv".
const char* format_names();

// The format a file's first lines look like; automatic when none fits.
FieldFormat detect_format(const std::vector<std::string>& lines);

// Positions closer than this (m, along the line and in elevation) are one
// electrode. Exports write positions to 1 cm or finer; a millimetre keeps
// positions that were computed and rounded differently together and no
// two real electrodes of a survey.
constexpr double same_position_tolerance = 1e-3;

// The text of a file, one entry per line (without line ends). Throws
// ImportError when the file cannot be read or holds a zero byte.
std::vector<std::string> read_text_lines(const std::string& path);

// The text without blanks, tabs and CRs at either end.
std::string trim_blanks(const std::string& text);
// Values of a line split at blanks and tabs (and commas when `commas`).
std::vector<std::string> split_values(const std::string& line, bool commas);
// A number written whole ("-1.5e3"); false for anything else.
bool parse_number(const std::string& text, double& value);
// True when the line writes a number with a decimal comma ("1,5" between
// digits) while it separates its values by blanks or tabs.
bool has_decimal_comma(const std::string& line);
// The message for a line whose value count is not the header's.
std::string value_count_message(const std::string& path, int line_number, const std::string& line,
                                size_t expected, size_t found, const std::string& what);

// One reading as a position format gives it: x and z (m) of A, B, M, N,
// `present` false for the electrode a pole array does not use (remote).
struct PlacedReading {
  double x[4] = {0, 0, 0, 0}, z[4] = {0, 0, 0, 0};
  bool present[4] = {true, true, true, true};
};

// Makes the electrodes of `f` from the positions of its readings (equal
// positions within the tolerance are one electrode, numbered along the
// line) and writes the labels into the a b m n columns (0 for an absent
// electrode). `f.columns` must start with a b m n; the rows must exist.
void number_electrodes_by_position(const std::vector<PlacedReading>& placed, FieldFile& f);

// The geometric factor K (m) of flat ground that instruments use for their
// apparent resistivity: 2 pi / (1/AM - 1/AN - 1/BM + 1/BN) with the
// distances along the line (terms of an absent electrode left out); 0 when
// it does not exist.
double flat_geometric_factor(const PlacedReading& r);

// (x, elevation) pairs of a topography file (free lines of two values, '#'
// comments); x increasing after sorting, two points at least.
struct Topography {
  std::vector<double> x, z;
};
Topography read_topography_file(const std::string& path);
// Elevation at x: linear between points, the end value beyond them.
double topography_at(const Topography& t, double x);

// The readers of each format, from the lines of the file.
FieldFile read_unified_lines(const std::string& path, const std::vector<std::string>& lines);
FieldFile read_abem_lines(const std::string& path, const std::vector<std::string>& lines);
FieldFile read_syscal_lines(const std::string& path, const std::vector<std::string>& lines);
FieldFile read_res2dinv_lines(const std::string& path, const std::vector<std::string>& lines);

// The message for a file of no format the importer reads: the formats and
// what their first lines look like, and the file's own first lines.
std::string unknown_format_message(const std::string& path, const std::vector<std::string>& lines);
