// Legacy ASCII VTK (version 3.0) unstructured grids of the mesh elements
// inside the output region, with cell scalars.
//
// Points are the nodes whose node_in_region flag is set, in node order;
// a written node's point index is its position among them, counting from
// 0. Cells are the in_region elements, in element order: triangles (VTK
// type 5, mesh_type 3) or quadrilaterals (type 9, grid meshes), with their
// nodes in the element's own order. Coordinates are written as x, -y
// (elevation, positive up) and 0.
//
// Layouts: coordinates fixed 12/5 (third one fixed 5/0), counts and point
// indices integer 10, cell types integer 3 all on one line, scalar values
// fixed 20/5 all on one line. A coordinate or value too wide for its field
// is written after a blank in exponent form instead (put_separated_fixed),
// so that a reader splitting on blanks never joins two values or meets
// asterisks. Every line is ended as soon as its last
// field is written, so the file is complete whether it is closed after the
// model part or after an appended scalar; an empty region leaves the
// cell-type and value lines empty.
//
// Storage: the node-to-point and cell-to-element maps of OutputScratch,
// sized to the capacities (no allocation per call). The point, cell and
// value lines are formatted by chunks side by side (output/row_writer.h),
// the same bytes as one row after another.
#include <cmath>

#include "common/number_format.h"
#include "common/run_settings.h"
#include "mesh/mesh.h"
#include "output/results.h"
#include "output/row_writer.h"

// log10 written for sensitivity or resolution values of 0 or below, which
// have no logarithm: log10(1e-30), far below any value that has one.
static const double log10_floor = -30.0;

// output_scratch.point_index[n]: 0-based point index of node n, -1 when
// not written; point_node[k]: the node of point k. cell_element[c]: the
// element of cell c (0-based).
static int number_points(const Mesh& mesh, OutputScratch& output_scratch) {
  int* const point_index = output_scratch.point_index;
  int* const point_node = output_scratch.point_node;
  int num_points = 0;
  for (int n = 1; n <= mesh.numnp; ++n) {
    point_index[n] = mesh.node_in_region[n] ? num_points : -1;
    if (mesh.node_in_region[n]) point_node[num_points++] = n;
  }
  return num_points;
}

static int list_cells(const Mesh& mesh, OutputScratch& output_scratch) {
  int* const cell_element = output_scratch.cell_element;
  int num_cells = 0;
  for (int e = 1; e <= mesh.numel; ++e)
    if (mesh.in_region[e]) cell_element[num_cells++] = e;
  return num_cells;
}

// One value line: a fixed 20/5 field per in_region element (at most 26
// characters each), then the line end.
static void put_cell_values(const Mesh& mesh, OutputScratch& output_scratch, FILE* f,
                            const double* values, bool resistivity, bool log10_form, int threads) {
  const int* const cell_element = output_scratch.cell_element;
  write_rows(f, output_scratch, threads, list_cells(mesh, output_scratch), 26, [&](int c, char* out) {
    double v = values[cell_element[c]];
    if (resistivity) v = std::exp(-v);  // rho = exp(-ln sigma)
    if (log10_form) v = v > 0.0 ? std::log10(v) : log10_floor;
    return format_separated_fixed(out, v, 20, 5);
  });
  ::fputc_unlocked('\n', f);
}

void write_vtk_grid(const Mesh& mesh, OutputScratch& output_scratch, FILE* f, int threads) {
  threads = row_writer_threads(threads);
  const int* const point_index = output_scratch.point_index;
  const int* const point_node = output_scratch.point_node;
  const int* const cell_element = output_scratch.cell_element;
  const int nodes_per_cell = mesh.nodes_per_element;
  const int cell_type = mesh.nodes_per_element == 3 ? 5 : 9;
  const int num_points = number_points(mesh, output_scratch);
  const int num_cells = list_cells(mesh, output_scratch);

  std::fputs("# vtk DataFile Version 3.0\n", f);
  std::fputs("Output from Tovik\n", f);
  std::fputs("ASCII\n", f);
  std::fputs("DATASET UNSTRUCTURED_GRID\n", f);

  std::fputs("POINTS ", f);
  put_int(f, num_points, 10);
  std::fputs(" double\n", f);
  write_rows(f, output_scratch, threads, num_points, 2 * 26 + 5 + 1, [&](int k, char* out) {
    const int n = point_node[k];
    int len = format_separated_fixed(out, mesh.x[n], 12, 5);
    len += format_separated_fixed(out + len, -mesh.y[n], 12, 5);
    format_fixed(out + len, 0.0, 5, 0);
    out[len + 5] = '\n';
    return len + 6;
  });

  // List size: each cell's node count plus its node indices.
  std::fputs(" CELLS ", f);
  put_int(f, num_cells, 10);
  put_int(f, (long long)num_cells * (nodes_per_cell + 1), 10);
  ::fputc_unlocked('\n', f);
  write_rows(f, output_scratch, threads, num_cells, 10 * 5 + 1, [&, nodes_per_cell](int c, char* out) {
    const int e = cell_element[c];
    format_int(out, nodes_per_cell, 10);
    for (int k = 1; k <= nodes_per_cell; ++k)
      format_int(out + 10 * k, point_index[mesh.elem_nodes[e][k]], 10);
    out[10 * (nodes_per_cell + 1)] = '\n';
    return 10 * (nodes_per_cell + 1) + 1;
  });

  std::fputs("CELL_TYPES", f);
  put_int(f, num_cells, 10);
  ::fputc_unlocked('\n', f);
  write_rows(f, output_scratch, threads, num_cells, 3, [cell_type](int, char* out) {
    format_int(out, cell_type, 3);
    return 3;
  });
  ::fputc_unlocked('\n', f);

  std::fputs("POINT_DATA", f);
  put_int(f, num_points, 10);
  ::fputc_unlocked('\n', f);
  std::fputs("CELL_DATA", f);
  put_int(f, num_cells, 10);
  ::fputc_unlocked('\n', f);
}

void write_vtk_model(const Mesh& mesh, OutputScratch& output_scratch, const double* values, FILE* f,
                     ValueForm form, int threads) {
  threads = row_writer_threads(threads);
  write_vtk_grid(mesh, output_scratch, f, threads);
  const bool resistivity = form == value_resistivity;
  std::fputs("SCALARS Resistivity(Ohm-m) double 1\n", f);
  std::fputs("LOOKUP_TABLE default\n", f);
  put_cell_values(mesh, output_scratch, f, values, resistivity, /* log10_form = */ false, threads);
  if (resistivity) {
    std::fputs("SCALARS Resistivity(log10) double 1\n", f);
    std::fputs("LOOKUP_TABLE default\n", f);
    put_cell_values(mesh, output_scratch, f, values, resistivity, /* log10_form = */ true, threads);
  }
}

static void append_cell_scalar(const Mesh& mesh, OutputScratch& output_scratch,
                               const double* values, FILE* f, const char* name, bool log10_form,
                               int threads) {
  std::fputs("SCALARS ", f);
  std::fputs(name, f);
  std::fputs(" double 1\n", f);
  std::fputs("LOOKUP_TABLE default\n", f);
  put_cell_values(mesh, output_scratch, f, values, /* resistivity = */ false, log10_form,
                  row_writer_threads(threads));
}

void append_vtk_scalar(const Mesh& mesh, OutputScratch& output_scratch, const double* values,
                       FILE* f, const char* name, int threads) {
  append_cell_scalar(mesh, output_scratch, values, f, name, /* log10_form = */ true, threads);
}

void append_vtk_values(const Mesh& mesh, OutputScratch& output_scratch, const double* values,
                       FILE* f, const char* name, int threads) {
  append_cell_scalar(mesh, output_scratch, values, f, name, /* log10_form = */ false, threads);
}
