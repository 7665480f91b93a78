// Readers of the files a Tovik run writes: the VTK unstructured grid of a
// model (with its cell scalars), the electrode point set, the per-element
// tables, the error table and the run log.
//
// Every reader throws FileError with a message that names the line and what
// was found there; it never trusts a count it has not checked against what
// follows. A numeric field filled with asterisks (a value too wide for its
// field) is read as NaN wherever a value may legitimately be missing (cell
// values, table values, misfits); in coordinates it is an error.
//
// Coordinates returned are x in m and elevation in m (positive upwards), as
// the VTK files hold them. Indices are 0-based (the VTK point numbering).
#pragma once
#include <stdexcept>
#include <string>
#include <vector>

struct FileError : std::runtime_error {
  explicit FileError(const std::string& what) : std::runtime_error(what) {}
};

struct CellScalar {
  std::string name;            // as after "SCALARS", e.g. "Resistivity(log10)"
  std::vector<double> values;  // one per cell, in cell order; NaN = asterisks
};

struct SectionGrid {
  std::vector<double> x, z;                // point x and elevation in m, 0-based
  std::vector<std::vector<int>> cells;     // 0-based point indices, 3 or 4 per cell
  std::vector<CellScalar> scalars;         // in file order
  const CellScalar* find(const std::string& name) const;  // nullptr when absent
};

struct Electrode {
  double x, z;  // x in m, elevation in m
};

// One line of an error table (the columns of "fNNN_err.dat").
struct FitRow {
  double normalised_error;  // NaN when printed as asterisks
  double observed_rho;      // apparent resistivity in ohm-m (a difference in difference mode)
  double calculated_rho;
  double original_weight, final_weight;
  int weight_changed;       // 1 when the final weight differs from the original
  int p_plus, p_minus, c_plus, c_minus;  // positions in the electrode table
};

// One line of a chargeability data fit (the columns of "fNNN_iperr.dat"):
// normalised error, observed and calculated apparent chargeability and the
// error (mV/V), electrode table positions.
struct ChargeabilityFitRow {
  double normalised_error, observed, calculated, error;
  int p_plus, p_minus, c_plus, c_minus;
};

// One reading of Tovik_forward.dat: the electrode labels (P+ P- C+ C-),
// the transfer resistance (ohm) and apparent resistivity (ohm-m; NaN when
// printed as asterisks).
struct ForwardRow {
  int labels[4];
  double resistance, rhoa;
};

// One reading of Tovik_forward_ip.dat: the electrode labels (P+ P- C+ C-)
// and the apparent chargeability m_a (mV/V; NaN when printed as asterisks).
struct ForwardChargeabilityRow {
  int labels[4];
  double chargeability;
};

// One line of a per-element table: centroid x, centroid y and the values
// that follow (resistivity and log10, or a percentage). NaN = asterisks.
struct ElementRow {
  double x, y;
  std::vector<double> values;
};

// What the run log says about the iterations of one dataset.
struct IterationLog {
  int number = 0;
  double initial_misfit;       // "Initial RMS Misfit"; NaN when absent or asterisks
  double final_misfit;         // last "Final RMS Misfit" of the iteration; NaN when absent
  double alpha;                // smoothing parameter of the chosen trial; NaN when unknown
  bool alpha_estimated = false;  // alpha read as asterisks, worked out from a later trial
  bool alpha_above = false;      // alpha printed as asterisks and no trial gives it: >= 1e6
  IterationLog();
};

struct DatasetLog {
  int number = 0;
  std::vector<IterationLog> iterations;
  std::string ending;  // the message that ended the dataset, trimmed; "" when none
};

struct RunLogSummary {
  std::string title;   // the run title without its trailing blanks; "" when not found
  bool inverse = false;
  std::vector<DatasetLog> datasets;
};

SectionGrid read_section_grid(const std::string& path);
std::vector<Electrode> read_electrodes(const std::string& path);

// A region of the model that tovik-import set: the water, or a polygon of
// its region file, with a resistivity that is held fixed or only started
// from. Vertices in m (x, elevation), the last repeating the first.
struct RegionOutline {
  std::vector<double> x, z;
  double rho = 0;  // ohm-m
  bool fixed = false;
  std::string name;  // "water" or "region"
};
// Reads regions.dat: comment lines '#', then per region a line
// "fixed|start RHO COUNT NAME" and COUNT lines "x z". Throws FileError.
std::vector<RegionOutline> read_region_outlines(const std::string& path);
std::vector<FitRow> read_error_table(const std::string& path);
std::vector<ChargeabilityFitRow> read_chargeability_fit(const std::string& path);
std::vector<ForwardRow> read_forward_data(const std::string& path);
// Tovik_forward_ip.dat: per reading the labels and the apparent
// chargeability in mV/V (NaN when printed as asterisks: the lowered model
// gave no potential).
std::vector<ForwardChargeabilityRow> read_forward_chargeability(const std::string& path);
// num_values: values after x and y on every line (2 for a model, 1 for a change).
std::vector<ElementRow> read_element_table(const std::string& path, int num_values);
RunLogSummary read_run_log(const std::string& path);

// Splits a line of fixed-width fields: when the line is a whole number of
// fields of `width` columns, by columns (a field may then fill its width
// with no blank before it); otherwise at blanks.
std::vector<std::string> split_fields(const std::string& line, int width);
// Parses one field: true and the value; asterisks give NaN when allow_stars.
// A magnitude of largest_field_value or more (which no layout of the
// program writes) is read like asterisks: NaN when allow_stars, else false.
constexpr double largest_field_value = 1e100;
bool parse_number(const std::string& field, double& value, bool allow_stars);
// A whole number from lo to hi (an electrode number, a flag).
bool parse_whole(const std::string& field, int& value, int lo, int hi);
// Largest electrode number or table position, dataset or iteration number
// read from a file (the program's labels are far smaller).
constexpr int max_label = 999999999;
