// RunSettings: every value of the control file and the flags and fixed
// values derived from them. One instance, `settings`, lives for the run.
#pragma once
#include "common/capacities.h"

struct RunSettings {
  // Header (control-file records 1 and 2, scale record)
  char title[81];          // run title: 80 characters, blank padded, NUL at [80]
  int job_type;            // 0 forward run, 1 inversion
  int mesh_type;           // control-file code: 3 mesh.dat triangles, 4 grid, 5 grid with
                           // topography (turned into 4 once the grid is built); the element
                           // shape itself is mesh.nodes_per_element
  double flux_type;        // 2.0 two-dimensional flow, 3.0 point electrodes
  int Singular_type;       // 1 = singularity removal on
  int res_calc;            // 0 none, 1 sensitivity map, 2 resolution diagonal,
                           // 3 depth-of-investigation index
  bool sensitivity_wanted; // res_calc == 1
  bool resolution_wanted;  // res_calc == 2
  bool doi_wanted;         // res_calc == 3
  double mesh_scale;       // triangles only: node coordinates are multiplied by it

  // Inversion (control-file section of the inverse settings)
  int inverse_type;        // 0 Marquardt, 1 linear, 2 quadratic, 3 qualitative, 4 blocked linear,
                           // 5 blocky (L1) linear
  bool regularised, quadratic, qualitative, blocked;
  bool blocky;             // type 5: the roughness couplings are reweighted every iteration
  int data_type;           // 0 true data, 1 log data
  bool log_data;
  int reg_mode;            // 0 normal, 1 joint, 2 difference
  bool joint, difference;
  double tolerance;        // target RMS misfit
  int max_iterations;      // the iteration whose number equals it ends the dataset
  int error_mod;           // <1 no weight update, 1 clipping, >=2 L1 reweighting
  bool modify_weights;     // error_mod >= 1
  double alpha_aniso;      // horizontal / vertical smoothing weight, > 0
  double alpha_s;          // joint-term weight (reg_mode 1 only, else 0)
  double a_wgt, b_wgt;     // error model: absolute (ohm) and relative part
  bool weights_from_data;  // a_wgt == 0 and b_wgt == 0: the error is read per reading
  double rho_min, rho_max; // apparent-resistivity screening bounds, ohm-m
  int qual_mode;           // qualitative type: 1 images ln(observed)
  double param_block[mnum_params + 1]; // block label per parameter, 1..num_params

  // Slots per roughness row the solver reads: 13 quadratic, else 5 (set
  // with the inverse type; the triangle roughness builder may widen it).
  int roughness_width;

  // Fixed values of the inversion: no control-file record sets them. They
  // are the same for every inverse type and every dataset, and only
  // set_fixed_inverse_values() writes them (once, at the start of a run).
  double alpha_max;        // upper limit of the first smoothing parameter
  int num_alpha;           // smoothing-parameter trials per iteration
  double min_step;         // smallest step length of the halving; 1/1024 is below it
  double improvement_threshold; // percent: an iteration after the first that
                                // improves the misfit by less ends the dataset
};

// The fixed values above, in one table.
struct FixedInverseValues {
  double alpha_max;
  int num_alpha;
  double min_step;
  double improvement_threshold;
};
// The first alpha is the largest sensitivity sum, capped at alpha_max; the
// ten trials fall a third of a decade each, three decades in all; the
// halving tries steps 1/2 .. 1/512. Without re-weighting, an iteration
// after the first that lowers the misfit by less than 1 % ends the dataset
// (each further iteration costs a forward run and a Jacobian).
constexpr FixedInverseValues fixed_inverse_values = {1e11, 10, 0.001, 1.0};

inline void set_fixed_inverse_values(RunSettings& settings) {
  settings.alpha_max = fixed_inverse_values.alpha_max;
  settings.num_alpha = fixed_inverse_values.num_alpha;
  settings.min_step = fixed_inverse_values.min_step;
  settings.improvement_threshold = fixed_inverse_values.improvement_threshold;
}

