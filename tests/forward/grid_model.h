// Small in-process models for the forward tests and benchmarks: a grid
// mesh built straight into the program-wide state (the numbering of the
// grid builder: node (i, j) = (i-1) ny + j down the columns, element nodes
// (i,j) (i+1,j) (i+1,j+1) (i,j+1)), its triangulated twin, electrodes on
// grid nodes, readings by electrode-table position, and the analytic
// half-space responses the forward model is checked against.
#pragma once
#include <cmath>
#include <vector>

#include "common/run_files.h"
#include "common/run_settings.h"
#include "common/timers.h"
#include "data/dataset.h"
#include "forward/forward.h"
#include "mesh/mesh.h"

namespace grid_model {

// Node positions: a core from `from` to `to` in steps of `step`, then
// `num_pad` padding cells each `growth` times the previous, on the chosen
// sides.
inline std::vector<double> padded_axis(double from, double to, double step, int num_pad,
                                       double growth, bool pad_low, bool pad_high) {
  std::vector<double> core;
  int n = (int)std::lround((to - from) / step);
  for (int i = 0; i <= n; ++i) core.push_back(from + i * step);
  std::vector<double> out;
  if (pad_low) {
    std::vector<double> low;
    double d = step, pos = from;
    for (int i = 0; i < num_pad; ++i) {
      d *= growth;
      pos -= d;
      low.push_back(pos);
    }
    out.assign(low.rbegin(), low.rend());
  }
  out.insert(out.end(), core.begin(), core.end());
  if (pad_high) {
    double d = step, pos = to;
    for (int i = 0; i < num_pad; ++i) {
      d *= growth;
      pos += d;
      out.push_back(pos);
    }
  }
  return out;
}

// diag_ptr from elem_nodes: h(c) = max(c - m) over the nodes m of the
// elements holding c.
inline void compute_profile_index() {
  std::vector<int> h(mesh.numnp + 1, 0);
  const int nv = mesh.nodes_per_element;
  for (int e = 1; e <= mesh.numel; ++e) {
    int lowest = mesh.elem_nodes[e][1];
    for (int i = 2; i <= nv; ++i)
      if (mesh.elem_nodes[e][i] < lowest) lowest = mesh.elem_nodes[e][i];
    for (int i = 1; i <= nv; ++i) {
      int c = mesh.elem_nodes[e][i];
      if (c - lowest > h[c]) h[c] = c - lowest;
    }
  }
  mesh.diag_ptr[1] = 1;
  for (int c = 2; c <= mesh.numnp; ++c) mesh.diag_ptr[c] = mesh.diag_ptr[c - 1] + h[c] + 1;
  for (int n = 1; n <= mesh.numnp; ++n) mesh.fixed_node[n] = 0;
  mesh.fixed_node[1] = 1;
}

inline int grid_node(int i, int j) { return (i - 1) * mesh.numnp_y + j; }

// Uniform grid model of resistivity rho (ohm-m); no parameters, no readings,
// no electrodes.
inline void build_grid(const std::vector<double>& xs, const std::vector<double>& ys, double rho) {
  create_program_state();
  settings.mesh_type = 4;
  mesh.nodes_per_element = 4;
  mesh.numnp_x = (int)xs.size();
  mesh.numnp_y = (int)ys.size();
  mesh.numnp = mesh.numnp_x * mesh.numnp_y;
  mesh.numel = (mesh.numnp_x - 1) * (mesh.numnp_y - 1);
  for (int i = 1; i <= mesh.numnp_x; ++i)
    for (int j = 1; j <= mesh.numnp_y; ++j) {
      mesh.x[grid_node(i, j)] = xs[i - 1];
      mesh.y[grid_node(i, j)] = ys[j - 1];
    }
  for (int i = 1; i < mesh.numnp_x; ++i)
    for (int j = 1; j < mesh.numnp_y; ++j) {
      int e = (i - 1) * (mesh.numnp_y - 1) + j;
      mesh.elem_nodes[e][1] = grid_node(i, j);
      mesh.elem_nodes[e][2] = grid_node(i + 1, j);
      mesh.elem_nodes[e][3] = grid_node(i + 1, j + 1);
      mesh.elem_nodes[e][4] = grid_node(i, j + 1);
      mesh.elem_param[e] = 0;
      mesh.log_cond[e] = -std::log(rho);
    }
  mesh.num_params = 0;
  electrodes.num_electrodes = 0;
  dataset.num_meas = 0;
  compute_profile_index();
}

// Splits every grid cell (i, j) into triangles (TL, TR, BR) and (TL, BR, BL);
// element 2e-1 and 2e come from cell e and keep its value and parameter.
inline void split_into_triangles() {
  const int cells = mesh.numel;
  for (int e = cells; e >= 1; --e) {
    int n1 = mesh.elem_nodes[e][1], n2 = mesh.elem_nodes[e][2];
    int n3 = mesh.elem_nodes[e][3], n4 = mesh.elem_nodes[e][4];
    double lc = mesh.log_cond[e];
    int par = mesh.elem_param[e];
    int a = 2 * e - 1, b = 2 * e;
    mesh.elem_nodes[a][1] = n1; mesh.elem_nodes[a][2] = n2; mesh.elem_nodes[a][3] = n3;
    mesh.elem_nodes[b][1] = n1; mesh.elem_nodes[b][2] = n3; mesh.elem_nodes[b][3] = n4;
    mesh.elem_nodes[a][4] = mesh.elem_nodes[b][4] = 1;  // zone
    mesh.log_cond[a] = mesh.log_cond[b] = lc;
    mesh.elem_param[a] = mesh.elem_param[b] = par;
  }
  mesh.numel = 2 * cells;
  settings.mesh_type = 3;
  mesh.nodes_per_element = 3;
  compute_profile_index();
}

// Electrode on the grid node nearest to (x, y); returns its table position.
// The ground surface is located again, so change the mesh before adding
// electrodes (or call locate_ground_surface after the change).
inline int add_electrode(double x, double y) {
  int best = 1;
  double best_d = 1e300;
  for (int n = 1; n <= mesh.numnp; ++n) {
    double d = std::hypot(mesh.x[n] - x, mesh.y[n] - y);
    if (d < best_d) {
      best_d = d;
      best = n;
    }
  }
  int e = ++electrodes.num_electrodes;
  electrodes.elec_label[e] = e;
  electrodes.elec_node[e] = best;
  // The surface above every electrode, as the run does.
  locate_ground_surface(mesh, electrodes, mesh_scratch);
  return e;
}

inline int add_reading(int c_plus, int c_minus, int p_plus, int p_minus) {
  int m = ++dataset.num_meas;
  dataset.c_plus[m] = c_plus;
  dataset.c_minus[m] = c_minus;
  dataset.p_plus[m] = p_plus;
  dataset.p_minus[m] = p_minus;
  return m;
}

// Point-source geometric factor with the mirror-image terms, 4 pi written
// as 12.566370616.
inline double point_geometric_factor(int m) {
  auto node = [](int pos) { return electrodes.elec_node[pos]; };
  auto term = [](int a, int b) {
    double dx = mesh.x[a] - mesh.x[b];
    return 1.0 / std::hypot(dx, mesh.y[a] - mesh.y[b]) + 1.0 / std::hypot(dx, mesh.y[a] + mesh.y[b]);
  };
  int pp = node(dataset.p_plus[m]), pm = node(dataset.p_minus[m]);
  int cp = node(dataset.c_plus[m]), cm = node(dataset.c_minus[m]);
  double s = term(pp, cp) - term(pm, cp) - term(pp, cm) + term(pm, cm);
  return 1.0 / (s / 12.566370616);
}

// Transfer resistance of a unit line source pair over a half-space of
// resistivity rho (two-dimensional flow, per metre of strike).
inline double line_source_resistance(int m, double rho) {
  auto node = [](int pos) { return electrodes.elec_node[pos]; };
  auto pot = [rho](int a, int b) {  // potential at a of a unit line source at b
    double dx = mesh.x[a] - mesh.x[b];
    return -rho / (2.0 * M_PI) *
           (std::log(std::hypot(dx, mesh.y[a] - mesh.y[b])) +
            std::log(std::hypot(dx, mesh.y[a] + mesh.y[b])));
  };
  int pp = node(dataset.p_plus[m]), pm = node(dataset.p_minus[m]);
  int cp = node(dataset.c_plus[m]), cm = node(dataset.c_minus[m]);
  return pot(pp, cp) - pot(pp, cm) - pot(pm, cp) + pot(pm, cm);
}

// Wavenumbers from the readings, as the run does for point electrodes;
// first the ground surface above the electrodes, as the run locates it
// after reading them.
inline void choose_wavenumbers() {
  locate_ground_surface(mesh, electrodes, mesh_scratch);
  double lo = 0, hi = 0;
  electrode_spacing(mesh, electrodes, dataset, lo, hi);
  select_wavenumbers(wavenumbers, max_wavenumbers, lo, hi);
}

}  // namespace grid_model
