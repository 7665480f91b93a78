// Grid mesh of quadrilaterals built from the control file (mesh_type 4, 5).
//
// Records: numnp_x numnp_y; xgrid(1..numnp_x); then for type 4 topo(1..numnp_x)
// and ygrid(1..numnp_y) (y = ygrid(j) - topo(i), topo is an elevation), for
// type 5 one record of numnp_y depths per node column.
//
// Numbering (1-based): node (i, j) of column i and row j is
// (i-1)*numnp_y + j, down each column first; element (i, j), the cell right
// of column i and below row j, is (i-1)*(numnp_y-1) + j with slot order
// (i,j), (i+1,j), (i+1,j+1), (i,j+1): top-left, top-right, bottom-right,
// bottom-left, the positive orientation with y downwards when xgrid and the
// depths increase (check_element_orientation tests it afterwards).
//
// Limits: mnumnp_x columns, mnumnp_y rows, mnumnp nodes, mnumel elements;
// products are formed in 64 bits so that no count can wrap.
#include <initializer_list>

#include "common/number_format.h"
#include "common/run_files.h"
#include "common/run_log.h"
#include "common/run_settings.h"
#include "mesh/mesh.h"

// Elevations in m. Survey files mark missing values with numbers such as
// 99999 or -9999; taken as ground they bend the grid into cells kilometres
// tall and the model into nonsense. An elevation must lie within
// +-20000 m (all of the Earth's surface), and no node column may stand more
// than 5000 m above or below both of its neighbours (one neighbour at the
// ends of the line): no survey line has such a spike, a no-data value does.
[[noreturn]] static void fatal_elevation(const Mesh& mesh, int column, const char* why) {
  Text t;
  text_clear(t);
  text_add(t, " FATAL: Tovik.in, topography of node column ");
  text_int(t, column, 0);
  text_add(t, ": elevation ");
  text_exp(t, mesh.topo[column], 12, 5);
  text_add(t, " m ");
  text_add(t, why);
  fatal(fatal_log_then_console, text_add(t, " (a no-data value?)").s);
}

static void check_topography(const Mesh& mesh, int nx) {
  constexpr double max_elevation = 20000.0;
  constexpr double max_spike = 5000.0;
  for (int i = 1; i <= nx; ++i) {
    double z = mesh.topo[i];
    if (!(z >= -max_elevation && z <= max_elevation))
      fatal_elevation(mesh, i, "lies outside -20000..20000 m");
  }
  if (nx < 2) return;
  for (int i = 1; i <= nx; ++i) {
    double z = mesh.topo[i];
    bool up = true, down = true;  // above / below every neighbour by max_spike
    for (int k : {i - 1, i + 1}) {
      if (k < 1 || k > nx) continue;
      up = up && z - mesh.topo[k] > max_spike;
      down = down && mesh.topo[k] - z > max_spike;
    }
    if (up || down) fatal_elevation(mesh, i, "stands more than 5000 m off its neighbours");
  }
}

void build_grid_mesh(const RunSettings& settings, RunFiles& files, Mesh& mesh) {
  InputFile& in = files.control;

  // 1. Grid size.
  int nx = 0, ny = 0;
  begin_record(in, "the grid size record (numnp_x numnp_y)");
  read_int(in, nx, "numnp_x");
  read_int(in, ny, "numnp_y");

  // 2. Limits.
  if (nx > mnumnp_x) {
    fatal(fatal_to_log, " FATAL: Too many x nodes - increase mnumnp_x");
  }
  if (ny > mnumnp_y) {
    fatal(fatal_to_log, " FATAL: Too many y nodes - increase mnumnp_y");
  }
  if (nx < 1 || ny < 1) {
    Text t;
    text_clear(t);
    text_add(t, " FATAL: Tovik.in, grid size record: numnp_x ");
    text_int(t, nx, 0);
    text_add(t, " and numnp_y ");
    text_int(t, ny, 0);
    text_add(t, " must both be at least 1");
    fatal(fatal_log_then_console, t.s);
  }
  long long numnp = (long long)nx * ny;
  long long numel = (long long)(nx - 1) * (ny - 1);
  if (numnp > mnumnp) {
    fatal(fatal_to_log, " FATAL: Too many nodes - increase mnumnp");
  }
  if (numel > mnumel) {
    fatal(fatal_to_log, " FATAL: Too many elements - increase mnumel");
  }
  mesh.numnp_x = nx;
  mesh.numnp_y = ny;
  mesh.numnp = (int)numnp;
  mesh.numel = (int)numel;
  mesh.nodes_per_element = 4;

  // 3. Column positions.
  begin_record(in, "the xgrid record");
  for (int i = 1; i <= nx; ++i) read_real(in, mesh.xgrid[i], "xgrid");

  if (settings.mesh_type == 4) {
    // 4. Common depths below a topography line.
    begin_record(in, "the topo record");
    for (int i = 1; i <= nx; ++i) read_real(in, mesh.topo[i], "topo");
    check_topography(mesh, nx);
    begin_record(in, "the ygrid record");
    for (int j = 1; j <= ny; ++j) read_real(in, mesh.ygrid[j], "ygrid");
    for (int i = 1; i <= nx; ++i)
      for (int j = 1; j <= ny; ++j) {
        int n = (i - 1) * ny + j;
        mesh.x[n] = mesh.xgrid[i];
        mesh.y[n] = mesh.ygrid[j] - mesh.topo[i];  // elevation up = depth down
      }
  } else {
    // 5. Depths of every column in turn.
    for (int i = 1; i <= nx; ++i) {
      begin_record(in, "a column depth record");
      for (int j = 1; j <= ny; ++j) read_real(in, mesh.ygrid[j], "depth");
      for (int j = 1; j <= ny; ++j) {
        int n = (i - 1) * ny + j;
        mesh.x[n] = mesh.xgrid[i];
        mesh.y[n] = mesh.ygrid[j];
      }
    }
  }

  // 6. Elements, one per grid cell.
  for (int i = 1; i <= nx - 1; ++i)
    for (int j = 1; j <= ny - 1; ++j) {
      int e = (i - 1) * (ny - 1) + j;
      int top_left = (i - 1) * ny + j;
      mesh.elem_nodes[e][1] = top_left;           // (i,   j)
      mesh.elem_nodes[e][2] = top_left + ny;      // (i+1, j)
      mesh.elem_nodes[e][3] = top_left + ny + 1;  // (i+1, j+1)
      mesh.elem_nodes[e][4] = top_left + 1;       // (i,   j+1)
    }
}
