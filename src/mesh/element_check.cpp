// Orientation and area check of every element, once after the mesh is in.
//
// The element matrices split an element at its centroid into sub-triangles
// (a, b, c) and divide by D = 2((y_c - y_a)(x_b - x_a) - (y_a - y_b)(x_a - x_c)),
// four times the signed sub-triangle area with y positive downwards. An
// element listed the other way round negates its matrix and one of no area
// divides by zero, so D must be positive for every sub-triangle. The test
// repeats exactly the arithmetic of the element matrices (centroid as the
// plain mean of the nv corners), so an element that passes here gives
// positive D there. Triangles are also tested on their corners, with
// (x2 - x1)(y3 - y1) - (x3 - x1)(y2 - y1) > 0. The comparisons are written
// as !(D > 0) so that a NaN coordinate fails as well.
#include "common/number_format.h"
#include "common/run_files.h"
#include "common/run_log.h"
#include "common/run_settings.h"
#include "mesh/mesh.h"

// Sub-triangles of local nodes; the last local node is the centroid.
static const int tri_split[3][3] = {{1, 2, 4}, {2, 3, 4}, {3, 1, 4}};
static const int quad_split[4][3] = {{1, 2, 5}, {2, 3, 5}, {3, 4, 5}, {4, 1, 5}};

// True when element e (nv corners) has positive area on every test.
static bool element_is_positive(const Mesh& mesh, int e, int nv) {
  double lx[6], ly[6];
  double sx = 0.0, sy = 0.0;
  for (int k = 1; k <= nv; ++k) {
    int n = mesh.elem_nodes[e][k];
    lx[k] = mesh.x[n];
    ly[k] = mesh.y[n];
    sx += lx[k];
    sy += ly[k];
  }
  lx[nv + 1] = sx / nv;
  ly[nv + 1] = sy / nv;
  if (nv == 3) {
    double corner = (lx[2] - lx[1]) * (ly[3] - ly[1]) - (lx[3] - lx[1]) * (ly[2] - ly[1]);
    if (!(corner > 0.0)) return false;
  }
  const int(*split)[3] = nv == 3 ? tri_split : quad_split;
  for (int s = 0; s < nv; ++s) {
    int a = split[s][0], b = split[s][1], c = split[s][2];
    double d = 2.0 * ((ly[c] - ly[a]) * (lx[b] - lx[a]) - (ly[a] - ly[b]) * (lx[a] - lx[c]));
    if (!(d > 0.0)) return false;
  }
  return true;
}

void check_element_orientation([[maybe_unused]] RunFiles& files, const Mesh& mesh) {
  int nv = mesh.nodes_per_element;
  for (int e = 1; e <= mesh.numel; ++e) {
    if (element_is_positive(mesh, e, nv)) continue;
    Text t;
    text_clear(t);
    text_add(t, nv == 3 ? " FATAL: mesh.dat, element " : " FATAL: Tovik.in grid, element ");
    text_int(t, e, 0);
    if (nv == 4) {
      int ny = mesh.numnp_y;
      text_add(t, " (column ");
      text_int(t, (e - 1) / (ny - 1) + 1, 0);
      text_add(t, ", row ");
      text_int(t, (e - 1) % (ny - 1) + 1, 0);
      text_add(t, ")");
    }
    text_add(t, " with nodes");
    for (int k = 1; k <= nv; ++k) {
      text_add(t, " ");
      text_int(t, mesh.elem_nodes[e][k], 0);
    }
    text_add(t, " is turned over or has no area");
    log_then_console(files, t.s);
    fatal(fatal_log_then_console,
          nv == 3 ? " FATAL: its nodes must be listed clockwise as seen with elevation upwards"
                  : " FATAL: xgrid values and the depths of every column must increase");
  }
}
