// The forward driver on small grids: reciprocity, the sign rules of the
// four-electrode combination, two-dimensional flow, failure reporting and
// the sources and background conductivities of singularity removal.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "common/run_settings.h"
#include "data/dataset.h"
#include "forward/forward.h"
#include "grid_model.h"
#include "mesh/mesh.h"

namespace {
using namespace grid_model;

// 13 x 9 core cells of 1 m with 6 padding cells, a random model between 10
// and 1000 ohm-m, electrodes on the surface x = 0..12 and two buried ones.
void build_layered_ground(unsigned seed) {
  build_grid(padded_axis(0, 12, 1, 6, 1.6, true, true), padded_axis(0, 6, 1, 6, 1.6, false, true), 100);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> lr(std::log(10.0), std::log(1000.0));
  for (int e = 1; e <= mesh.numel; ++e) mesh.log_cond[e] = -lr(rng);
  for (int i = 0; i <= 12; ++i) add_electrode(i, 0);
  add_electrode(6, 3);
  add_electrode(2, 5);
}

std::vector<double> run(bool jacobian = false) {
  std::vector<double> r(dataset.num_meas + 1, 0.0);
  EXPECT_EQ(forward_model({settings, files, timers, mesh, electrodes, models, dataset, jac,
                           wavenumbers, fwd, fast, forward_scratch},
                          r.data(), jacobian),
            0);
  return r;
}

void use_point_sources(int singular) {
  settings.flux_type = 3.0;
  settings.Singular_type = singular;
  settings.log_data = false;
}

TEST(ForwardModel, ReciprocityOnNonUniformGround) {
  build_layered_ground(1);
  use_point_sources(0);
  struct Quad { int cp, cm, pp, pm; };
  const Quad quads[] = {{1, 4, 2, 3}, {2, 1, 5, 6}, {14, 3, 9, 11}, {15, 13, 14, 7}, {1, 13, 6, 7}};
  for (const Quad& q : quads) {
    add_reading(q.cp, q.cm, q.pp, q.pm);
    add_reading(q.pp, q.pm, q.cp, q.cm);  // current and potential pairs swapped
  }
  choose_wavenumbers();
  for (double flux : {3.0, 2.0}) {
    settings.flux_type = flux;
    std::vector<double> r = run();
    for (int m = 1; m < dataset.num_meas; m += 2) {
      EXPECT_NE(r[m], 0.0);
      EXPECT_NEAR(r[m + 1], r[m], 1e-9 * std::fabs(r[m])) << "flux " << flux << " reading " << m;
    }
  }
}

TEST(ForwardModel, SignRulesOfTheFourElectrodeCombination) {
  build_layered_ground(2);
  use_point_sources(1);
  add_reading(1, 5, 2, 3);  // 1: reference
  add_reading(5, 1, 2, 3);  // 2: currents swapped
  add_reading(1, 5, 3, 2);  // 3: potentials swapped
  add_reading(5, 1, 3, 2);  // 4: both swapped
  add_reading(4, 4, 2, 3);  // 5: one electrode carries both currents
  choose_wavenumbers();
  std::vector<double> r = run();
  EXPECT_NE(r[1], 0.0);
  EXPECT_EQ(r[2], -r[1]);
  EXPECT_EQ(r[3], -r[1]);
  EXPECT_EQ(r[4], r[1]);
  EXPECT_EQ(r[5], 0.0);
  // Electrodes that no reading uses are still solved as sources.
  const double* u = potential_column(14);
  double peak = 0.0;
  for (int n = 1; n <= mesh.numnp; ++n) peak = std::max(peak, std::fabs(u[n]));
  EXPECT_GT(peak, 0.0);
}

// Node 1 is tied to zero potential only where the system needs it: for
// line sources (k = 0) an electrode on node 1 reads near zero; for point
// sources (k > 0) nothing is tied, and an electrode on node 1 sees its own
// source's potential like any other electrode.
TEST(ForwardModel, NodeOneIsTiedOnlyForLineSources) {
  build_layered_ground(3);
  int corner = ++electrodes.num_electrodes;
  electrodes.elec_node[corner] = 1;
  add_reading(1, 4, corner, 2);
  choose_wavenumbers();
  settings.Singular_type = 0;
  settings.flux_type = 2.0;
  run();
  for (int e = 1; e <= electrodes.num_electrodes - 1; ++e) {
    const double* u = potential_column(e);
    double typical = std::fabs(u[electrodes.elec_node[e]]);
    EXPECT_LT(std::fabs(u[1]), 1e-8 * typical) << "line source " << e;
  }
  settings.flux_type = 3.0;
  run();  // the potentials of the last (largest) wavenumber
  const double own = potential_column(corner)[1];
  const double other = potential_column(1)[electrodes.elec_node[1]];
  EXPECT_GT(own, 1e-3 * other) << "source on node 1, point sources (tied, it would read 1e-10 of it)";
}

TEST(ForwardModel, TwoDimensionalFlowIsOneSolveAtZeroWavenumber) {
  build_layered_ground(4);
  add_reading(1, 8, 3, 5);
  add_reading(14, 2, 10, 11);
  settings.flux_type = 2.0;
  settings.Singular_type = 0;
  wavenumbers.num_wavenumbers = 1;
  std::vector<double> expect = run();
  // Whatever the wavenumber arrays and count hold, flux 2 solves once.
  wavenumbers.num_wavenumbers = 7;
  for (int w = 1; w <= 7; ++w) {
    wavenumbers.wavenumber[w] = 0.3 * w;
    wavenumbers.wavenumber_weight[w] = 5.0;
  }
  std::vector<double> r = run();
  for (int m = 1; m <= dataset.num_meas; ++m) EXPECT_EQ(r[m], expect[m]);
}

TEST(ForwardModel, ReversedElementsReportFailure) {
  build_layered_ground(5);
  use_point_sources(0);
  add_reading(1, 4, 2, 3);
  choose_wavenumbers();
  for (int e = 1; e <= mesh.numel; ++e) std::swap(mesh.elem_nodes[e][2], mesh.elem_nodes[e][4]);
  std::vector<double> r(2, 0.0);
  EXPECT_EQ(forward_model({settings, files, timers, mesh, electrodes, models, dataset, jac,
                           wavenumbers, fwd, fast, forward_scratch},
                          r.data(), false),
            1);
  EXPECT_EQ(fwd.forward_failed, 1);
}

// Which sources use singularity removal, and with which background: the
// conductivity of the elements holding the source node; none on a contact.
// A contact two cells away does not stop it (the right-hand side leaves
// the ground beyond the contact alone).
TEST(SingularityRemoval, SourcesAndTheirBackground) {
  // 12 x 5 cells of 1 m, the right half (x > 6) changed in some cases;
  // electrodes at (1, 0) and (10, 1) four cells or more from x = 6,
  // (6, 0) on it, (4, 0) two cells from it.
  auto build = [](double right_rho, int job_type, bool split_params) {
    build_grid(padded_axis(0, 12, 1, 0, 1, false, false), padded_axis(0, 5, 1, 0, 1, false, false), 50);
    for (int i = 1; i <= 12; ++i)
      for (int j = 1; j <= 5; ++j) {
        int e = (i - 1) * 5 + j;
        if (i >= 7) mesh.log_cond[e] = -std::log(right_rho);
        mesh.elem_param[e] = split_params ? (i >= 7 ? 2 : 1) : 1;
      }
    add_electrode(1, 0);
    add_electrode(6, 0);
    add_electrode(10, 1);
    add_electrode(4, 0);
    settings.job_type = job_type;
    settings.Singular_type = 1;
  };
  struct Case {
    const char* label;
    double right_rho;
    int job_type;
    bool split_params;
    bool line_sources;
    double sigma[4];  // expected background per electrode, 0 = plain source
  } cases[] = {
      {"uniform", 50, 0, false, false, {0.02, 0.02, 0.02, 0.02}},
      {"contact at x = 6", 10, 0, false, false, {0.02, 0, 0.1, 0.02}},
      {"contact, line sources: none", 10, 0, false, true, {0, 0, 0, 0}},
      {"uniform line sources: all", 50, 0, false, true, {0.02, 0.02, 0.02, 0.02}},
      {"inversion, equal values but two parameters", 50, 1, true, false, {0.02, 0, 0.02, 0.02}},
      {"forward run, two parameters of equal value", 50, 0, true, false, {0.02, 0.02, 0.02, 0.02}},
  };
  for (const auto& c : cases) {
    build(c.right_rho, c.job_type, c.split_params);
    int expected_count = 0;
    for (double v : c.sigma) expected_count += v > 0;
    EXPECT_EQ(
        choose_removal_sources(settings, mesh, electrodes, fwd, forward_scratch, c.line_sources),
        expected_count)
        << c.label;
    for (int e = 1; e <= 4; ++e) EXPECT_NEAR(fwd.source_sigma[e], c.sigma[e - 1], 1e-15) << c.label << ", electrode " << e;
  }
  // Not plane ground, or removal not asked for: no source uses it.
  build(50, 0, false);
  mesh.y[grid_node(8, 1)] = -0.5;
  locate_ground_surface(mesh, electrodes, mesh_scratch);
  EXPECT_EQ(choose_removal_sources(settings, mesh, electrodes, fwd, forward_scratch, false), 0)
      << "a bump in the surface";
  build(50, 0, false);
  settings.Singular_type = 0;
  EXPECT_EQ(choose_removal_sources(settings, mesh, electrodes, fwd, forward_scratch, false), 0)
      << "Singular_type 0";
}

// Primary potentials with the image in the ground surface, here 1 m above
// y = 0 (the grid's top row is y = -1).
TEST(SingularityRemoval, PrimaryPotential) {
  build_grid(padded_axis(-2, 2, 1, 0, 1, false, false), padded_axis(-1, 3, 1, 0, 1, false, false), 100);
  const int surface = add_electrode(0, -1);
  const int buried = add_electrode(0, 1);  // 2 m deep: image at (0, -3)
  locate_ground_surface(mesh, electrodes, mesh_scratch);
  const double sigma = 0.01;
  primary_potential(mesh, electrodes, surface, 0.5, sigma, fwd.primary_pot);
  EXPECT_EQ(fwd.primary_pot[electrodes.elec_node[surface]], 0.0);
  int n = grid_node(5, 2);  // (2, 0): r = r' = sqrt 5
  EXPECT_NEAR(fwd.primary_pot[n], 2 * bessel_k0(0.5 * std::sqrt(5.0)) / (sigma * 6.2831854820251465), 1e-15);
  // Line source (k = 0): -(ln r + ln r') / (2 pi sigma).
  primary_potential(mesh, electrodes, buried, 0.0, sigma, fwd.primary_pot);
  EXPECT_EQ(fwd.primary_pot[electrodes.elec_node[buried]], 0.0);
  n = grid_node(4, 5);  // (1, 3): r = sqrt 5, r' = sqrt 37
  EXPECT_NEAR(fwd.primary_pot[n], -(std::log(std::sqrt(5.0)) + std::log(std::sqrt(37.0))) / (sigma * 6.2831854820251465),
              1e-12);
  for (double k : {0.0, 0.7}) {
    primary_potential(mesh, electrodes, buried, k, sigma, fwd.primary_pot);
    for (int i = 1; i <= mesh.numnp; ++i) EXPECT_TRUE(std::isfinite(fwd.primary_pot[i])) << i;
  }
}

}  // namespace
