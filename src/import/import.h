// tovik-import: from a field file to a run folder. The steps, each in its
// own file:
//   format_detect.cpp which format the file is in (formats.h), and the
//                    text helpers of the readers;
//   field_file.cpp   the unified data format: the electrode block and the
//                    reading block;
//   format_abem.cpp, format_syscal.cpp, format_res2dinv.cpp
//                    the instruments' exports and general-array files,
//                    whose electrodes come from positions (positions.cpp);
//   chargeability.cpp the chargeability kept per reading, and the tables
//                    chargeability.dat and import_readings.dat;
//   readings.cpp     pick the usable readings, their transfer resistance R
//                    and their error in ohm (also from normal/reciprocal pairs);
//   grid_builder.cpp node columns, rows, topography, patches, output region
//                    and electrode records;
//   run_folder.cpp   write Tovik.in and protocol.dat into a temporary folder
//                    beside the target and rename it into place.
// Every failure throws ImportError with a message for the user; nothing is
// left behind then.
//
// Coordinates: x along the line in m, z elevation in m (positive upwards),
// as the field file gives them. Electrodes are numbered 1..n in file order
// (the electrode labels of Tovik.in and protocol.dat), or along the line
// where the file gives positions instead of electrodes.
#pragma once
#include <array>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// The program's records that hold an import's grid (load_grid_into_program),
// so that its geometric factors are computed by the program's own code.
struct RunSettings;
struct Mesh;
struct ElectrodeTable;
struct MeshScratch;

struct ImportError : std::runtime_error {
  explicit ImportError(const std::string& what) : std::runtime_error(what) {}
};
// The grid does not fit tovik's capacities (a smaller refinement may).
struct GridCapacityError : ImportError {
  explicit GridCapacityError(const std::string& what) : ImportError(what) {}
};

// ---- the field file -------------------------------------------------------

struct FieldElectrode {
  double x, y, z;  // m; y off-line (usually 0), z elevation
};

// Column names of the reading block, lower case, in file order. Besides
// those of the unified format, the readers of instrument files give
// "ip" (the instrument's chargeability, mV/V), "dev" (the stacking
// deviation of R, %), "i" (current, A) and "valid" (0: rejected in the
// field).
struct FieldFile {
  std::string path;
  std::string format = "unified data format";  // for the report
  std::vector<std::string> notes;              // what the reader found, for the report
  std::vector<FieldElectrode> electrodes;      // electrode k at index k-1
  std::vector<std::string> columns;            // e.g. "a" "b" "m" "n" "r" "err"
  std::vector<std::vector<double>> readings;   // one row per reading, columns as above
  std::vector<int> reading_lines;              // file line of each reading
  int num_trailing_lines = 0;                  // data lines after the reading block (ignored)
  int num_rejected_in_field = 0;               // of those with valid 0: rejected by the instrument's operator
  bool positions_from_readings = false;        // electrodes made from the readings' positions
  std::string resistance_source;               // how a reader made the r column ("" = as the file gives it)
  // Chargeability gates (time-domain IP), when the file has them: gate k
  // of reading i is gates[i][k] in mV/V, used by the instrument when
  // gate_used[i][k] (all of them when gate_used is empty); gate_widths[k]
  // in s (empty when the file gives none: the gates count alike).
  std::vector<double> gate_widths;
  std::vector<std::vector<double>> gates;
  std::vector<std::vector<char>> gate_used;
  int column(const std::string& name) const;   // index in `columns`, -1 when absent
};

// Reads the file in the format its content shows, or in `format` when it
// is not empty ("unified", "abem", "syscal", "res2dinv"); throws
// ImportError naming the line and what was expected.
FieldFile read_field_file(const std::string& path, const std::string& format = "");

// ---- readings -------------------------------------------------------------

// How electrode numbers of the reading block count: from 1 with 0 for an
// electrode at infinity (the usual form), or from 0 with -1 for infinity.
enum class Numbering { automatic, from_one, from_zero };

struct ErrorModel {
  double relative = 0;  // fraction of |R|
  double absolute = 0;  // ohm
};
// "3%+1mOhm", "0.03+0.001", "2%", "5mOhm": relative part (with % or as a
// fraction below 1 without unit) plus absolute part (Ohm, mOhm, uOhm).
// Throws ImportError with the expected form.
ErrorModel parse_error_model(const std::string& text);

// One reading as it goes to protocol.dat: current electrodes a, b and
// potential electrodes m, n (labels 1..num_electrodes), R = U/I in ohm for
// current from a to b and U = V(m) - V(n), and its error in ohm.
struct Reading {
  int a, b, m, n;
  double r;
  double error;
  double rhoa;   // k * R with the program's geometric factor (0 when it has none)
  int line;      // line of the field file (the normal reading of a merged pair)
  int number = 0;         // reading number in the field file, 1-based
  double ip = std::nan("");  // apparent chargeability, mV/V; NaN when the file has none
  double ip_noise = std::nan("");  // its noise from the scatter of its gates, mV/V; NaN: none
};

// One reading of the field file as the import treated it (kept or
// dropped), for import_readings.dat. Labels as in Reading, 0 = remote
// electrode or none.
struct ReadingRow {
  int a = 0, b = 0, m = 0, n = 0;
  double r = 0;        // ohm, 0 when the file gives none
  double rhoa = 0;     // ohm-m by the program's geometric factor, 0 when none
  bool kept = false;
  std::string cause;   // one word: "kept", "invalid", "zero_current", ...
};

// A bin of the normal/reciprocal error fit.
struct ReciprocalBin {
  int num_pairs;
  double mean_r;      // mean |R| of the bin, ohm
  double error;       // error of one reading estimated from the bin, ohm
};

struct ReadingChoice {
  Numbering numbering = Numbering::automatic;
  bool has_error_model = false;   // --error given
  ErrorModel error_model;
  bool force_reciprocal = false;  // --error reciprocal, or a second file of reciprocals
  bool forward = false;           // forward mode: the readings need no R
  // Pole-pole readings (a remote electrode 0 in both pairs) are kept only
  // where tovik can model them: with singularity removal at their
  // electrodes, i.e. a forward run on plane ground with removal on.
  bool pole_pole_modelled = false;
  // Filters, each off at its default (0 or empty):
  double max_reciprocal_percent = 0;  // a pair whose |R1 - R2| exceeds this % of |mean|
  double max_deviation_percent = 0;   // a stacking deviation (dev column) above this, %
  double max_factor = 0;              // |K| above this, m
  double min_current = 0;             // current (i column) below this, A
  std::vector<int> listed;            // reading numbers of the field file to drop
};

struct ReadingReport {
  std::vector<Reading> readings;       // kept, in file order
  std::string numbering_note;          // which numbering, and why
  std::string resistance_source;       // "r", "u/i", "rhoa/k", "rhoa and the program's geometric factor"
  std::string error_source;            // how the errors were set
  int num_read = 0;
  int num_invalid = 0;                 // valid = 0, or a value that is not a number
  int num_zero_current = 0;
  int num_repeated = 0;                // an electrode used twice in one reading
  int num_remote = 0;                  // a remote electrode tovik cannot model: both of a
                                       // pair, or pole-pole without singularity removal
  int num_no_factor = 0;               // no geometric factor, or apparent resistivity <= 0
  int num_merged_pairs = 0;            // normal/reciprocal pairs merged into one reading
  bool fitted = false;                 // error model estimated from pairs
  ErrorModel fit;                      // the estimated model of one reading
  std::vector<ReciprocalBin> bins;
  int num_below_floor = 0;             // errors below 0.001 ohm (raised by tovik)
  int num_rejected_in_field = 0;       // of num_invalid: rejected by the instrument's operator
  int num_reciprocal_error = 0;        // filters
  int num_deviation = 0;
  int num_factor = 0;
  int num_low_current = 0;
  int num_listed = 0;
  int num_out_of_range = 0;            // R, K R or the error beyond sound values
  int num_pairs_found = 0;             // normal/reciprocal pairs among the readings
  int num_repeats = 0;                 // kept readings on the electrodes of an earlier kept one
  int first_repeat = 0, first_repeated = 0;  // reading numbers of the first such repeat and its original
  std::vector<ReadingRow> rows;        // every reading of the field file, in file order
};

// ", 3 listed by --drop, ..." for the filters that dropped readings ("" for none).
std::string dropped_by_filters(const ReadingReport& report);

// The geometric factor K (rhoa = K R) of current electrodes a, b and
// potential electrodes m, n (labels 1..n) on the grid built by
// load_grid_into_program(); 0 when it does not exist.
double program_geometric_factor(const RunSettings& settings, const Mesh& mesh,
                                const ElectrodeTable& electrodes, int a, int b, int m, int n);

// Picks and converts the readings. Needs the grid loaded into the program
// (for the geometric factor). Throws ImportError when no reading is left
// or the columns do not give R.
ReadingReport choose_readings(const RunSettings& settings, const Mesh& mesh,
                              const ElectrodeTable& electrodes, const FieldFile& file,
                              const ReadingChoice& choice);

// Fits error = absolute + relative |R| of one reading to normal/reciprocal
// pairs (r_normal, r_reciprocal, both in the normal's sign convention):
// equal-count bins by |R|, the spread per bin from the mean |difference|
// without the pairs far beyond the bin's median, a least-squares line
// through the bins with both coefficients kept at 0 or above.
ErrorModel fit_reciprocal_errors(const std::vector<double>& r_normal, const std::vector<double>& r_reciprocal,
                                 std::vector<ReciprocalBin>& bins);

// ---- regions and the ground surface from files ------------------------

// A polygon of the section with a resistivity: `fixed` keeps it through
// the inversion, otherwise it is the start value of the cells inside.
struct RegionPolygon {
  std::vector<double> x, z;  // vertices, m (x along the line, z elevation); closed: last = first
  double rho = 0;            // ohm-m
  bool fixed = false;
  int line = 0;              // line of the region file where it starts
  bool inside(double px, double pz) const;  // even-odd rule
};

// Reads a region file: for each region a line "fixed RHO" or "start RHO"
// (ohm-m), then its vertices "x z", one per line, the last repeating the
// first. Throws ImportError for an open polygon, one that crosses itself,
// two that overlap, or a line that is not of that form.
std::vector<RegionPolygon> read_region_file(const std::string& path);


// ---- chargeability and the readings table ---------------------------------

struct ChargeabilityChoice {
  int first_gate = 0, last_gate = 0;  // --ip-gates K1-K2 (1-based); 0 = the default
  double floor = 1.0;                 // error of a chargeability: floor mV/V
  double relative = 0.05;             // plus this fraction of |m_a|
};

struct ChargeabilityReport {
  bool any = false;       // some reading has a chargeability
  int num_with_ip = 0;    // readings of the field file with one
  int num_gates = 0;      // gates per reading (0: a single value per reading)
  std::string kept_as;    // "the instrument's M", "the width-weighted mean of gates 1-25"
  int num_with_noise = 0; // readings whose gates gave a noise estimate (the ip_noise column)
  double min_noise = 0, max_noise = 0;  // their range, mV/V
};

// Sets the ip column of the file's readings from what the file holds
// (the instrument's M, else the gates; --ip-gates picks gates) and, where
// the file has four gates or more, the ip_noise column: the noise of that
// value from the scatter of its gates about their decay. Throws
// ImportError for gates the file does not have.
ChargeabilityReport choose_chargeability(FieldFile& file, const ChargeabilityChoice& choice);
// The text of chargeability.dat for the readings of protocol.dat.
std::string chargeability_file(const ReadingReport& data, const ChargeabilityChoice& choice);
// The text of import_readings.dat: every reading of the field file, with
// the positions x (along the line) and z (elevation) of electrodes 1..n.
std::string readings_table(const ReadingReport& data, const std::vector<double>& x, const std::vector<double>& z);

// ---- grid -----------------------------------------------------------------

// A patch size of --cell: metres, or multiples of the electrode spacing.
struct PatchSize {
  double value = 0;          // 0: the importer's choice
  bool of_spacing = false;   // value times the electrode spacing
};

struct GridChoice {
  int refine = -1;          // node columns between neighbouring electrodes; -1 = default
  double padding = 3;       // padding beyond the electrodes, in line lengths
  double depth = 0;         // investigation depth in m; 0 = from the readings
  bool singular = false;    // singularity removal in the run (sets the default refine)
  // ground surface: from the electrodes (default), a level, or x z pairs
  enum class Surface { electrodes, level, file } surface = Surface::electrodes;
  double surface_level = 0;                   // m
  std::vector<double> surface_x, surface_z;   // m, x increasing (read as --topography's file)
  std::string surface_file;
  PatchSize cell_w, cell_h;                   // --cell W H
  // water above the ground: resistivity (0 = none) and its level
  double water_rho = 0;                       // ohm-m
  bool has_water_level = false;
  double water_level = 0;                     // m elevation
  std::vector<RegionPolygon> regions;         // --region
  bool forward = false;                       // a forward run: every region is a model value
};

struct Grid {
  std::vector<double> xgrid;   // node column positions, m, increasing
  std::vector<double> topo;    // elevation of the ground at each node column, m
  std::vector<double> ygrid;   // node row depths below the ground, m, from 0
  std::vector<int> elec_column, elec_row;  // per electrode (1-based node column and row)
  std::vector<int> xpatch, ypatch;         // explicit parameter patches (element columns, rows)
  std::vector<double> poly_x, poly_y;      // output polygon, closed, in (x, depth = -elevation)
  int refine = 0;
  double min_spacing = 0, line_length = 0, depth = 0, bottom = 0, pad_left = 0, pad_right = 0;
  int num_buried = 0;          // electrodes below the surface (boreholes)
  bool room_for_check = false; // the grid with every cell split 2 x 2 fits tovik
  bool flat = true;
  // how the ground surface was found, for the report
  std::string surface_note;
  // boreholes: positions holding buried electrodes, the median spacing of
  // the electrodes along them and the median distance between them (m)
  int num_boreholes = 0;
  double borehole_spacing = 0, borehole_distance = 0, deepest = 0;
  bool surface_line = true;    // the electrodes include a line on the surface
  // parameter patches: target width and height (m), and what chose them
  double patch_w = 0, patch_h = 0;
  std::string patch_note;
  // Water above the ground (water_rows > 0): the mesh top is the water
  // surface, the first water_rows element rows are water (fixed). Node y
  // of every column (positive down, 1-based rows as in column_y[i][j-1]).
  // Under the water, the first layer_rows element rows below the ground
  // hold the fixed regions (as thick in each column as they reach down).
  int water_rows = 0, layer_rows = 0;
  int num_in_water = 0;        // electrodes between the water surface and the bottom
  double water_level = 0, water_rho = 0, max_water_depth = 0;
  std::vector<std::vector<double>> column_y;
  std::vector<double> top;     // elevation of the mesh top at each node column, m
  int first_patch_row = 1;     // element rows above it are fixed
  // Start resistivity of every element (ohm-m), 0 = the run's start
  // value; fixed elements lie in the rows above first_patch_row.
  std::vector<double> elem_rho;
  // Fixed regions that are no layer along the top of the ground: the
  // folder then holds the grid as a triangle mesh (mesh.dat, four
  // triangles to a cell around its centre), whose elements outside the
  // parameters may lie anywhere. cell_fixed marks those cells (water rows
  // included), cell q = i (ny - 1) + j as elem_rho.
  bool triangles = false;
  std::vector<char> cell_fixed;
  int num_fixed_cells = 0;          // water and fixed layer (films included)
  int num_region_fixed_cells = 0, num_start_cells = 0;  // cells that took a region's value
  int nx() const { return (int)xgrid.size(); }
  bool per_column() const { return !column_y.empty(); }
  int ny() const { return per_column() ? (int)column_y[0].size() : (int)ygrid.size(); }
};

// Electrode positions along the line (x, z) from the field file: x as
// given, or the distance along the line when y varies.
void line_positions(const FieldFile& file, std::vector<double>& x, std::vector<double>& z, std::string& note);

// Refuses positions no survey has (a no-data value, a unit slip): x and
// the off-line y within 1e7 m, elevations within 20000 m, a line no longer
// than 100 km, an electrode a quarter of the line off it, a surface
// electrode standing off its neighbours by five times their distance,
// distinct electrodes at least 1 mm apart. Throws ImportError.
void screen_positions(const FieldFile& file, const std::vector<double>& x, const std::vector<double>& z);
// Elevations from a topography: each electrode keeps its depth below the
// highest electrode at its x, and that one is put on the topography.
struct Topography;
void apply_topography(const Topography& topography, const std::vector<double>& x, std::vector<double>& z);
// Appends the readings of a reciprocal survey to `normal`: its electrodes
// are matched to those of `normal` by position (new ones appended), its
// columns by name. Throws ImportError when the two have nothing in common.
void merge_reciprocal_file(FieldFile& normal, const FieldFile& reciprocal);

Grid build_grid(const std::vector<double>& x, const std::vector<double>& z, const GridChoice& choice);
// Output polygon to the given investigation depth (m below the surface);
// with boreholes it holds every electrode with a margin (and x z give the
// electrodes).
void set_output_region(Grid& grid, const std::vector<double>& x, double depth);
void set_output_region(Grid& grid, const std::vector<double>& x, const std::vector<double>& z, double depth);
// The margins the output region really leaves around the electrodes, m:
// it holds whole cells, those whose centre lies inside its polygon, so it
// ends at the node column inside the polygon's side and at the last cell
// row whose centre lies above its bottom. `beside` is the least distance
// from an electrode to the region's first or last node column, `below`
// the least depth of the region's deepest node under an electrode's node
// column below that electrode (negative when one lies outside). Marks the
// region in `mesh` (the grid of load_grid_into_program) as tovik does.
struct RegionMargins {
  double beside = 0, below = 0;
};
RegionMargins region_margins(Mesh& mesh, const ElectrodeTable& electrodes, const Grid& grid);
// Start values of the elements from the regions (centroid inside).
void apply_regions(Grid& grid, const std::vector<RegionPolygon>& regions);
// The grid as a triangle mesh (Grid::triangles): a node at every grid node
// and at every cell's centre (the plain mean of its corners), four
// triangles to a cell, each a side of the cell and the centre, listed as
// tovik's orientation rule wants them. Nodes are numbered column by
// column: the ny nodes of node column i, then the ny - 1 centres of the
// cells to its right, so node (i, j) is (i-1)(2 ny - 1) + j (1-based).
// Cell q (1-based, as the grid numbers its elements) holds triangles
// 4 q - 3 .. 4 q: top, right, bottom, left. param is the cell's patch
// of the grid's explicit patches, 0 for a fixed cell, renumbered 1, 2, ...
// in patch order without the patches that lie wholly in fixed cells.
struct TriangleMesh {
  std::vector<double> x, y;              // node coordinates, m (y positive down)
  std::vector<std::array<int, 3>> nodes; // per triangle, 1-based node numbers
  std::vector<int> param;                // per triangle
  std::vector<int> elec_node;            // per electrode
  int num_params = 0;
};
TriangleMesh triangle_mesh(const Grid& grid);
// Makes the grid's nodes and the electrode table the program's own, so
// that the program's geometric factor can be used.
void load_grid_into_program(RunSettings& settings, Mesh& mesh, ElectrodeTable& electrodes,
                            MeshScratch& mesh_scratch, const Grid& grid);
// The output region's depth from the depth-of-investigation table of an
// earlier run of the same survey on this grid, or on this grid written as
// a triangle mesh (`where` is the run folder, read as its f001_doi.dat, or
// a fNNN_doi.dat): the bottom of the deepest cell, under the electrodes,
// reached from the surface through cells whose index is at most 0.2.
// Throws ImportError when the table is missing, empty, not such a table,
// from another grid, or veiled at the surface.
struct DoiDepth {
  double depth = 0;            // m below the ground
  std::string file;            // the table read
  double at_x = 0;             // centre x of the column that reaches deepest, m
  int num_columns = 0;         // cell columns under the electrodes
  bool at_table_end = false;   // that column is trusted down to the table's last element
  bool triangles = false;      // the table lists the grid's triangles, four to a cell
};
DoiDepth depth_from_doi(const std::string& where, const Mesh& mesh, const Grid& grid, const std::vector<double>& x);
// Largest median depth of investigation of the readings, m.
double investigation_depth(const std::vector<Reading>& readings, const std::vector<double>& x);
// Default node columns between electrodes (build_grid takes fewer where
// the grid split 2 x 2 would not fit tovik), and the measured largest error
// of the forward model in % on uniform ground, with or without
// singularity removal.
int default_refine(bool singular);
// With electrodes in boreholes, the figure measured on a crosshole panel.
double expected_error_percent(int refine, bool singular, bool boreholes = false);
// Flat ground: every electrode at one elevation.
bool is_flat(const std::vector<double>& z);
// Plane ground: every electrode (none buried) on one straight line, to
// 1e-4 of the shortest spacing, as tovik tests its surface for the images
// of its singularity removal.
bool is_plane(const std::vector<double>& x, const std::vector<double>& z);

// ---- run folder -----------------------------------------------------------

struct RunChoice {
  bool forward = false;       // forward-mode run folder
  double start_rho = 0;       // ohm-m; 0 = the geometric mean of the apparent resistivities
  int max_iterations = 10;
  int singular = -1;          // Singular_type; -1: on for flat ground, off with topography
  std::string title;
};

// Writes Tovik.in and protocol.dat (and import.log with `log_text`) into
// `folder`, which must not exist yet or be an empty folder (or, with
// `force`, a folder holding an earlier import, which is replaced whole). Throws
// ImportError; on failure nothing is left.
// `extra` holds further files (name, text) written beside them.
void write_run_folder(const std::string& folder, const Grid& grid, const ReadingReport& data, const RunChoice& run,
                      double start_rho, const std::string& log_text,
                      const std::vector<std::pair<std::string, std::string>>& extra = {}, bool force = false);
// The text of regions.dat: the outlines of the water and of the regions,
// for the pictures.
std::string region_outlines(const Grid& grid, const std::vector<RegionPolygon>& regions);
