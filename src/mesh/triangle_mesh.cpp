// Reader of the triangular mesh file mesh.dat (mesh_type 3).
//
// Layout, free-format records:
//   numel numnp                              header, elements first
//   e  n1 n2 n3  param  zone                 numel element records, any order
//   k  x  y                                  numnp node records, file order
// The element number e selects the slot the record fills; the k-th node
// record defines node k whatever number it carries. Coordinates are in the
// file's units (the scale record of Tovik.in follows later), y positive
// downwards. The zone goes to the fourth node slot of the element.
//
// Capacities: mnumnp nodes and mnumel elements; exceeding either is the
// mesh-file stop "FATAL  error". Element numbers outside 1..numel or used
// twice, node numbers outside 1..numnp and negative parameter numbers would
// leave slots empty or index outside the arrays, so they stop the run too.
#include "common/number_format.h"
#include "common/run_files.h"
#include "common/run_log.h"
#include "mesh/mesh.h"

void read_triangle_mesh(RunFiles& files, Mesh& mesh, MeshScratch& mesh_scratch) {
  // Slot e already filled by an earlier element record (1..numel).
  auto& element_seen = mesh_scratch.element_seen;
  InputFile& in = files.mesh_file;
  if (!open_run_input(files, in, "mesh.dat")) {
    report_refused_input(files, in);
    fatal(fatal_log_then_console,
          " FATAL: cannot open the triangular mesh file mesh.dat in this folder");
  }

  // 1. Header and capacities (nodes first).
  int numel = 0, numnp = 0;
  begin_record(in, "the mesh.dat header (numel numnp)");
  read_int(in, numel, "numel");
  read_int(in, numnp, "numnp");
  if (numnp > mnumnp) {
    fatal(fatal_to_log, " FATAL: too many node points - increase mnumnp", fatal_mesh_stop_text);
  }
  if (numel > mnumel) {
    fatal(fatal_to_log, " FATAL: too many elements - increase mnumel", fatal_mesh_stop_text);
  }
  if (numel < 0 || numnp < 0) {
    Text t;
    text_clear(t);
    text_add(t, " FATAL: mesh.dat header: numel ");
    text_int(t, numel, 0);
    text_add(t, " and numnp ");
    text_int(t, numnp, 0);
    text_add(t, " must not be negative");
    fatal(fatal_log_then_console, t.s);
  }
  mesh.numel = numel;
  mesh.nodes_per_element = 3;
  mesh.numnp = numnp;

  // 2. Element records.
  for (int e = 1; e <= numel; ++e) element_seen[e] = false;
  for (int k = 1; k <= numel; ++k) {
    int e = 0, n[4] = {0, 0, 0, 0}, param = 0, zone = 0;
    begin_record(in, "an element record of mesh.dat");
    read_int(in, e, "element number");
    read_int(in, n[1], "node 1");
    read_int(in, n[2], "node 2");
    read_int(in, n[3], "node 3");
    read_int(in, param, "parameter number");
    read_int(in, zone, "zone");
    if (e < 1 || e > numel)
      fatal_record_value("mesh.dat, element record", k, "element number", e, "is outside 1..numel");
    if (element_seen[e])
      fatal_record_value("mesh.dat, element record", k, "element number", e, "was already given");
    for (int s = 1; s <= 3; ++s)
      if (n[s] < 1 || n[s] > numnp)
        fatal_record_value("mesh.dat, element record", k, "node number", n[s],
                           "is outside 1..numnp");
    if (param < 0)
      fatal_record_value("mesh.dat, element record", k, "parameter number", param,
                         "must be 0 or more");
    element_seen[e] = true;
    for (int s = 1; s <= 3; ++s) mesh.elem_nodes[e][s] = n[s];
    mesh.elem_nodes[e][4] = zone;
    mesh.elem_param[e] = param;
  }

  // 3. Node records in file order; their node-number column is not used
  // (read as a number so that "1." or "1" both pass).
  for (int k = 1; k <= numnp; ++k) {
    double unused = 0.0, x = 0.0, y = 0.0;
    begin_record(in, "a node record of mesh.dat");
    read_real(in, unused, "node number");
    read_real(in, x, "x");
    read_real(in, y, "y");
    mesh.x[k] = x;
    mesh.y[k] = y;
  }

  // 4. A triangulation is one column of numnp nodes for the grid-shaped code.
  mesh.numnp_x = 1;
  mesh.numnp_y = numnp;
}

// Every node must belong to a triangle: a node of no element has no
// equation (its row of the system is zero), so the factorisation would
// fail with nothing to tell the user where.
void check_unused_nodes(const Mesh& mesh, MeshScratch& mesh_scratch) {
  // Nodes held by at least one element.
  auto& node_used = mesh_scratch.node_used;
  for (int n = 1; n <= mesh.numnp; ++n) node_used[n] = false;
  for (int e = 1; e <= mesh.numel; ++e)
    for (int s = 1; s <= 3; ++s) node_used[mesh.elem_nodes[e][s]] = true;
  for (int n = 1; n <= mesh.numnp; ++n)
    if (!node_used[n]) {
      Text t;
      text_clear(t);
      text_add(t, " FATAL: mesh.dat node ");
      text_int(t, n, 0);
      text_add(t, " belongs to no element: remove it or make it a corner of a triangle");
      fatal(fatal_log_then_console, t.s);
    }
}
