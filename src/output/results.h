// Result tables and VTK files.
#pragma once
#include <cstddef>
#include <cstdio>

#include "common/capacities.h"

struct RunSettings;
struct Mesh;
struct ElectrodeTable;
struct Dataset;
struct ChargeabilityData;

enum ValueForm { value_resistivity, value_raw };
enum ScalarKind { scalar_none, scalar_model, scalar_sensitivity, scalar_resolution };

// A row of a result file is at most this long (a table row of four
// exponent fields is 61 characters, a VTK point 58); the margin a row may
// run over by is row_slack, and a section is cut into at most
// max_row_pieces stretches.
constexpr int max_row_chars = 64;
constexpr int row_slack = 256;
constexpr int max_row_pieces = 256;

// The room a section of a file with `rows` rows is formatted in whole.
inline size_t section_text_bytes(int rows) {
  return (size_t)max_row_chars * (size_t)(rows > 0 ? rows : 0) + (size_t)max_row_pieces * row_slack;
}

// Row maps of the writers, sized to the capacities so that writing a file
// allocates nothing. Rows and cells count from 0, nodes and elements from 1.
// section_text: section_bytes of room to format one section of a file
// whole (output/row_writer.h), reserved with the run's working storage for
// the larger of its node and element counts; without it (null) a section
// is formatted and written chunk by chunk.
struct OutputScratch {
  int table_element[mnumel];    // element of per-element table row k
  int point_index[mnumnp + 1];  // VTK point index of node n, -1 when not written
  int point_node[mnumnp];       // node of VTK point k
  int cell_element[mnumel];     // element of VTK cell c
  char* section_text;
  size_t section_bytes;
};

// Per-element table (when `table` is not null) and the VTK part selected
// by `kind` into `vtk` (when not null). values[1..numel]: log_cond for
// value_resistivity, the values themselves for value_raw. Only elements
// with in_region set are written. scalar_model writes a complete VTK grid;
// scalar_sensitivity / scalar_resolution append one cell scalar to a file
// that already holds the scalar_model part of the same dataset.
void write_results(const Mesh& mesh, OutputScratch& output_scratch, const double* values,
                   FILE* table, FILE* vtk, ValueForm form, ScalarKind kind);
// Error table of `dataset` with the final weights final_weight[1..num_meas];
// readings whose `ignored` flag is set are left out.
void write_error_table(const RunSettings& settings, const Mesh& mesh,
                       const ElectrodeTable& electrodes, const Dataset& dataset, FILE* f,
                       const double* final_weight);
// Per-element rows of the in_region elements in element order: the
// centroid (as element_centroid gives it), then columns[c][e] for
// c = 0..num_columns-1, each in exponent form 15 wide with 5 decimals.
void write_centroid_rows(const Mesh& mesh, FILE* f, const double* const* columns, int num_columns);
// Percentage change per element, values[1..numel], in_region elements only.
void write_difference_table(const Mesh& mesh, FILE* f, const double* values);
// Tovik_forward.dat of a forward run: count line, then one line per reading.
void write_forward_data(const RunSettings& settings, const Mesh& mesh,
                        const ElectrodeTable& electrodes, const Dataset& dataset, FILE* f);

// VTK halves of write_results. Every line is ended as it is written, so a
// file may be closed after either call. `threads`: the threads that format
// the rows, when the caller writes several parts of one file and has
// counted them once (output/row_writer.h); 0 counts them here.
// Complete unstructured grid: points, cells, types and the resistivity
// scalar(s) of values[1..numel] (two for value_resistivity, one raw).
void write_vtk_model(const Mesh& mesh, OutputScratch& output_scratch, const double* values, FILE* f,
                     ValueForm form, int threads = 0);
// One more cell scalar `name` holding log10 of values[1..numel]; a value of
// 0 or below is written as the floor -30 (log10 of 1e-30).
void append_vtk_scalar(const Mesh& mesh, OutputScratch& output_scratch, const double* values,
                       FILE* f, const char* name, int threads = 0);
// The unstructured grid of write_vtk_model without any scalar: header,
// points, cells, cell types and the POINT_DATA / CELL_DATA counts.
void write_vtk_grid(const Mesh& mesh, OutputScratch& output_scratch, FILE* f, int threads = 0);
// One more cell scalar `name` holding values[1..numel] as they are.
void append_vtk_values(const Mesh& mesh, OutputScratch& output_scratch, const double* values,
                       FILE* f, const char* name, int threads = 0);
// Centroid of element e as the per-element tables write it: x, and y
// positive down for triangles, elevation (positive up) for grid cells.
void element_centroid(const Mesh& mesh, int e, double& cx, double& cy);

// Chargeability results (units mV/V). Per-element table: x, y, the
// chargeability and the sensitivity of the element's parameter, for the
// in_region elements; eta[1..numel], sens[1..numel].
void write_chargeability_table(const Mesh& mesh, FILE* f, const double* eta, const double* sens);
// VTK grid with the cell scalars "Chargeability(mV/V)" and "Sensitivity(log10)".
void write_chargeability_vtk(const Mesh& mesh, OutputScratch& output_scratch, FILE* f,
                             const double* eta, const double* sens);
// Data fit of the chargeability step: one line per reading that took part.
void write_chargeability_fit(const Dataset& dataset, const ChargeabilityData& charge, FILE* f);
// Tovik_forward_ip.dat: count line, then per reading its number, labels and
// apparent chargeability ma[1..num_meas] in mV/V (exists[i] = 0: asterisks).
void write_forward_chargeability(const Dataset& dataset, FILE* f, const double* ma,
                                 const int* exists);
