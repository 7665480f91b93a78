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
// Storage: one fixed node-to-point map (no allocation per call).
#include <cmath>

#include "common/number_format.h"
#include "common/run_settings.h"
#include "mesh/mesh.h"
#include "output/results.h"

// log10 written for sensitivity or resolution values of 0 or below, which
// have no logarithm: log10(1e-30), far below any value that has one.
static const double log10_floor = -30.0;

// point_index[n]: 0-based point index of node n, -1 when not written.
static int point_index[mnumnp + 1];

static int number_points() {
  int num_points = 0;
  for (int n = 1; n <= mesh.numnp; ++n)
    point_index[n] = mesh.node_in_region[n] ? num_points++ : -1;
  return num_points;
}

static int count_cells() {
  int num_cells = 0;
  for (int e = 1; e <= mesh.numel; ++e)
    if (mesh.in_region[e]) num_cells += 1;
  return num_cells;
}

// One value line: a fixed 20/5 field per in_region element, then the line end.
static void put_cell_values(FILE* f, const double* values, bool resistivity, bool log10_form) {
  for (int e = 1; e <= mesh.numel; ++e) {
    if (!mesh.in_region[e]) continue;
    double v = values[e];
    if (resistivity) v = std::exp(-v);  // rho = exp(-ln sigma)
    if (log10_form) v = v > 0.0 ? std::log10(v) : log10_floor;
    put_separated_fixed(f, v, 20, 5);
  }
  ::fputc_unlocked('\n', f);
}

void write_vtk_model(const double* values, FILE* f, ValueForm form) {
  const int nodes_per_cell = mesh.nodes_per_element;
  const int cell_type = mesh.nodes_per_element == 3 ? 5 : 9;
  int num_points = number_points();
  int num_cells = count_cells();

  std::fputs("# vtk DataFile Version 3.0\n", f);
  std::fputs("Output from Tovik\n", f);
  std::fputs("ASCII\n", f);
  std::fputs("DATASET UNSTRUCTURED_GRID\n", f);

  std::fputs("POINTS ", f);
  put_int(f, num_points, 10);
  std::fputs(" double\n", f);
  for (int n = 1; n <= mesh.numnp; ++n) {
    if (point_index[n] < 0) continue;
    put_separated_fixed(f, mesh.x[n], 12, 5);
    put_separated_fixed(f, -mesh.y[n], 12, 5);
    put_fixed(f, 0.0, 5, 0);
    ::fputc_unlocked('\n', f);
  }

  // List size: each cell's node count plus its node indices.
  std::fputs(" CELLS ", f);
  put_int(f, num_cells, 10);
  put_int(f, (long long)num_cells * (nodes_per_cell + 1), 10);
  ::fputc_unlocked('\n', f);
  for (int e = 1; e <= mesh.numel; ++e) {
    if (!mesh.in_region[e]) continue;
    put_int(f, nodes_per_cell, 10);
    for (int k = 1; k <= nodes_per_cell; ++k) put_int(f, point_index[mesh.elem_nodes[e][k]], 10);
    ::fputc_unlocked('\n', f);
  }

  std::fputs("CELL_TYPES", f);
  put_int(f, num_cells, 10);
  ::fputc_unlocked('\n', f);
  for (int c = 1; c <= num_cells; ++c) put_int(f, cell_type, 3);
  ::fputc_unlocked('\n', f);

  std::fputs("POINT_DATA", f);
  put_int(f, num_points, 10);
  ::fputc_unlocked('\n', f);
  std::fputs("CELL_DATA", f);
  put_int(f, num_cells, 10);
  ::fputc_unlocked('\n', f);

  const bool resistivity = form == value_resistivity;
  std::fputs("SCALARS Resistivity(Ohm-m) double 1\n", f);
  std::fputs("LOOKUP_TABLE default\n", f);
  put_cell_values(f, values, resistivity, /* log10_form = */ false);
  if (resistivity) {
    std::fputs("SCALARS Resistivity(log10) double 1\n", f);
    std::fputs("LOOKUP_TABLE default\n", f);
    put_cell_values(f, values, resistivity, /* log10_form = */ true);
  }
}

void append_vtk_scalar(const double* values, FILE* f, const char* name) {
  std::fputs("SCALARS ", f);
  std::fputs(name, f);
  std::fputs(" double 1\n", f);
  std::fputs("LOOKUP_TABLE default\n", f);
  put_cell_values(f, values, /* resistivity = */ false, /* log10_form = */ true);
}
