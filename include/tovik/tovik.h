// Tovik as a library: run a folder as the tovik program does, and the
// forward response (and its Jacobian) of a folder's inputs or of a grid,
// a resistivity model and a survey given in memory.
//
// Only standard C++ types cross this header; nothing of the program's own
// headers is visible through it. Link the target tovik_core.
//
// Units: metres, ohm (transfer resistance, volt per ampere), ohm-m
// (resistivity), siemens per metre (conductivity). Electrodes and cells are
// numbered as in the program's files (labels as given, node columns and
// rows from 1); the vectors below are indexed from 0.
//
// Errors: an argument that cannot describe a run (not a folder, sizes that
// do not agree, an electrode off the grid, a capacity exceeded) throws
// std::invalid_argument before anything is computed; a FATAL stop of the
// program while it reads or models throws tovik::Error with the program's
// message. run_folder never throws for a FATAL stop: like the program it
// returns exit status 1 and the text it printed.
//
// Calls may come from any thread and run side by side: each call is a run
// of its own, which reads and writes only its folder (the process's current
// folder and standard streams are left alone) and hands back its own
// console text. Two runs in the same folder at once are refused as two
// tovik processes would be. While calls run, their stop handlers hold
// SIGTERM, SIGINT and SIGHUP (a stop discards the unfinished result files
// and ends the process, as it ends tovik) and SIGXFSZ is ignored; the
// caller's handlers come back when the last call ends.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace tovik {

// The program's version, as `tovik --version` prints it after "tovik ".
std::string version();

// A FATAL stop of the program inside forward_folder or forward: what() is
// the program's message (its lines, without the final " FATAL error").
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a run of the program in a folder gave.
struct RunResult {
  int exit_status = 0;  // 0 after " All ok", 1 after a FATAL stop
  std::string console;  // the text the program printed on standard output
  std::string errors;   // the text it printed on standard error
};

// Runs the program in `folder` exactly as `tovik` run there does: it reads
// Tovik.in, protocol.dat, ... and writes Tovik.out and the result files
// into the folder. threads: the number of threads (0: the program's own
// rule, OMP_NUM_THREADS or every core). The results do not depend on it.
// Throws std::invalid_argument when `folder` is not a folder or threads is
// negative.
RunResult run_folder(const std::string& folder, int threads = 0);

// The forward response of a set of readings.
struct ForwardResult {
  int num_readings = 0;
  // Labels of the four electrodes of reading m at 4 m .. 4 m + 3, in the
  // order P+, P-, C+, C- (as protocol.dat gives them).
  std::vector<int> electrodes;
  // Per reading: the modelled transfer resistance (ohm), the geometric
  // factor K (m; 0 where the reading has none, as when a potential
  // electrode sits on a current electrode) and the apparent resistivity
  // K R (ohm-m; NaN where K is 0). The values are bit for bit those the
  // program computes in forward mode (Tovik_forward.dat prints them).
  std::vector<double> transfer_resistance;
  std::vector<double> geometric_factor;
  std::vector<double> apparent_resistivity;
  // On request: the Jacobian dR_m / d ln(sigma_c) of the transfer
  // resistance of reading m with respect to the natural logarithm of the
  // conductivity (S/m) of cell c (mesh element c + 1), in ohm; negative
  // where more conductive ground there lowers R. Row-major: (m, c) at
  // m * num_cells + c. num_cells is the number of mesh elements when the
  // Jacobian was asked for, else 0 (and the vector empty).
  int num_cells = 0;
  std::vector<double> jacobian;
  // What the program printed while it read the inputs (banner, title,
  // warnings).
  std::string console;
};

// The forward response of a forward-mode run folder (Tovik.in with job
// type 0, protocol.dat, mesh.dat for a triangular mesh), without writing
// anything into the folder. An empty protocol.dat gives no readings.
// jacobian: also the Jacobian (at most 30000 mesh elements).
// Throws std::invalid_argument when `folder` is not a folder, its control
// file is not of a forward run or the Jacobian would exceed its capacity;
// tovik::Error on a FATAL stop (the program's message) and when the system
// matrix is singular.
ForwardResult forward_folder(const std::string& folder, bool jacobian = false,
                             int threads = 0);

// A grid of rectangular cells and its resistivity model.
//   x:           positions of the node columns (m), increasing, 2 to 700 of them.
//   depth:       depths of the node rows below the ground surface (m, positive
//                downwards), increasing, 2 to 300 of them; the first is
//                normally 0, the surface itself.
//   elevation:   elevation of the ground surface above each node column (m);
//                empty for flat ground (all 0), else one per column.
//   resistivity: resistivity (ohm-m, positive and finite) of every cell,
//                (x.size() - 1) * (depth.size() - 1) of them, cell (i, j)
//                (i-th cell from the left, j-th from the top, both from 0) at
//                i * (depth.size() - 1) + j, down each column first -- the
//                program's element order.
// Nodes: at most 80000 (columns x rows).
struct GridModel {
  std::vector<double> x;
  std::vector<double> depth;
  std::vector<double> elevation;
  std::vector<double> resistivity;
};

// An electrode on a grid node: the label readings name it by (any integer;
// the last electrode of a label is the one used), its node column (1 =
// x[0]) and node row (1 = the surface row).
struct Electrode {
  int label = 0;
  int column = 0;
  int row = 0;
};

// The readings to model over a grid.
//   electrodes:  at most 200.
//   readings:    labels of P+, P-, C+, C- of each reading, 4 per reading (at
//                most 5000 readings); every label must be an electrode's.
//   point_electrodes:    true: point sources in 3-D current flow (the
//                wavenumbers chosen from the electrode spacings); false:
//                two-dimensional flow, K = 1.
//   singularity_removal: the program's singularity removal at the sources.
struct Survey {
  std::vector<Electrode> electrodes;
  std::vector<int> readings;
  bool point_electrodes = true;
  bool singularity_removal = false;
};

// The forward response of `survey` over `grid`, computed as the program's
// forward mode computes it for the same grid, model and readings; nothing
// is written anywhere (the inputs are built and read in memory). jacobian: also the Jacobian (at most 30000 cells).
// Throws std::invalid_argument for a grid or survey that does not fit
// (sizes, order, ranges, capacities, a label without an electrode) and
// tovik::Error on a FATAL stop of the program or a singular system.
ForwardResult forward(const GridModel& grid, const Survey& survey, bool jacobian = false,
                      int threads = 0);

}  // namespace tovik
