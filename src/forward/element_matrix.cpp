// Element matrix of -div(grad phi) + k^2 phi on one triangle or
// quadrilateral, without the conductivity.
//
// Method: the element is split into linear sub-triangles around an extra
// node at its centroid (triangle -> 3, quadrilateral -> 4); the linear
// stiffness plus k^2 times the consistent mass matrix of each sub-triangle
// is summed over the element nodes and the centroid, and the centroid is
// removed by static condensation.
//
// Storage: elem_matrix is 5 x 5 column-major, (i, j) at (i-1) + 5 (j-1),
// local nodes 1..nv in elem_nodes order, nv + 1 the centroid. Only the
// leading nv x nv block is meaningful afterwards.
//
// Limits: every sub-triangle must have positive area in the x-right,
// y-down frame (nodes listed clockwise on paper); reversed order negates
// the matrix, a degenerate element divides by zero.
#include "forward/forward.h"

namespace {
const int tri_split[3][3] = {{1, 2, 4}, {2, 3, 4}, {3, 1, 4}};
const int quad_split[4][3] = {{1, 2, 5}, {2, 3, 5}, {3, 4, 5}, {4, 1, 5}};

inline double& at(double* em, int i, int j) { return em[(i - 1) + 5 * (j - 1)]; }
}  // namespace

void element_matrix(const double* x, const double* y, const int* nodes, int nv, double k,
                    double* elem_matrix) {
  double* em = elem_matrix;
  for (int i = 0; i < 25; ++i) em[i] = 0.0;

  double lx[6], ly[6];  // local coordinates, 1..nv+1
  double sx = 0.0, sy = 0.0;
  for (int i = 1; i <= nv; ++i) {
    lx[i] = x[nodes[i]];
    ly[i] = y[nodes[i]];
    sx += lx[i];
    sy += ly[i];
  }
  lx[nv + 1] = sx / nv;
  ly[nv + 1] = sy / nv;

  const int(*split)[3] = nv == 3 ? tri_split : quad_split;
  const double k2 = k * k;
  for (int t = 0; t < nv; ++t) {
    const int a = split[t][0], b = split[t][1], c = split[t][2];
    const int node[3] = {a, b, c};
    const double bv[3] = {ly[b] - ly[c], ly[c] - ly[a], ly[a] - ly[b]};
    const double cv[3] = {lx[c] - lx[b], lx[a] - lx[c], lx[b] - lx[a]};
    // four times the signed sub-triangle area
    const double d = 2.0 * ((ly[c] - ly[a]) * (lx[b] - lx[a]) - (ly[a] - ly[b]) * (lx[a] - lx[c]));
    const double m = k2 * d / 48.0;  // k^2 area / 12
    for (int p = 0; p < 3; ++p) {
      for (int q = 0; q < 3; ++q) {
        double v = (bv[p] * bv[q] + cv[p] * cv[q]) / d + m;
        if (p == q) v += m;
        at(em, node[p], node[q]) += v;
      }
    }
  }

  // Static condensation of the centroid r: K_ij -= K_ir K_rj / K_rr.
  const int r = nv + 1;
  const double krr = at(em, r, r);
  for (int j = 1; j <= nv; ++j)
    for (int i = 1; i <= nv; ++i) at(em, i, j) -= at(em, i, r) * at(em, r, j) / krr;
}
