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

#pragma GCC diagnostic ignored "-Wpsabi"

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

// The same for several elements at once, one element per lane of a vector
// of doubles: every lane does element_matrix's IEEE operations in its order
// (the build contracts nothing), so each matrix keeps its bits. The divisions
// dominate the cost of one element; side by side they share the divider.
namespace {
typedef double lanes2 __attribute__((vector_size(16)));
typedef double lanes4 __attribute__((vector_size(32)));

template <class V>
inline __attribute__((always_inline)) V splat_lanes(double v) {
  if constexpr (sizeof(V) == 4 * sizeof(double)) {
    return V{v, v, v, v};
  } else {
    return V{v, v};
  }
}

// Elements e0 .. e0 + W - 1, element e0 + l into out[25 l ..].
template <class V>
inline __attribute__((always_inline)) void element_matrix_lanes(const Mesh& mesh, int e0, double k,
                                                                double* out) {
  constexpr int W = sizeof(V) / sizeof(double);
  const int nv = mesh.nodes_per_element;
  V em[25];
  for (int i = 0; i < 25; ++i) em[i] = splat_lanes<V>(0.0);
  V lx[6], ly[6];
  V sx = splat_lanes<V>(0.0), sy = splat_lanes<V>(0.0);
  for (int i = 1; i <= nv; ++i) {
    for (int l = 0; l < W; ++l) {
      const int node = mesh.elem_nodes[e0 + l][i];
      lx[i][l] = mesh.x[node];
      ly[i][l] = mesh.y[node];
    }
    sx += lx[i];
    sy += ly[i];
  }
  const V count = splat_lanes<V>((double)nv);
  lx[nv + 1] = sx / count;
  ly[nv + 1] = sy / count;

  const int(*split)[3] = nv == 3 ? tri_split : quad_split;
  const V k2 = splat_lanes<V>(k * k);
  const V two = splat_lanes<V>(2.0), fortyeight = splat_lanes<V>(48.0);
  for (int t = 0; t < nv; ++t) {
    const int a = split[t][0], b = split[t][1], c = split[t][2];
    const int node[3] = {a, b, c};
    const V bv[3] = {ly[b] - ly[c], ly[c] - ly[a], ly[a] - ly[b]};
    const V cv[3] = {lx[c] - lx[b], lx[a] - lx[c], lx[b] - lx[a]};
    const V d = two * ((ly[c] - ly[a]) * (lx[b] - lx[a]) - (ly[a] - ly[b]) * (lx[a] - lx[c]));
    const V m = k2 * d / fortyeight;
    for (int p = 0; p < 3; ++p) {
      for (int q = 0; q < 3; ++q) {
        V v = (bv[p] * bv[q] + cv[p] * cv[q]) / d + m;
        if (p == q) v += m;
        V& target = em[(node[p] - 1) + 5 * (node[q] - 1)];
        target += v;
      }
    }
  }
  const int r = nv + 1;
  const V krr = em[(r - 1) + 5 * (r - 1)];
  for (int j = 1; j <= nv; ++j)
    for (int i = 1; i <= nv; ++i) {
      V& target = em[(i - 1) + 5 * (j - 1)];
      target -= em[(i - 1) + 5 * (r - 1)] * em[(r - 1) + 5 * (j - 1)] / krr;
    }
  for (int l = 0; l < W; ++l)
    for (int i = 0; i < 25; ++i) out[25 * l + i] = em[i][l];
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) void element_matrices_wide(const Mesh& mesh, int e0, double k,
                                                           double* out) {
  element_matrix_lanes<lanes4>(mesh, e0, k, out);
}
bool wide_elements() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
#else
void element_matrices_wide(const Mesh&, int, double, double*) {}
bool wide_elements() { return false; }
#endif
}  // namespace

void element_matrices(const Mesh& mesh, int e0, int count, double k, int lanes, double* out) {
  if (count == element_batch && lanes >= 4 && wide_elements()) {
    element_matrices_wide(mesh, e0, k, out);
  } else if (count == element_batch) {
    element_matrix_lanes<lanes2>(mesh, e0, k, out);
    element_matrix_lanes<lanes2>(mesh, e0 + 2, k, out + 50);
  } else {
    for (int l = 0; l < count; ++l)
      element_matrix(mesh.x, mesh.y, mesh.elem_nodes[e0 + l], mesh.nodes_per_element, k,
                     out + 25 * l);
  }
}
