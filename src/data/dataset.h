// The readings of one dataset (accepted four-electrode measurements),
// stored as parallel arrays indexed 1..num_meas.
#pragma once
#include <cstddef>

#include "common/capacities.h"

struct RunSettings;
struct RunFiles;
struct InputFile;
struct Timers;
struct Mesh;
struct ElectrodeTable;

// The label that names the remote electrode of a pole-dipole or pole-pole
// reading in protocol.dat (for a B or N that is far away, "at infinity"),
// unless an electrode of Tovik.in carries that label itself.
constexpr int remote_label = 0;

struct Dataset {
  int num_meas;                           // accepted readings, <= mnum_ind_meas
  int elec_labels[mnum_ind_meas + 1][4];  // labels as read, file order P+ P- C+ C-
  // Positions 1..num_electrodes in the electrode table; 0 = the remote
  // electrode (label remote_label) of a pole reading, at infinity.
  int p_plus[mnum_ind_meas + 1];
  int p_minus[mnum_ind_meas + 1];
  int c_plus[mnum_ind_meas + 1];
  int c_minus[mnum_ind_meas + 1];
  double observed[mnum_ind_meas + 1];        // transfer resistance, ohm (difference mode: R - R0)
  double background_obs[mnum_ind_meas + 1];  // R0 of a difference-mode dataset
  double weight[mnum_ind_meas + 1];          // current data weight
  double original_weight[mnum_ind_meas + 1]; // weight as read
  double calculated[mnum_ind_meas + 1];      // modelled transfer resistance, ohm
  double background_calc[mnum_ind_meas + 1]; // difference mode: response of the start model
  int ignored[mnum_ind_meas + 1];            // 0, or -1 = left out of misfit and solve
  // Where each accepted reading came from: its place in the dataset's block
  // of protocol.dat (1..num_announced) and the number its record carries.
  int reading_position[mnum_ind_meas + 1];
  int reading_number[mnum_ind_meas + 1];
  int num_announced;                         // readings the count record announced

  // Per-iteration values of the inversion
  double residual[mnum_ind_meas + 1];
  int num_ignored;
  double best_calculated[mnum_ind_meas + 1]; // calculated data of the best alpha trial
  double iteration_calculated[mnum_ind_meas + 1]; // calculated data of iteration_model
  double new_weight[mnum_ind_meas + 1];      // candidate weights of the weight update
};

// The Jacobian of the dataset's readings: d(calculated(m)) / d(log_cond of
// parameter p), filled by the forward model, read by the inversion and the
// appraisal; rows of readings left out of the solve are cleared by
// build_residuals. Column-major, mnum_ind_meas rows: (m, p) at
// (m-1) + mnum_ind_meas (p-1), m = 1..num_meas, p = 1..num_params.
inline double& jac_at(double* jac, int m, int p) {
  return jac[(size_t)(m - 1) + (size_t)mnum_ind_meas * (size_t)(p - 1)];
}

// What reading protocol.dat notes from one dataset to the next: the first
// reading record whose values ran on past its own line while every reading
// should carry its error (a_wgt = b_wgt = 0). The usual cause of a dataset
// that ends early is a file without the error column, each record then
// taking the next line's first value as its error. 0 = none seen yet.
struct DataScratch {
  int first_spanning_reading;  // its reading number
  int first_spanning_line;     // the line of protocol.dat where it begins
};

// Misfit returned by rms_misfit when every reading is ignored.
constexpr double no_misfit = -1.0;

// Reads the next dataset of files.protocol into `dataset` (slots
// 1..num_meas), screening every reading and, in inverse mode, giving it its
// weight. At the end of the data (end of file at the count record, or a
// count of 0) it performs the end-of-data stop and does not return; a
// negative count gives an empty dataset. Stops the run with a FATAL
// message when more than mnum_ind_meas readings are announced, when an
// inverse-mode file ends inside a dataset, and when a forward-mode reading
// names an electrode that is not in the electrode table.
void read_dataset(const RunSettings& settings, RunFiles& files, Timers& timers, const Mesh& mesh,
                  const ElectrodeTable& electrodes, Dataset& dataset, DataScratch& data_scratch);

// Stops the run with a FATAL message naming tovik-import when a line of
// protocol.dat begins with a '#' comment (a field file of the unified data
// format given as protocol.dat). A missing file passes.
void check_protocol_format(InputFile& protocol);

// Geometric factor K (app_res = K * R) of a reading with electrode-table
// positions p_plus, p_minus, c_plus, c_minus (1..num_electrodes, 0 = the
// remote electrode at infinity, whose terms are left out); 1 when
// flux_type is 2. The half-space formula of data/geometric_factor.h with
// the electrodes' node positions and the ground surface above each
// (elec_surface_y/slope, from locate_ground_surface), so that the images
// lie in the ground surface, not in y = 0. Returns 0 when the factor does
// not exist: a position outside the table, a potential electrode on a
// current electrode or on its mirror image, or a configuration whose
// response cancels (S = 0 to rounding). K is never 0 otherwise.
double geometric_factor(const RunSettings& settings, const Mesh& mesh,
                        const ElectrodeTable& electrodes, int p_plus, int p_minus, int c_plus,
                        int c_minus);

// Residuals of the current iteration into dataset.residual: clears every
// `ignored` flag and num_ignored, then flags log-data readings whose ratio
// calculated / observed is not positive (or not finite), gives them a zero
// residual and clears their Jacobian rows.
void build_residuals(const RunSettings& settings, const Mesh& mesh, Dataset& dataset, double* jac);
// Weighted RMS misfit of calculated[1..num_meas] with weights[1..num_meas]
// over the readings not ignored; log-data readings with an unusable ratio
// are flagged ignored on the way (the flags stay for the iteration, and
// the inversion then measures the misfits it compares again over the
// readings left). Returns no_misfit (-1) when every reading is ignored.
double rms_misfit(const RunSettings& settings, Dataset& dataset, const double* calculated,
                  const double* weights);
