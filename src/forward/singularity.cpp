// Singularity removal: the potential of a source is split into the
// analytic potential of a uniform half-space of conductivity sigma_bg
// (the primary part) and a secondary part solved by finite elements with a
// smooth right-hand side:
//   A(sigma) u = -(A(sigma) - A(sigma_bg)) phi_p,   potential = phi_p + u.
// For a uniform model the finite elements then reproduce the analytic
// field, so only the wavenumber quadrature error remains.
//
// Primary potentials for a unit current at (xs, ys), with the mirror
// image in y = 0 (the ground surface, zero normal current):
//   k > 0 (wavenumber domain):  (K0(k r) + K0(k r')) / (2 pi sigma_bg)
//   k = 0 (two-dimensional flow, unit current per metre of strike):
//                              -(ln r + ln r') / (2 pi sigma_bg)
// The k = 0 form is the k -> 0 limit of the first up to a constant, the
// constant cancelling in every transfer resistance. The source node gets
// 0, and a term whose distance is exactly zero (a node at the mirror
// image of the source) is left out rather than made infinite.
//
// Bessel functions: polynomial approximations 9.8.1, 9.8.2 (I0) and
// 9.8.5, 9.8.6 (K0) of Abramowitz and Stegun, coefficients as printed.
#include <cmath>

#include "common/run_settings.h"
#include "forward/forward.h"
#include "mesh/mesh.h"

namespace {
const double homogeneous_scale = (double)0.95f;  // 0.949999988079071
const double two_pi_single = 6.2831854820251465;  // 2 pi rounded to single precision

// Signed area of element e (positive for correctly oriented elements).
double element_area(int e, int nv) {
  const int* nd = mesh.elem_nodes[e];
  double twice = 0.0;
  if (nv == 3) {
    twice = (mesh.x[nd[2]] - mesh.x[nd[1]]) * (mesh.y[nd[3]] - mesh.y[nd[1]]) -
            (mesh.x[nd[3]] - mesh.x[nd[1]]) * (mesh.y[nd[2]] - mesh.y[nd[1]]);
    return 0.5 * twice;
  }
  // Quadrilateral: the four sub-triangles about the centroid.
  const double cx = 0.25 * (mesh.x[nd[1]] + mesh.x[nd[2]] + mesh.x[nd[3]] + mesh.x[nd[4]]);
  const double cy = 0.25 * (mesh.y[nd[1]] + mesh.y[nd[2]] + mesh.y[nd[3]] + mesh.y[nd[4]]);
  for (int i = 1; i <= 4; ++i) {
    const int a = nd[i], b = nd[i == 4 ? 1 : i + 1];
    twice += (mesh.x[b] - mesh.x[a]) * (cy - mesh.y[a]) - (cx - mesh.x[a]) * (mesh.y[b] - mesh.y[a]);
  }
  return 0.5 * twice;
}
}  // namespace

double background_conductivity() {
  const int nv = settings.mesh_type;
  double sum_area = 0.0, sum_log = 0.0;
  for (int e = 1; e <= mesh.numel; ++e) {
    const double area = element_area(e, nv);
    sum_area += area;
    sum_log += area * mesh.log_cond[e];
  }
  // Without a positive total area (no elements) the area weighting means
  // nothing; fall back to the plain geometric mean, or 1 S/m.
  double sigma_bg;
  if (sum_area > 0.0) {
    sigma_bg = std::exp(sum_log / sum_area);
  } else {
    double s = 0.0;
    for (int e = 1; e <= mesh.numel; ++e) s += mesh.log_cond[e];
    sigma_bg = mesh.numel > 0 ? std::exp(s / mesh.numel) : 1.0;
  }
  for (int e = 1; e <= mesh.numel; ++e)
    if (std::fabs(std::exp(mesh.log_cond[e]) - sigma_bg) > 1e-6) return sigma_bg;
  return sigma_bg * homogeneous_scale;
}

void primary_potential(int s, double k, double sigma_bg, double* primary_pot) {
  const double xs = mesh.x[s], ys = mesh.y[s];
  const double divisor = sigma_bg * two_pi_single;
  for (int i = 1; i <= mesh.numnp; ++i) {
    if (i == s) {
      primary_pot[i] = 0.0;
      continue;
    }
    const double dx = mesh.x[i] - xs;
    const double dy = mesh.y[i] - ys;
    const double dyi = mesh.y[i] + ys;
    const double r = std::sqrt(dy * dy + dx * dx);
    const double ri = std::sqrt(dx * dx + dyi * dyi);
    double v = 0.0;
    if (k == 0.0) {
      if (r > 0.0) v -= std::log(r);
      if (ri > 0.0) v -= std::log(ri);
    } else {
      if (r > 0.0) v += bessel_k0(k * r);
      if (ri > 0.0) v += bessel_k0(k * ri);
    }
    primary_pot[i] = v / divisor;
  }
}

void build_secondary_rhs(double k, double sigma_bg, const double* primary_pot, double* b) {
  const int nv = settings.mesh_type;
  for (int n = 1; n <= mesh.numnp; ++n) b[n] = 0.0;
  for (int e = 1; e <= mesh.numel; ++e) {
    const double c = std::exp(mesh.log_cond[e]) - sigma_bg;
    const int* nodes = mesh.elem_nodes[e];
    element_matrix(mesh.x, mesh.y, nodes, nv, k, fwd.elem_matrix);
    for (int i = 1; i <= nv; ++i) {
      double t = 0.0;
      for (int j = 1; j <= nv; ++j) t += fwd.elem_matrix[(i - 1) + 5 * (j - 1)] * primary_pot[nodes[j]];
      b[nodes[i]] -= c * t;  // b -= (sigma - sigma_bg) K_e phi_p
    }
  }
}

void build_secondary_rhs_cached(const double* elem_cache, double sigma_bg, const double* primary_pot,
                                double* b) {
  const int nv = settings.mesh_type;
  for (int n = 1; n <= mesh.numnp; ++n) b[n] = 0.0;
  for (int e = 1; e <= mesh.numel; ++e) {
    const double c = fast.elem_sigma[e] - sigma_bg;
    const int* nodes = mesh.elem_nodes[e];
    const double* em = elem_cache + (size_t)(e - 1) * 16;  // (i, j) at (i-1) + 4 (j-1)
    for (int i = 1; i <= nv; ++i) {
      double t = 0.0;
      for (int j = 1; j <= nv; ++j) t += em[(i - 1) + 4 * (j - 1)] * primary_pot[nodes[j]];
      b[nodes[i]] -= c * t;
    }
  }
}

double bessel_i0(double z) {
  const double az = std::fabs(z);
  if (az < 3.75) {
    double t = z / 3.75;
    t *= t;
    return 1.0 + t * (3.5156229 + t * (3.0899424 + t * (1.2067492 +
                 t * (0.2659732 + t * (0.0360768 + t * 0.0045813)))));
  }
  const double t = 3.75 / az;
  return (std::exp(az) / std::sqrt(az)) *
         (0.39894228 + t * (0.01328592 + t * (0.00225319 + t * (-0.00157565 +
          t * (0.00916281 + t * (-0.02057706 + t * (0.02635537 +
          t * (-0.01647633 + t * 0.00392377))))))));
}

double bessel_k0(double z) {
  if (z <= 2.0) {
    const double t = z * z / 4.0;
    return -std::log(z / 2.0) * bessel_i0(z) +
           (-0.57721566 + t * (0.42278420 + t * (0.23069756 + t * (0.03488590 +
            t * (0.00262698 + t * (0.00010750 + t * 0.00000740))))));
  }
  const double t = 2.0 / z;
  return (std::exp(-z) / std::sqrt(z)) *
         (1.25331414 + t * (-0.07832358 + t * (0.02189568 + t * (-0.01062446 +
          t * (0.00587872 + t * (-0.00251540 + t * 0.00053208))))));
}
