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
// of current, so such sources (an electrode whose two rings of elements
// differ) are solved as plain point sources instead
// (choose_removal_sources). With line sources (k = 0) the plain sources
// return their current through the tie of node 1 while the primary returns
// it through the far boundaries, so there removal is used for every source
// or for none.
//
// Where the ground differs from the source's background. A(sigma_bg) phi_p
// is the unit source plus the primary's discretisation error r (small
// currents at every node, largest next to the source, where they correct
// the singular field; at the sides and bottom of the mesh also the
// primary's current out through them). Injected at a node in ground of
// another conductivity sigma, r makes a potential sigma_bg / sigma times
// the one it corrects in the background: beside a resistive wall (1000:1,
// four cells away) readings grew by +150 %. Such readings do not take the
// removal fields at all (choose_reading_pairs: no contrast within their
// reach), and for the others it does not matter how r is weighted beyond
// their reach: keeping it, dropping it or scaling it by 2 s / (s0 + s)
// (s the conductivity there) moved the median error by at most 0.03 %
// and the largest not at all, beside walls of 10:1 to 100000:1 both ways,
// dipping contacts, a 1 ohm-m patch and a resistive block. So
// the right-hand side keeps r at every node (removal_weight), but for
// one place:
//   w = 0 at the sides and bottom of a mesh that is not uniform: the
//     primary's outflow there is that of uniform ground, which the real
//     ground does not carry (a source in a resistive block pushed its
//     current out through the block's far boundary instead of into the
//     conductive ground beside it).
// In b this is b(n) -= (sigma_e - w sigma_bg) K_e phi_p. w does not depend
// on the model, so in an inversion the right-hand side does not change
// with it and the Jacobian stays exact.
//
// Which readings use the removal fields at all: choose_reading_pairs.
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
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "common/number_format.h"
#include "common/run_files.h"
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
// ring 1 (ring 2), and so on. Two rings: the source's neighbour nodes carry
// the largest part of the primary's correction, and losing it at a
// contrast one cell away costs far more than a plain source's error.
const int removal_rings = 2;

// A pair's removal fields serve a reading only when the ground within
// reach_factor times the distance from each source to the nearer
// electrode of the other pair has no conductivity more than contrast_ratio
// off the source's own (choose_reading_pairs). Measured beside walls of
// 2:1 to 1000:1 (both ways), dipping contacts, a 1 ohm-m patch at two
// electrodes and a resistive block, on 0.5 m and 0.25 m cells: with 1.0
// some readings were up to 1.2 % worse than without removal, with 1.5 none
// by more than 0.25 %; a larger factor (or the farther electrode) gives
// up accuracy for nothing.
const double contrast_ratio = 2.0;
const double reach_factor = 1.5;
}  // namespace

// The conductivities and parameters around every node (ForwardWork).
static void note_node_conductivities(const Mesh& mesh, ForwardWork& fwd) {
  const int nv = mesh.nodes_per_element;
  for (int n = 1; n <= mesh.numnp; ++n) {
    fwd.node_log_low[n] = 1e300;
    fwd.node_log_high[n] = -1e300;
    fwd.node_param[n] = -2;  // -2 no element yet
  }
  for (int el = 1; el <= mesh.numel; ++el) {
    const double lc = mesh.log_cond[el];
    const int p = mesh.elem_param[el];
    const int* nd = mesh.elem_nodes[el];
    for (int i = 1; i <= nv; ++i) {
      const int n = nd[i];
      if (lc < fwd.node_log_low[n]) fwd.node_log_low[n] = lc;
      if (lc > fwd.node_log_high[n]) fwd.node_log_high[n] = lc;
      if (fwd.node_param[n] == -2) fwd.node_param[n] = p;
      else if (fwd.node_param[n] != p) fwd.node_param[n] = -1;
    }
  }
}

// Whether node n's elements all have the conductivity of electrode e's
// removal source (and, in an inversion, its parameter).
static bool in_source_ground(const RunSettings& settings, const ForwardWork& fwd, int e, int n) {
  const double ls = fwd.source_log_sigma[e];
  if (fwd.node_log_high[n] - ls > uniform_log_tolerance) return false;
  if (ls - fwd.node_log_low[n] > uniform_log_tolerance) return false;
  return settings.job_type != 1 || fwd.node_param[n] == fwd.source_param[e];
}

// fwd.source_uniform[e]: 1 when every node lies in electrode e's ground;
// fwd.source_contrast_distance[e]: distance (m) from its node to the
// nearest node with an element more than contrast_ratio off its
// conductivity (1e300 when there is none).
static void note_ground_around(const RunSettings& settings, const Mesh& mesh,
                               const ElectrodeTable& electrodes, ForwardWork& fwd, int e) {
  const int s = electrodes.elec_node[e];
  const double xs = mesh.x[s], ys = mesh.y[s];
  const double ls = fwd.source_log_sigma[e];
  const double limit = std::log(contrast_ratio);
  // In an inversion any other parameter may take any value, so ground of
  // another parameter counts as a contrast: the reach found does not
  // depend on the model.
  const bool model_changes = settings.job_type == 1;
  fwd.source_uniform[e] = 1;
  double nearest = 1e300;
  for (int n = 1; n <= mesh.numnp; ++n) {
    if (!in_source_ground(settings, fwd, e, n)) fwd.source_uniform[e] = 0;
    const bool alike = fwd.node_log_high[n] - ls <= limit && ls - fwd.node_log_low[n] <= limit;
    if (alike && (!model_changes || fwd.node_param[n] == fwd.source_param[e])) continue;
    const double dx = mesh.x[n] - xs, dy = mesh.y[n] - ys;
    nearest = std::min(nearest, dx * dx + dy * dy);
  }
  fwd.source_contrast_distance[e] = nearest < 1e300 ? std::sqrt(nearest) : 1e300;
}

double removal_weight(const Mesh& mesh, const ForwardWork& fwd, int e, int n) {
  return fwd.source_uniform[e] || !mesh.outer_node[n] ? 1.0 : 0.0;
}

int choose_removal_sources(const RunSettings& settings, const Mesh& mesh,
                           const ElectrodeTable& electrodes, ForwardWork& fwd,
                           ForwardScratch& forward_scratch, bool line_sources) {
  int* node_stamp =
      forward_scratch.node_stamp;  // stamp of the last source whose rings reached node n
  int& stamp_counter = forward_scratch.stamp_counter;
  const int ne = electrodes.num_electrodes;
  fwd.num_removal_sources = 0;
  for (int e = 1; e <= ne; ++e) fwd.source_sigma[e] = 0.0;
  if (settings.Singular_type != 1 || !mesh.surface_plane) return 0;
  note_node_conductivities(mesh, fwd);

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
    std::memset(node_stamp, 0, sizeof forward_scratch.node_stamp);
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
    fwd.source_log_sigma[e] = 0.5 * (low + high);
    fwd.source_param[e] = param;
    note_ground_around(settings, mesh, electrodes, fwd, e);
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
// such sources, and the mean of both when both pairs have as many (one or
// two each). With removal the two ways differ by up to a few percent (the
// fields A(sigma)^-1 A(sigma_bg) phi_p are not symmetric in source and
// receiver), so only this choice makes a reading and its reciprocal give
// the same number: the mean is symmetric in the pairs, and the two sums
// are formed in the same order either way. Each source's field is always
// differenced between the two electrodes of the other pair, which cancels
// the near-constant part that the zero-flux outer boundary gives a plain
// point source at small wavenumbers (and a removal source lacks).
//
// A pair's removal fields are used only where they are the more
// accurate: both its sources use removal and neither has ground of more
// than contrast_ratio another conductivity within reach_factor times its
// distance to the other pair's nearer electrode (the primary's correction
// is then sound as far as the reading reaches). A reading with neither
// pair so takes every field from the plain point sources (reading_pair
// 3), that is, exactly the value without removal. The rule is the same
// for both pairs, so a reading and its reciprocal still agree. In an
// inversion ground of another parameter counts as a contrast whatever its
// value (note_ground_around), so the choice does not move with the model
// and the transfer resistances stay smooth functions of it.
namespace {
double electrode_distance(const Mesh& mesh, const ElectrodeTable& electrodes, int a, int b) {
  const int na = electrodes.elec_node[a], nb = electrodes.elec_node[b];
  return std::hypot(mesh.x[na] - mesh.x[nb], mesh.y[na] - mesh.y[nb]);
}

// Whether the removal fields of sources a and b serve a reading whose
// other pair is c, d.
bool pair_reaches_uniform_ground(const Mesh& mesh, const ElectrodeTable& electrodes,
                                 const ForwardWork& fwd, int a, int b, int c, int d) {
  for (int s : {a, b}) {
    if (s == 0) continue;  // the remote electrode: no field in the section
    if (!(fwd.source_sigma[s] > 0.0)) return false;
    // The nearer electrode of the other pair that is not remote.
    const double reach = c == 0   ? electrode_distance(mesh, electrodes, s, d)
                         : d == 0 ? electrode_distance(mesh, electrodes, s, c)
                                  : std::min(electrode_distance(mesh, electrodes, s, c),
                                             electrode_distance(mesh, electrodes, s, d));
    if (fwd.source_contrast_distance[s] < reach_factor * reach) return false;
  }
  return true;
}
}  // namespace

void choose_reading_pairs(const Mesh& mesh, const ElectrodeTable& electrodes,
                          const Dataset& dataset, ForwardWork& fwd) {
  // The remote electrode (position 0) counts as a removal source: its
  // field, 0 in the section, is exact.
  auto uses_removal = [&fwd](int e) { return e == 0 || fwd.source_sigma[e] > 0.0 ? 1 : 0; };
  fwd.num_plain_readings = 0;
  fwd.remote_position = electrodes.num_electrodes + 1;
  for (int m = 1; m <= dataset.num_meas; ++m) {
    int pair = 0;
    const int cp = dataset.c_plus[m], cm = dataset.c_minus[m];
    const int pp = dataset.p_plus[m], pm = dataset.p_minus[m];
    const int current = fwd.num_removal_sources > 0 ? uses_removal(cp) + uses_removal(cm) : 0;
    const int potential = fwd.num_removal_sources > 0 ? uses_removal(pp) + uses_removal(pm) : 0;
    // Pole-pole: only the removal fields have a reference at infinity
    // (check_pole_readings), whatever the ground within reach.
    const bool pole_pole = (cp == 0 || cm == 0) && (pp == 0 || pm == 0);
    if (current + potential == 0) {
      pair = 0;
    } else if (!pole_pole) {
      const bool by_current = pair_reaches_uniform_ground(mesh, electrodes, fwd, cp, cm, pp, pm);
      const bool by_potential = pair_reaches_uniform_ground(mesh, electrodes, fwd, pp, pm, cp, cm);
      pair = by_current && by_potential ? 2 : (by_current ? 0 : (by_potential ? 1 : 3));
      if (pair == 3) ++fwd.num_plain_readings;
    } else if (potential > current) {
      pair = 1;
    } else if (potential == current) {
      pair = 2;
    }
    fwd.reading_pair[m] = pair;
  }
}

double reading_combination(const ElectrodeTable& electrodes, const Dataset& dataset,
                           const ForwardWork& fwd, const double* u, const double* plain, int m) {
  const int pair = fwd.reading_pair[m];
  if (pair == 3) u = plain;
  auto at = [u, &electrodes](int source, int electrode) {  // field of `source` at `electrode`
    // Position 0 is the remote electrode: its source has no field here,
    // and every field is 0 at infinity.
    if (source == 0 || electrode == 0) return 0.0;
    return u[(size_t)(source - 1) * mnumnp + electrodes.elec_node[electrode]];
  };
  const int cp = dataset.c_plus[m], cm = dataset.c_minus[m];
  const int pp = dataset.p_plus[m], pm = dataset.p_minus[m];
  const double by_current = pair == 1 ? 0.0 : at(cp, pp) - at(cm, pp) - at(cp, pm) + at(cm, pm);
  if (pair == 0 || pair == 3) return by_current;
  const double by_potential = at(pp, cp) - at(pm, cp) - at(pp, cm) + at(pm, cm);
  return pair == 1 ? by_potential : 0.5 * (by_current + by_potential);
}

void primary_potential(const Mesh& mesh, const ElectrodeTable& electrodes, int e, double k,
                       double sigma_bg, double* primary_pot) {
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

void build_secondary_rhs(const Mesh& mesh, ForwardWork& fwd, double k, int source,
                         const double* primary_pot, double* b) {
  const int nv = mesh.nodes_per_element;
  const double sigma_bg = fwd.source_sigma[source];
  for (int n = 1; n <= mesh.numnp; ++n) b[n] = 0.0;
  for (int e = 1; e <= mesh.numel; ++e) {
    const double sigma = std::exp(mesh.log_cond[e]);
    const double c = sigma - sigma_bg;
    const int* nodes = mesh.elem_nodes[e];
    element_matrix(mesh.x, mesh.y, nodes, nv, k, fwd.elem_matrix);
    for (int i = 1; i <= nv; ++i) {
      double t = 0.0;
      for (int j = 1; j <= nv; ++j) t += fwd.elem_matrix[(i - 1) + 5 * (j - 1)] * primary_pot[nodes[j]];
      // b -= (sigma - sigma_bg) K_e phi_p, and b -= sigma K_e phi_p at the
      // sides and bottom of a mesh that is not uniform (w = 0)
      const double w = removal_weight(mesh, fwd, source, nodes[i]);
      b[nodes[i]] -= (w == 1.0 ? c : sigma - w * sigma_bg) * t;
    }
  }
}

void build_secondary_rhs_cached(const Mesh& mesh, const ForwardWork& fwd, const FastWork& fast,
                                const double* elem_cache, int source, const double* primary_pot,
                                double* b) {
  const int nv = mesh.nodes_per_element;
  const double sigma_bg = fwd.source_sigma[source];
  for (int n = 1; n <= mesh.numnp; ++n) b[n] = 0.0;
  for (int e = 1; e <= mesh.numel; ++e) {
    const double sigma = fast.elem_sigma[e];
    const double c = sigma - sigma_bg;
    const int* nodes = mesh.elem_nodes[e];
    const double* em = elem_cache + (size_t)(e - 1) * 16;  // (i, j) at (i-1) + 4 (j-1)
    for (int i = 1; i <= nv; ++i) {
      double t = 0.0;
      for (int j = 1; j <= nv; ++j) t += em[(i - 1) + 4 * (j - 1)] * primary_pot[nodes[j]];
      const double w = removal_weight(mesh, fwd, source, nodes[i]);
      b[nodes[i]] -= (w == 1.0 ? c : sigma - w * sigma_bg) * t;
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
void report_singularity_removal(const RunSettings& settings, RunFiles& files, const Mesh& mesh,
                                const ElectrodeTable& electrodes, ForwardWork& fwd,
                                ForwardScratch& forward_scratch) {
  if (settings.Singular_type != 1) return;
  Text t;
  if (!mesh.surface_plane) {
    log_line(files, "");
    log_line(files, " Singularity removal is not used: the ground surface of the mesh is not plane");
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
    log_line(files, t.s);
    log_line(files, " field is not a solution there: every source is solved as a point source.");
    return;
  }
  const bool line_sources = !(settings.flux_type > 2.0);
  const int ne = electrodes.num_electrodes;
  const int with_removal =
      choose_removal_sources(settings, mesh, electrodes, fwd, forward_scratch, line_sources);
  if (with_removal == ne) return;
  log_line(files, "");
  text_clear(t);
  text_add(t, " Singularity removal: ");
  text_int(t, ne - with_removal, 0);
  text_add(t, " of ");
  text_int(t, ne, 0);
  text_add(t, settings.job_type == 1 ? " electrodes lie on a resistivity contact or between parameters"
                                     : " electrodes lie on a resistivity contact");
  log_line(files, t.s);
  if (line_sources)
    log_line(files, " and with line sources removal is used for all or none: every source is solved as a point source.");
  else
    log_line(files, " and are solved as point sources, without removal.");
}

// After a forward run's computation, or before an inversion: the readings
// whose pairs both reach ground of another resistivity (in an inversion,
// of another parameter) and that are therefore computed from the plain
// point sources (reading_pair 3), so that a user who asked for removal
// sees where it is not used.
void report_readings_without_removal(const RunSettings& settings, RunFiles& files,
                                     const Dataset& dataset, const ForwardWork& fwd) {
  if (fwd.num_plain_readings == 0) return;
  Text t;
  log_line(files, "");
  text_clear(t);
  text_add(t, " Singularity removal: ");
  text_int(t, fwd.num_plain_readings, 0);
  text_add(t, " of ");
  text_int(t, dataset.num_meas, 0);
  text_add(t, settings.job_type == 1 ? " readings have ground of another parameter within their reach"
                                     : " readings have ground of another resistivity within their reach");
  log_line(files, t.s);
  log_line(files, " and are computed without removal.");
}

void report_inversion_readings_without_removal(const RunSettings& settings, RunFiles& files,
                                               const Mesh& mesh, const ElectrodeTable& electrodes,
                                               const Dataset& dataset, ForwardWork& fwd,
                                               ForwardScratch& forward_scratch) {
  if (settings.Singular_type != 1) return;
  choose_removal_sources(settings, mesh, electrodes, fwd, forward_scratch, !(settings.flux_type > 2.0));
  choose_reading_pairs(mesh, electrodes, dataset, fwd);
  report_readings_without_removal(settings, files, dataset, fwd);
}

void check_pole_readings(const RunSettings& settings, RunFiles& files, const Mesh& mesh,
                         const ElectrodeTable& electrodes, const Dataset& dataset, ForwardWork& fwd,
                         ForwardScratch& forward_scratch) {
  int first = 0;  // reading with no removal field, or the first pole-pole one with line sources
  bool any = false;
  for (int m = 1; m <= dataset.num_meas && first == 0; ++m) {
    const int cp = dataset.c_plus[m], cm = dataset.c_minus[m];
    const int pp = dataset.p_plus[m], pm = dataset.p_minus[m];
    if (!((cp == 0 || cm == 0) && (pp == 0 || pm == 0))) continue;
    if (!any) {
      any = true;
      if (settings.flux_type > 2.0) choose_removal_sources(settings, mesh, electrodes, fwd, forward_scratch, false);
    }
    const int a = cp > 0 ? cp : cm, b = pp > 0 ? pp : pm;  // the electrodes in the section
    if (!(settings.flux_type > 2.0) || !(fwd.source_sigma[a] > 0.0 || fwd.source_sigma[b] > 0.0))
      first = m;
  }
  if (first == 0) return;
  Text t;
  text_clear(t);
  text_add(t, " FATAL: reading ");
  text_int(t, dataset.reading_position[first], 0);
  text_add(t, " of protocol.dat is a pole-pole reading (a remote electrode 0 in both pairs)");
  log_then_console(files, t.s);
  if (!(settings.flux_type > 2.0)) {
    fatal(fatal_log_then_console,
          "        and with line sources (flux_type 2) its potential is infinite: use pole-dipole readings");
  }
  fatal(fatal_log_then_console,
        "        that needs singularity removal (Singular_type 1, plane ground, an electrode off contacts)"
        " at one of its electrodes: use pole-dipole readings, or a far electrode of the mesh as B and N");
}
