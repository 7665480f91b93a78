// Electrode table and the electrode position files.
//
// Records: num_electrodes, then one record per electrode: "label node" on a
// triangular mesh, "label column row" on a grid, where column and row are
// node-column and node-row numbers (1 = first xgrid value, top row) and the
// node is row + numnp_y*(column - 1). Labels are kept as written; entry
// positions follow the file order.
//
// electrodes.dat and electrodes.vtk get one line per entry: x, elevation
// (-y) and 0, each fixed 12/3; the VTK file first has its five-line
// POLYDATA header. Both files are closed here.
// Limit: mnum_electrodes entries; nodes must exist (1..numnp).
#include <cstdio>

#include "common/number_format.h"
#include "common/run_files.h"
#include "common/run_log.h"
#include "common/run_settings.h"
#include "mesh/mesh.h"

[[noreturn]] static void fatal_electrode_position(const char* text, int i) {
  Text t;
  text_clear(t);
  text_add(t, text);
  fatal(fatal_to_log, text_int(t, i, 4).s);
}

// The table keeps its fixed fields (asterisks when too wide); the VTK file
// widens a field that would touch the one before it.
static void write_position(const Mesh& mesh, FILE* f, int n, bool vtk) {
  auto put = vtk ? put_separated_fixed : put_fixed;
  put(f, mesh.x[n], 12, 3);
  put(f, -mesh.y[n], 12, 3);
  put_fixed(f, 0.0, 12, 3);
  std::fputc('\n', f);
}

// On a grid, electrodes on neighbouring node columns leave one element
// between them: the potential near a source is then badly resolved (without
// singularity removal, apparent resistivities can even change sign). Warns
// once, naming the first such pair of columns.
static void warn_on_coarse_grid([[maybe_unused]] RunFiles& files, const Mesh& mesh,
                                const ElectrodeTable& electrodes,
                                MeshScratch& mesh_scratch) {
  if (mesh.nodes_per_element == 3) return;
  auto& used = mesh_scratch.column_used;
  for (int c = 1; c <= mesh.numnp_x; ++c) used[c] = false;
  for (int i = 1; i <= electrodes.num_electrodes; ++i)
    used[(electrodes.elec_node[i] - 1) / mesh.numnp_y + 1] = true;
  for (int c = 1; c < mesh.numnp_x; ++c) {
    if (!(used[c] && used[c + 1])) continue;
    Text t;
    text_clear(t);
    text_add(t, " WARNING: electrodes on neighbouring node columns ");
    text_int(t, c, 0);
    text_add(t, " and ");
    text_int(t, c + 1, 0);
    log_then_console(files, text_add(t, ": use at least two node columns per electrode spacing,").s);
    log_then_console(files, "          or the computed data may be far off");
    return;
  }
}

void read_electrodes(RunFiles& files, const Mesh& mesh, ElectrodeTable& electrodes,
                     MeshScratch& mesh_scratch) {
  InputFile& in = files.control;

  // 1. Count.
  int num = 0;
  begin_record(in, "the electrode count record (num_electrodes)");
  read_int(in, num, "num_electrodes");
  if (num > mnum_electrodes) {
    fatal(fatal_to_log, " FATAL:  Too many electrodes - increase mnum_electrodes");
  }
  if (num < 0) {
    Text t;
    text_clear(t);
    text_add(t, " FATAL: Tovik.in, electrode count record: num_electrodes is ");
    text_int(t, num, 0);
    fatal(fatal_log_then_console, text_add(t, ", it must be 0 or more").s);
  }

  // 2. Entries.
  for (int i = 1; i <= num; ++i) {
    int label = 0;
    if (mesh.nodes_per_element == 3) {
      int node = 0;
      begin_record(in, "an electrode record (label node)");
      read_int(in, label, "electrode label");
      read_int(in, node, "node");
      if (node < 1 || node > mesh.numnp)
        fatal_record_value("Tovik.in, electrode record", i, "node", node, "is outside 1..numnp");
      electrodes.elec_node[i] = node;
    } else {
      int column = 0, row = 0;
      begin_record(in, "an electrode record (label column row)");
      read_int(in, label, "electrode label");
      read_int(in, column, "column");
      read_int(in, row, "row");
      if (column > mesh.numnp_x)
        fatal_electrode_position(" FATAL:  column number too large for electrode ", i);
      if (row > mesh.numnp_y)
        fatal_electrode_position(" FATAL:  row number too large for electrode ", i);
      if (column < 1)
        fatal_record_value("Tovik.in, electrode record", i, "column", column, "must be at least 1");
      if (row < 1)
        fatal_record_value("Tovik.in, electrode record", i, "row", row, "must be at least 1");
      electrodes.elec_node[i] = row + mesh.numnp_y * (column - 1);
    }
    electrodes.elec_label[i] = label;
  }
  electrodes.num_electrodes = num;
  warn_on_coarse_grid(files, mesh, electrodes, mesh_scratch);

  // 3. Positions.
  FILE* vtk = files.electrodes_vtk;
  std::fputs("# vtk DataFile Version 3.0\n", vtk);
  std::fputs("Output from Tovik\n", vtk);
  std::fputs("ASCII\n", vtk);
  std::fputs("DATASET POLYDATA\n", vtk);
  std::fputs("POINTS", vtk);
  put_int(vtk, num, 8);
  std::fputs(" double\n", vtk);
  for (int i = 1; i <= num; ++i) {
    write_position(mesh, files.electrodes_dat, electrodes.elec_node[i], false);
    write_position(mesh, vtk, electrodes.elec_node[i], true);
  }
  // One vertex cell per point (0-based point index), so that viewers draw
  // the electrodes without a glyph filter; none without electrodes.
  if (num > 0) {
    std::fputs("VERTICES", vtk);
    put_int(vtk, num, 8);
    put_int(vtk, 2 * num, 8);
    std::fputs("\n", vtk);
  }
  for (int i = 1; i <= num; ++i) {
    std::fputs("1", vtk);
    put_int(vtk, i - 1, 8);
    std::fputs("\n", vtk);
  }
  close_output(files, files.electrodes_dat);
  close_output(files, files.electrodes_vtk);
}
