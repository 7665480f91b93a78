// The forward driver on small grids: reciprocity, the sign rules of the
// four-electrode combination, two-dimensional flow, failure reporting and
// the background conductivity of singularity removal.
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
  EXPECT_EQ(forward_model(r.data(), jacobian), 0);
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

TEST(ForwardModel, ElectrodeOnNodeOneReadsNearZero) {
  build_layered_ground(3);
  use_point_sources(0);
  int corner = ++electrodes.num_electrodes;
  electrodes.elec_node[corner] = 1;
  add_reading(1, 4, corner, 2);
  choose_wavenumbers();
  run();
  for (int e = 1; e <= electrodes.num_electrodes - 1; ++e) {
    const double* u = potential_column(e);
    double typical = std::fabs(u[electrodes.elec_node[e]]);
    EXPECT_LT(std::fabs(u[1]), 1e-8 * typical) << "source " << e;
  }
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
  EXPECT_EQ(forward_model(r.data(), false), 1);
  EXPECT_EQ(fwd.forward_failed, 1);
}

TEST(SingularityRemoval, BackgroundConductivity) {
  build_grid(padded_axis(0, 4, 1, 0, 1, false, false), padded_axis(0, 2, 1, 0, 1, false, false), 50);
  settings.mesh_type = 4;
  EXPECT_NEAR(background_conductivity(), 0.02 * (double)0.95f, 1e-15);  // uniform: scaled by 0.95
  // Area-weighted geometric mean: element 1 (1 m^2 of 8) at 5 ohm-m.
  mesh.log_cond[1] = -std::log(5.0);
  double mean = std::exp((7 * std::log(0.02) + std::log(0.2)) / 8);
  EXPECT_NEAR(background_conductivity(), mean, 1e-14);
  // Conductivities all within 1e-6 S/m of the mean count as uniform.
  for (int e = 1; e <= mesh.numel; ++e) mesh.log_cond[e] = std::log(e == 1 ? 1e-7 : 1e-8);
  double small = std::exp((std::log(1e-7) + 7 * std::log(1e-8)) / 8);
  EXPECT_NEAR(background_conductivity(), small * (double)0.95f, 1e-20);
  // Triangles use their own areas.
  for (int e = 1; e <= mesh.numel; ++e) mesh.log_cond[e] = std::log(0.02);
  mesh.log_cond[1] = std::log(0.2);
  split_into_triangles();
  EXPECT_NEAR(background_conductivity(), mean, 1e-14);
}

TEST(SingularityRemoval, PrimaryPotential) {
  build_grid(padded_axis(-2, 2, 1, 0, 1, false, false), padded_axis(-1, 3, 1, 0, 1, false, false), 100);
  const int surface = grid_node(3, 2);  // (0, 0)
  const int buried = grid_node(3, 4);   // (0, 2)
  const double sigma = 0.01;
  primary_potential(surface, 0.5, sigma, fwd.primary_pot);
  EXPECT_EQ(fwd.primary_pot[surface], 0.0);
  int n = grid_node(5, 3);  // (2, 1): r = r'
  double r = std::sqrt(5.0);
  EXPECT_NEAR(fwd.primary_pot[n], 2 * bessel_k0(0.5 * r) / (sigma * 6.2831854820251465), 1e-15);
  // Line source (k = 0): -(ln r + ln r') / (2 pi sigma).
  primary_potential(buried, 0.0, sigma, fwd.primary_pot);
  EXPECT_EQ(fwd.primary_pot[buried], 0.0);
  n = grid_node(4, 5);  // (1, 3): r = sqrt 2, r' = sqrt 26
  EXPECT_NEAR(fwd.primary_pot[n], -(std::log(std::sqrt(2.0)) + std::log(std::sqrt(26.0))) / (sigma * 6.2831854820251465),
              1e-12);
  // Nodes above the surface: the node at the buried source's mirror image
  // (0, -2) does not exist here, but (0, -1) mirrors a source at (0, 1).
  const int half = grid_node(3, 3);   // (0, 1)
  const int mirror = grid_node(3, 1); // (0, -1)
  for (double k : {0.0, 0.7}) {
    primary_potential(half, k, sigma, fwd.primary_pot);
    for (int i = 1; i <= mesh.numnp; ++i) EXPECT_TRUE(std::isfinite(fwd.primary_pot[i])) << i;
    double direct = k == 0 ? -std::log(2.0) : bessel_k0(k * 2.0);
    EXPECT_NEAR(fwd.primary_pot[mirror], direct / (sigma * 6.2831854820251465), 1e-12);
  }
}

}  // namespace
