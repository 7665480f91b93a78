// Text result tables: the per-element model, sensitivity and resolution
// tables (table half of write_results), the difference table, the error
// table and the synthetic data of a forward run.
//
// Every table is headerless fixed-width text, one line per row, with no
// separators beyond the blanks of the field widths. Per-element tables
// hold the elements whose in_region flag is set, in element order, each
// with its centroid: x the mean of its nodes' x; y the mean of its nodes'
// stored depths for triangles (positive down) but the negated mean for
// grid quadrilaterals (positive up).
//
// A number that cannot exist (the apparent resistivity of a reading
// without a geometric factor, the log-ratio of a calculated and an
// observed value of opposite signs) is written as asterisks filling its
// field, never as NaN or infinity.
#include <cmath>

#include "common/number_format.h"
#include "common/run_settings.h"
#include "data/dataset.h"
#include "mesh/mesh.h"
#include "output/results.h"
#include "output/row_writer.h"

void element_centroid(const Mesh& mesh, int e, double& cx, double& cy) {
  const int* n = mesh.elem_nodes[e];
  if (mesh.nodes_per_element == 3) {
    cx = (mesh.x[n[1]] + mesh.x[n[2]] + mesh.x[n[3]]) / 3.0;
    cy = (mesh.y[n[1]] + mesh.y[n[2]] + mesh.y[n[3]]) / 3.0;
  } else {
    cx = (mesh.x[n[1]] + mesh.x[n[2]] + mesh.x[n[3]] + mesh.x[n[4]]) * 0.25;
    cy = -((mesh.y[n[1]] + mesh.y[n[2]] + mesh.y[n[3]] + mesh.y[n[4]]) * 0.25);
  }
}

static void put_stars(FILE* f, int w) {
  for (int i = 0; i < w; ++i) ::fputc_unlocked('*', f);
}

// Table half of write_results: the rows formatted by chunks side by side
// (output/row_writer.h), the bytes of one row after another.
static void write_element_table(const Mesh& mesh, OutputScratch& output_scratch,
                                const double* values, FILE* f, ValueForm form, int threads) {
  int* const table_element = output_scratch.table_element;  // element of row k (0-based)
  int rows = 0;
  for (int e = 1; e <= mesh.numel; ++e)
    if (mesh.in_region[e]) table_element[rows++] = e;
  write_rows(f, output_scratch, threads, rows, 4 * 15 + 1, [&](int k, char* out) {
    const int e = table_element[k];
    double cx, cy;
    element_centroid(mesh, e, cx, cy);
    int len = 0;
    auto put = [&](double v) {
      format_exp(out + len, v, 15, 5);
      len += 15;
    };
    put(cx);
    put(cy);
    if (form == value_resistivity) {
      double rho = std::exp(-values[e]);
      put(rho);
      put(std::log10(rho));
    } else {
      put(values[e]);
      if (values[e] > 0.0) put(std::log10(values[e]));
    }
    out[len] = '\n';
    return len + 1;
  });
}

void write_results(const Mesh& mesh, OutputScratch& output_scratch, const double* values,
                   FILE* table, FILE* vtk, ValueForm form, ScalarKind kind) {
  const int threads = row_writer_threads(0);
  if (table) write_element_table(mesh, output_scratch, values, table, form, threads);
  if (!vtk) return;
  switch (kind) {
    case scalar_model:
      write_vtk_model(mesh, output_scratch, values, vtk, form, threads);
      break;
    case scalar_sensitivity:
      append_vtk_scalar(mesh, output_scratch, values, vtk, "Sensitivity(log10)", threads);
      break;
    case scalar_resolution:
      append_vtk_scalar(mesh, output_scratch, values, vtk, "Resolution(log10)", threads);
      break;
    case scalar_none:
      break;
  }
}

void write_centroid_rows(const Mesh& mesh, FILE* f, const double* const* columns, int num_columns) {
  for (int e = 1; e <= mesh.numel; ++e) {
    if (!mesh.in_region[e]) continue;
    double cx, cy;
    element_centroid(mesh, e, cx, cy);
    put_exp(f, cx, 15, 5);
    put_exp(f, cy, 15, 5);
    for (int c = 0; c < num_columns; ++c) put_exp(f, columns[c][e], 15, 5);
    ::fputc_unlocked('\n', f);
  }
}

void write_difference_table(const Mesh& mesh, FILE* f, const double* values) {
  write_centroid_rows(mesh, f, &values, 1);
}

void write_error_table(const RunSettings& settings, const Mesh& mesh,
                       const ElectrodeTable& electrodes, const Dataset& dataset, FILE* f,
                       const double* final_weight) {
  std::fputs("   Normalised Error  Observed Rho  Calculated Rho  Original Weight  Final Weight C"
             "         P+  P-         C+  C-\n",
             f);
  for (int i = 1; i <= dataset.num_meas; ++i) {
    if (dataset.ignored[i]) continue;
    double obs = dataset.observed[i], calc = dataset.calculated[i];
    // normalised error = (ln(calc/obs) or calc - obs) * final weight
    if (!settings.log_data)
      put_fixed(f, (calc - obs) * final_weight[i], 15, 5);
    else if (calc / obs > 0.0)
      put_fixed(f, std::log(calc / obs) * final_weight[i], 15, 5);
    else
      put_stars(f, 15);
    std::fputs("     ", f);
    double k = geometric_factor(settings, mesh, electrodes, dataset.p_plus[i], dataset.p_minus[i],
                                dataset.c_plus[i], dataset.c_minus[i]);
    if (k != 0.0) put_exp(f, obs * k, 12, 5);
    else put_stars(f, 12);
    std::fputs("   ", f);
    if (k != 0.0) put_exp(f, calc * k, 12, 5);
    else put_stars(f, 12);
    std::fputs("    ", f);
    put_exp(f, dataset.original_weight[i], 12, 5);
    std::fputs("    ", f);
    put_exp(f, final_weight[i], 12, 5);
    put_int(f, final_weight[i] != dataset.original_weight[i] ? 1 : 0, 3);
    std::fputs("     ", f);
    put_int(f, dataset.p_plus[i], 5);
    put_int(f, dataset.p_minus[i], 5);
    std::fputs("     ", f);
    put_int(f, dataset.c_plus[i], 5);
    put_int(f, dataset.c_minus[i], 5);
    ::fputc_unlocked('\n', f);
  }
}

void write_forward_data(const RunSettings& settings, const Mesh& mesh,
                        const ElectrodeTable& electrodes, const Dataset& dataset, FILE* f) {
  put_int(f, dataset.num_meas, 12);  // read back as a free-format integer
  ::fputc_unlocked('\n', f);
  for (int i = 1; i <= dataset.num_meas; ++i) {
    put_int(f, i, 5);
    for (int k = 0; k < 4; ++k) put_int(f, dataset.elec_labels[i][k], 7);
    put_exp(f, dataset.calculated[i], 20, 10);
    double k = geometric_factor(settings, mesh, electrodes, dataset.p_plus[i], dataset.p_minus[i],
                                dataset.c_plus[i], dataset.c_minus[i]);
    if (k != 0.0) put_fixed(f, dataset.calculated[i] * k, 15, 5);
    else put_stars(f, 15);
    ::fputc_unlocked('\n', f);
  }
}
