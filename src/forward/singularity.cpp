// Singularity removal: the potential of a source is split into the
// analytic potential of a uniform half-space of conductivity sigma_bg
// (the primary part) and a secondary part solved by finite elements with a
// smooth right-hand side:
//   A(sigma) u = -(A(sigma) - A(sigma_bg)) phi_p,   potential = phi_p + u,
// that is, potential = A(sigma)^-1 A(sigma_bg) phi_p. Where the ground
// around the source is uniform, sigma_bg is its conductivity, the
// right-hand side vanishes in the elements around the source, and the
// finite elements reproduce the analytic singular field there; the error
// left is that of the smooth secondary part.
//
// The primary field is a solution of the mesh's problem only when the
// ground surface is one plane (no normal current through it): the source's
// image is then its mirror image in that plane, at any elevation and
// slope. On other ground, or for a source whose surrounding elements differ
// (an electrode on a resistivity contact, where the field near the source
// is not that of a uniform half-space), A(sigma_bg) phi_p is a wrong source
// of current, so such sources are solved as plain point sources instead
// (choose_removal_sources). With line sources (k = 0) the plain sources
// return their current through the tie of node 1 while the primary returns
// it through the far boundaries, so there removal is used for every source
// or for none.
//
// Primary potentials for a unit current at (xs, ys) with image (xi, yi):
//   k > 0 (wavenumber domain):  (K0(k r) + K0(k r')) / (2 pi sigma_bg)
//   k = 0 (two-dimensional flow, unit current per metre of strike):
//                              -(ln r + ln r') / (2 pi sigma_bg)
// The k = 0 form is the k -> 0 limit of the first up to a constant, the
// constant cancelling in every transfer resistance. The source node gets
// 0, and a term whose distance is exactly zero (a node at the image of the
// source) is left out rather than made infinite.
//
// Bessel functions: polynomial approximations 9.8.1, 9.8.2 (I0) and
// 9.8.5, 9.8.6 (K0) of Abramowitz and Stegun, with errors below 2e-7, far
// below the discretisation error of any mesh; the coefficients are left
// exactly as tabulated there so that each can be checked against the table.
#include <climits>
#include <cmath>
#include <cstring>

#include "common/number_format.h"
#include "common/run_log.h"
#include "common/run_settings.h"
#include "data/dataset.h"
#include "forward/forward.h"
#include "mesh/ground_surface.h"
#include "mesh/mesh.h"

namespace {
const double two_pi_single = 6.2831854820251465;  // 2 pi rounded to single precision

// Spread of ln(conductivity) still counted as one value around a source.
const double uniform_log_tolerance = 1e-6;

// Rings of elements around a source that must be uniform for removal: the
// elements holding the source node (ring 1), then those sharing a node with
// ring 1 (ring 2), and so on.
const int removal_rings = 3;

// Stamp of the last source whose rings reached node n (0 = none yet).
int node_stamp[mnumnp + 1];
int stamp_counter;
}  // namespace

int choose_removal_sources(bool line_sources) {
  const int ne = electrodes.num_electrodes;
  fwd.num_removal_sources = 0;
  for (int e = 1; e <= ne; ++e) fwd.source_sigma[e] = 0.0;
  if (settings.Singular_type != 1 || !mesh.surface_plane) return 0;

  // In an inversion the elements of different parameters may part at any
  // step, so a source between parameters counts as on a contact from the
  // start: the choice then does not change with the model and the
  // transfer resistances stay smooth functions of it.
  const bool model_changes = settings.job_type == 1;
  const int nv = mesh.nodes_per_element;
  // Stamps only grow, so a node's old stamp is always below a new source's
  // first one; a process that runs the program many times in itself (the
  // folder fuzzer) starts them again before they could overflow.
  if (stamp_counter > INT_MAX / 2) {
    std::memset(node_stamp, 0, sizeof node_stamp);
    stamp_counter = 0;
  }
  for (int e = 1; e <= ne; ++e) {
    // Stamps: the source node, then every node of each ring in turn.
    const int first = stamp_counter + 1;
    stamp_counter += removal_rings + 1;  // the last ring stamps first + removal_rings
    node_stamp[electrodes.elec_node[e]] = first;
    double low = 1e300, high = -1e300;
    int param = -2;  // -2 no element yet, -1 several parameters
    for (int ring = 0; ring < removal_rings; ++ring) {
      const int reach = first + ring;  // elements holding a node stamped first..reach
      for (int el = 1; el <= mesh.numel; ++el) {
        const int* nd = mesh.elem_nodes[el];
        bool inside = false;
        for (int i = 1; i <= nv && !inside; ++i) inside = node_stamp[nd[i]] >= first && node_stamp[nd[i]] <= reach;
        if (!inside) continue;
        const double lc = mesh.log_cond[el];
        if (lc < low) low = lc;
        if (lc > high) high = lc;
        if (param == -2) param = mesh.elem_param[el];
        else if (param != mesh.elem_param[el]) param = -1;
        for (int i = 1; i <= nv; ++i)
          if (node_stamp[nd[i]] < first) node_stamp[nd[i]] = reach + 1;
      }
    }
    if (param == -2) continue;
    if (high - low > uniform_log_tolerance) continue;
    if (model_changes && param == -1) continue;
    fwd.source_sigma[e] = std::exp(0.5 * (low + high));
    ++fwd.num_removal_sources;
  }
  if (line_sources && fwd.num_removal_sources < ne) {
    for (int e = 1; e <= ne; ++e) fwd.source_sigma[e] = 0.0;
    fwd.num_removal_sources = 0;
  }
  return fwd.num_removal_sources;
}

// By reciprocity a reading's transfer resistance is as well the potential
// difference between its current electrodes for a unit current between its
// potential electrodes. The pair whose sources use removal gives the more
// accurate value, so each reading takes the fields of the pair with more
// such sources, and the mean of both when each pair has one. A reading and
// its reciprocal then use the same fields. Each source's field is always
// differenced between the two electrodes of the other pair, which cancels
// the near-constant part that the zero-flux outer boundary gives a plain
// point source at small wavenumbers (and a removal source lacks).
void choose_reading_pairs() {
  auto uses_removal = [](int e) { return fwd.source_sigma[e] > 0.0 ? 1 : 0; };
  for (int m = 1; m <= dataset.num_meas; ++m) {
    int pair = 0;
    if (fwd.num_removal_sources > 0) {
      const int current = uses_removal(dataset.c_plus[m]) + uses_removal(dataset.c_minus[m]);
      const int potential = uses_removal(dataset.p_plus[m]) + uses_removal(dataset.p_minus[m]);
      if (potential > current) pair = 1;
      else if (potential == 1 && current == 1) pair = 2;
    }
    fwd.reading_pair[m] = pair;
  }
}

double reading_combination(const double* u, int m) {
  auto at = [u](int source, int electrode) {  // field of `source` at `electrode`
    return u[(size_t)(source - 1) * mnumnp + electrodes.elec_node[electrode]];
  };
  const int cp = dataset.c_plus[m], cm = dataset.c_minus[m];
  const int pp = dataset.p_plus[m], pm = dataset.p_minus[m];
  const int pair = fwd.reading_pair[m];
  const double by_current = pair == 1 ? 0.0 : at(cp, pp) - at(cm, pp) - at(cp, pm) + at(cm, pm);
  if (pair == 0) return by_current;
  const double by_potential = at(pp, cp) - at(pm, cp) - at(pp, cm) + at(pm, cm);
  return pair == 1 ? by_potential : 0.5 * (by_current + by_potential);
}

void primary_potential(int e, double k, double sigma_bg, double* primary_pot) {
  const int s = electrodes.elec_node[e];
  const double xs = mesh.x[s], ys = mesh.y[s];
  double x_image, y_image;
  mirror_in_ground({xs, ys, electrodes.elec_surface_y[e], electrodes.elec_surface_slope[e]}, x_image,
                   y_image);
  const double divisor = sigma_bg * two_pi_single;
  for (int i = 1; i <= mesh.numnp; ++i) {
    if (i == s) {
      primary_pot[i] = 0.0;
      continue;
    }
    const double dx = mesh.x[i] - xs;
    const double dy = mesh.y[i] - ys;
    const double dxi = mesh.x[i] - x_image;
    const double dyi = mesh.y[i] - y_image;
    const double r = std::sqrt(dy * dy + dx * dx);
    const double ri = std::sqrt(dxi * dxi + dyi * dyi);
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
  const int nv = mesh.nodes_per_element;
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
  const int nv = mesh.nodes_per_element;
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

// Run log lines on the sources that the start model solves without
// removal, so that a user who asked for it sees where it is not used.
void report_singularity_removal() {
  if (settings.Singular_type != 1) return;
  Text t;
  if (!mesh.surface_plane) {
    log_line("");
    log_line(" Singularity removal is not used: the ground surface of the mesh is not plane");
    text_clear(t);
    text_add(t, " (node ");
    text_int(t, mesh.surface_worst_node, 0);
    text_add(t, " lies ");
    char offset[32];
    format_fixed(offset, mesh.surface_worst_offset, 16, 3);
    const char* digits = offset;
    while (*digits == ' ') ++digits;
    text_add(t, digits);
    text_add(t, " m off the line through the surface's end nodes), so the half-space");
    log_line(t.s);
    log_line(" field is not a solution there: every source is solved as a point source.");
    return;
  }
  const bool line_sources = !(settings.flux_type > 2.0);
  const int ne = electrodes.num_electrodes;
  const int with_removal = choose_removal_sources(line_sources);
  if (with_removal == ne) return;
  log_line("");
  text_clear(t);
  text_add(t, " Singularity removal: ");
  text_int(t, ne - with_removal, 0);
  text_add(t, " of ");
  text_int(t, ne, 0);
  text_add(t, settings.job_type == 1 ? " electrodes lie on a resistivity contact or between parameters"
                                     : " electrodes lie on a resistivity contact");
  log_line(t.s);
  if (line_sources)
    log_line(" and with line sources removal is used for all or none: every source is solved as a point source.");
  else
    log_line(" and are solved as point sources, without removal.");
}
