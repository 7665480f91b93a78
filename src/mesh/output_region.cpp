// Output region: the elements whose centroid lies inside a closed polyline.
//
// The polyline (num_poly vertices, mesh coordinates, y positive downwards)
// must repeat its first vertex as its last; it is not closed implicitly, so
// its edges are vertex k to k+1 for k = 1..num_poly-1. Inside is decided by
// the even-odd rule on the ray from the centroid towards larger x: an edge
// counts when the centroid's y lies in (min y, max y] of the edge, i.e. the
// end with the larger y is included and the one with the smaller excluded,
// so a ray through a vertex counts once where the polygon crosses it and 0
// or 2 times where it only touches; horizontal edges never count.
// num_poly 0 selects the whole mesh, num_poly 1 nothing.
// Limit: mnum_poly vertices.
#include "common/number_format.h"
#include "common/run_files.h"
#include "common/run_log.h"
#include "common/run_settings.h"
#include "mesh/mesh.h"

// True when (xc, yc) is inside the polyline of `mesh` (num_poly >= 2).
static bool centroid_inside(const Mesh& mesh, double xc, double yc) {
  int sign = 1;
  for (int k = 1; k <= mesh.num_poly - 1; ++k) {
    double x1 = mesh.poly_x[k], y1 = mesh.poly_y[k];
    double x2 = mesh.poly_x[k + 1], y2 = mesh.poly_y[k + 1];
    bool counts = (y1 >= yc && yc > y2) || (y1 < yc && yc <= y2);
    if (!counts) continue;
    double xi = x1 + (yc - y1) * (x2 - x1) / (y2 - y1);  // edge crossing of the ray's line
    if (xc < xi) sign = -sign;
  }
  return sign != 1;
}

void mark_output_region(Mesh& mesh) {
  int nv = mesh.nodes_per_element;
  for (int e = 1; e <= mesh.numel; ++e) mesh.in_region[e] = 1;
  for (int n = 1; n <= mesh.numnp; ++n) mesh.node_in_region[n] = 0;
  for (int e = 1; e <= mesh.numel; ++e) {
    if (mesh.num_poly == 0) break;
    if (mesh.num_poly == 1) {
      mesh.in_region[e] = 0;
      continue;
    }
    double xc = 0.0, yc = 0.0;
    for (int k = 1; k <= nv; ++k) {
      xc += mesh.x[mesh.elem_nodes[e][k]];
      yc += mesh.y[mesh.elem_nodes[e][k]];
    }
    xc /= nv;
    yc /= nv;
    mesh.in_region[e] = centroid_inside(mesh, xc, yc) ? 1 : 0;
  }
  for (int e = 1; e <= mesh.numel; ++e)
    if (mesh.in_region[e])
      for (int k = 1; k <= nv; ++k) mesh.node_in_region[mesh.elem_nodes[e][k]] = 1;
}

void read_output_polyline(RunFiles& files, Mesh& mesh) {
  InputFile& in = files.control;
  int num_poly = 0;
  begin_record(in, "the polyline count record (num_poly)");
  read_int(in, num_poly, "num_poly");
  if (num_poly > mnum_poly) {
    Text t;
    text_clear(t);
    text_add(t, " FATAL:  Too many co-ordinates in polyline - reduce number to maximum of ");
    fatal(fatal_console_then_log, text_int(t, mnum_poly, 4).s);
  }
  if (num_poly < 0) {
    Text t;
    text_clear(t);
    text_add(t, " FATAL: Tovik.in, polyline count record: num_poly is ");
    text_int(t, num_poly, 0);
    fatal(fatal_console_then_log, text_add(t, ", it must be 0 or more").s);
  }
  mesh.num_poly = num_poly;
  for (int k = 1; k <= num_poly; ++k) {
    double x = 0.0, y = 0.0;
    begin_record(in, "a polyline vertex record (x y)");
    read_real(in, x, "x");
    read_real(in, y, "y");
    mesh.poly_x[k] = x;
    mesh.poly_y[k] = y;
  }
  if (num_poly != 0 &&
      (mesh.poly_x[1] != mesh.poly_x[num_poly] || mesh.poly_y[1] != mesh.poly_y[num_poly])) {
    fatal(fatal_console_then_log,
          " FATAL:  Error in polyline - the first and last pair must be identical");
  }
  mark_output_region(mesh);
  int num_inside = 0;
  for (int e = 1; e <= mesh.numel; ++e) num_inside += mesh.in_region[e];
  if (num_inside == 0 && mesh.numel > 0) {
    log_then_console(files, " WARNING: the output polyline encloses no element - the model tables");
    log_then_console(files, "          and VTK files of this run will hold no cells");
  }
}
