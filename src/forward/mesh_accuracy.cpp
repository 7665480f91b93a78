// How far a triangular mesh alone may put a reading off, estimated from
// the triangles at its electrodes, against the reading's data error.
//
// Linear triangles err at second order in their size: a reading's largest
// error is about C (h / a)^2, a the distance (m) from an electrode to the
// reading's nearest other one and h the electrode's size (m), the largest
// over the reading's electrodes. h is the longest edge of the triangles
// holding the electrode's node, with two shapes that err more:
//   - a triangle whose largest angle, at the electrode's node, is obtuse
//     (theta > 90 degrees) counts its longest edge squared times
//     1 / (1 + cos theta): 2 at 120 degrees;
//   - at an electrode on a sloping surface (slope angle alpha, from the
//     ground surface above it) h^2 is divided by cos^3 alpha: 1.54 at 30
//     degrees, 2.83 at 45.
// C = 0.18 from uniform ground without singularity removal, grid cells
// split into two triangles, Wenner and dipole-dipole at 1 m: level ground
// errs 9.1 and 2.0 % at 2 and 4 nodes per spacing against estimates 14.6
// and 3.7 % (the end electrodes touch the larger padding cells). Grids
// sheared to a slope err more: split along the diagonal with the slope
// (acute triangles) 6.0 and 2.1 % at 30 degrees, 11.4 and 3.4 % at 45;
// split against it (a triangle of 90 degrees plus the slope in every cell,
// the obtuse angle at a surface node) 30.7 and 8.0 % at 30 degrees, 45.6
// and 13.1 % at 45. Both factors were fitted to these meshes so that
// every short reading away from the line's ends keeps its estimate at or
// above its error (between 1.0 and 2.5 times it); the end readings' larger
// estimates come from the padding cells. The four triangles around a
// cell's centre that tovik-import writes have their obtuse angles at the
// centres, not at electrodes, and err as the grid does: no factor.
#include <algorithm>
#include <cmath>

#include "common/number_format.h"
#include "common/run_files.h"
#include "common/run_log.h"
#include "common/run_settings.h"
#include "data/dataset.h"
#include "forward/forward.h"
#include "mesh/mesh.h"

namespace {
const double error_coefficient = 0.18;  // C
}  // namespace

void electrode_cell_sizes(const Mesh& mesh, const ElectrodeTable& electrodes, double* cell) {
  const int ne = electrodes.num_electrodes;
  for (int e = 1; e <= ne; ++e) cell[e] = 0.0;
  if (mesh.nodes_per_element != 3) return;
  for (int el = 1; el <= mesh.numel; ++el) {
    const int* nd = mesh.elem_nodes[el];
    // edge k (m) is opposite node k (1-based, k = 1..3)
    double len[4];
    for (int k = 1; k <= 3; ++k) {
      const int a = nd[k == 3 ? 1 : k + 1], b = nd[k == 1 ? 3 : k - 1];
      len[k] = std::hypot(mesh.x[b] - mesh.x[a], mesh.y[b] - mesh.y[a]);
    }
    const int far = len[1] >= len[2] && len[1] >= len[3] ? 1 : len[2] >= len[3] ? 2 : 3;
    const double longest = len[far];
    // the largest angle, at node `far` opposite the longest edge: its cosine
    const double b = len[far == 1 ? 2 : 1], c = len[far == 3 ? 2 : 3];
    const double cosine = (b * b + c * c - longest * longest) / (2.0 * b * c);
    const double at_far = cosine < 0.0 ? longest / std::sqrt(std::max(1.0 + cosine, 1e-6)) : longest;
    for (int e = 1; e <= ne; ++e) {
      const int n = electrodes.elec_node[e];
      if (n == nd[1] || n == nd[2] || n == nd[3]) cell[e] = std::max(cell[e], n == nd[far] ? at_far : longest);
    }
  }
  for (int e = 1; e <= ne; ++e) {
    const int n = electrodes.elec_node[e];
    const double slope = electrodes.elec_surface_slope[e];
    const bool on_surface = std::fabs(mesh.y[n] - electrodes.elec_surface_y[e]) <= 1e-6 * (1.0 + cell[e]);
    if (on_surface && slope != 0.0) cell[e] *= std::pow(1.0 + slope * slope, 0.75);  // 1 / cos^1.5 of the slope angle
  }
}

double reading_mesh_error(const Mesh& mesh, const ElectrodeTable& electrodes, const Dataset& dataset,
                          const double* cell, int m) {
  const int pos[4] = {dataset.c_plus[m], dataset.c_minus[m], dataset.p_plus[m], dataset.p_minus[m]};
  double worst = 0.0;
  for (int i = 0; i < 4; ++i) {
    const int e = pos[i];
    if (e == 0) continue;  // the remote electrode
    const int n = electrodes.elec_node[e];
    double nearest = 1e300;
    for (int j = 0; j < 4; ++j) {
      if (pos[j] == 0) continue;
      const int o = electrodes.elec_node[pos[j]];
      const double d = std::hypot(mesh.x[o] - mesh.x[n], mesh.y[o] - mesh.y[n]);
      if (d > 0.0) nearest = std::min(nearest, d);
    }
    if (!(nearest < 1e300)) continue;
    const double q = cell[e] / nearest;
    worst = std::max(worst, error_coefficient * q * q);
  }
  return worst;
}

void warn_coarse_triangles(const RunSettings& settings, RunFiles& files, const Mesh& mesh,
                           const ElectrodeTable& electrodes, const Dataset& dataset,
                           ForwardWork& fwd, ForwardScratch& forward_scratch) {
  if (mesh.nodes_per_element != 3 || settings.job_type != 1 || settings.qualitative) return;
  if (dataset.num_meas < 1) return;
  // Readings that take removal fields are not the mesh's alone.
  const bool removal = settings.Singular_type == 1 &&
                       choose_removal_sources(settings, mesh, electrodes, fwd, forward_scratch,
                                              !(settings.flux_type > 2.0)) > 0;
  if (removal) choose_reading_pairs(mesh, electrodes, dataset, fwd);
  double cell[mnum_electrodes + 1];
  electrode_cell_sizes(mesh, electrodes, cell);
  int num_coarse = 0, worst = 0;
  double worst_ratio = 0.0, worst_error = 0.0, worst_data = 0.0;
  for (int m = 1; m <= dataset.num_meas; ++m) {
    if (removal && fwd.reading_pair[m] != 3) {
      bool any = false;
      for (int e : {dataset.c_plus[m], dataset.c_minus[m], dataset.p_plus[m], dataset.p_minus[m]})
        any = any || (e > 0 && fwd.source_sigma[e] > 0.0);
      if (any) continue;
    }
    // Relative data error: weight = |R / error| for log data, 1 / error
    // otherwise (R the observed transfer resistance, ohm).
    const double w = dataset.weight[m];
    const double r = std::fabs(dataset.observed[m]);
    const double data_error = settings.log_data ? (w > 0.0 ? 1.0 / w : 0.0) : (w * r > 0.0 ? 1.0 / (w * r) : 0.0);
    if (!(data_error > 0.0)) continue;
    const double estimate = reading_mesh_error(mesh, electrodes, dataset, cell, m);
    if (estimate <= data_error) continue;
    ++num_coarse;
    if (estimate / data_error > worst_ratio) {
      worst_ratio = estimate / data_error;
      worst = m;
      worst_error = estimate;
      worst_data = data_error;
    }
  }
  if (num_coarse == 0) return;
  Text t;
  log_then_console(files, "");
  log_then_console(files, " WARNING: the triangles at the electrodes are too coarse for the data errors:");
  text_clear(t);
  text_add(t, "          ");
  text_int(t, num_coarse, 0);
  text_add(t, " of ");
  text_int(t, dataset.num_meas, 0);
  text_add(t, " readings may be off by more than their error from the mesh alone");
  log_then_console(files, t.s);
  text_clear(t);
  text_add(t, "          (reading ");
  text_int(t, dataset.reading_position[worst], 0);
  text_add(t, ": about ");
  char v[32];
  for (double value : {worst_error, worst_data}) {  // in %, 0.1 % steps, without leading blanks
    format_fixed(v, 100.0 * std::min(value, 9.999), 8, 1);
    const char* digits = v;
    while (*digits == ' ') ++digits;
    text_add(t, digits);
    text_add(t, value == worst_error ? " % against " : " %");
  }
  text_add(t, "); split the triangles near their electrodes");
  log_then_console(files, t.s);
}
