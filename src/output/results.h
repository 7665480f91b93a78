// Result tables and VTK files.
#pragma once
#include <cstdio>

enum ValueForm { value_resistivity, value_raw };
enum ScalarKind { scalar_none, scalar_model, scalar_sensitivity, scalar_resolution };

// Per-element table (when `table` is not null) and the VTK part selected
// by `kind` into `vtk`. values[1..numel]: log_cond for value_resistivity.
void write_results(const double* values, FILE* table, FILE* vtk, ValueForm form,
                   ScalarKind kind);
// Error table of `dataset` with the final weights final_weight[1..num_meas].
void write_error_table(FILE* f, const double* final_weight);
// Percentage change per element, values[1..numel].
void write_difference_table(FILE* f, const double* values);
// Tovik_forward.dat of a forward run.
void write_forward_data(FILE* f);

// Appraisal after a converged inversion: one value per parameter into
// out[1..num_params]. The resolution returns the number of columns whose
// iteration did not converge.
void compute_sensitivity_map(double* out);
int compute_resolution_diagonal(double alpha, double* out);
