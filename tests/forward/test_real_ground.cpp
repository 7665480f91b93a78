// The forward model on the ground users have: resistivity contacts through
// electrodes, patchy models, real elevations, slopes, and node 1 at an
// electrode. The references are physics: the half-space formula (level or
// inclined), reciprocity, and a plain finite-element run on cells four
// times smaller (the mesh error falls at second order, so it is good to a
// few tenths of a percent at the spacings used).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include "common/run_settings.h"
#include "data/dataset.h"
#include "data/geometric_factor.h"
#include "forward/forward.h"
#include "grid_model.h"
#include "mesh/mesh.h"

namespace {
using namespace grid_model;

const int num_elec = 12;  // electrodes at x = 0..11 m

// A line at the surface with cells of `cell` m under it, padding to about
// 100 m, resistivity rho_of(x, depth) at each cell centre, and the surface
// y = y0 + slope x. Electrode k (1-based) at x = k - 1.
void build_line(double cell, const std::function<double(double, double)>& rho_of, double y0 = 0.0,
                double slope = 0.0, bool triangles = false) {
  int pad = (int)std::lround(4 + std::log(2.0 / cell) / std::log(1.5));
  build_grid(padded_axis(0, num_elec - 1, cell, pad + 8, 1.5, true, true),
             padded_axis(0, 3, cell, pad + 8, 1.5, false, true), 100);
  for (int i = 1; i < mesh.numnp_x; ++i)
    for (int j = 1; j < mesh.numnp_y; ++j) {
      int e = (i - 1) * (mesh.numnp_y - 1) + j;
      double xc = 0.5 * (mesh.x[grid_node(i, j)] + mesh.x[grid_node(i + 1, j)]);
      double dc = 0.5 * (mesh.y[grid_node(i, j)] + mesh.y[grid_node(i, j + 1)]);
      mesh.log_cond[e] = -std::log(rho_of(xc, dc));
    }
  for (int n = 1; n <= mesh.numnp; ++n) mesh.y[n] += y0 + slope * mesh.x[n];
  if (triangles) split_into_triangles();
  for (int k = 0; k < num_elec; ++k) add_electrode(k, y0 + slope * k);
}

// Wenner a = 1..3 and dipole-dipole a = 1, n = 1..4 on the 12 electrodes
// (P+, P-, C+, C- as electrode-table positions).
void add_line_readings() {
  for (int a = 1; a <= 3; ++a)
    for (int i = 1; i + 3 * a <= num_elec; ++i) add_reading(i, i + 3 * a, i + a, i + 2 * a);
  for (int n = 1; n <= 4; ++n)
    for (int i = 1; i + n + 3 <= num_elec; ++i) add_reading(i + 1, i, i + n + 2, i + n + 3);
}

std::vector<double> forward(int singular) {
  settings.flux_type = 3.0;
  settings.Singular_type = singular;
  settings.log_data = false;
  settings.job_type = 0;
  choose_wavenumbers();
  std::vector<double> r(dataset.num_meas + 1, 0.0);
  EXPECT_EQ(forward_model({settings, files, timers, mesh, electrodes, models, dataset, jac,
                           wavenumbers, fwd, fast, forward_scratch},
                          r.data(), false),
            0);
  return r;
}

struct Errors {
  double median, max;
};
Errors relative_errors(const std::vector<double>& r, const std::vector<double>& ref) {
  std::vector<double> e;
  for (size_t m = 1; m < r.size(); ++m) e.push_back(std::fabs(r[m] / ref[m] - 1.0));
  std::sort(e.begin(), e.end());
  return {e[e.size() / 2], e.back()};
}

double dyke(double x, double) { return x > 3.0 && x < 6.0 ? 10.0 : 100.0; }  // contacts at electrodes 4 and 7

// Cells of 1 m x 0.5 m (and 2 m x 1 m below 1.5 m) between 50 and 200 ohm-m
// in a 100 ohm-m host: patch corners at the electrodes, as an inversion
// with one parameter per spacing leaves them.
double patchy(double x, double d) {
  if (x < 0 || x > 11 || d > 4) return 100.0;
  int i = d < 1.5 ? (int)std::floor(x) : 100 + (int)std::floor(x / 2);
  int j = d < 1.5 ? (int)std::floor(d / 0.5) : 100 + (int)std::floor(d);
  unsigned h = (unsigned)(i * 7919 + j * 104729) * 2654435761u;
  return 50.0 * std::pow(4.0, (h >> 8) / 16777216.0);
}

// Removal near a contact or in a patchy model may not be worse than plain
// finite elements on the same mesh, measured against a run on cells four
// times smaller.
TEST(RealGround, ContactsAndPatchyModelsAgainstAFineReference) {
  struct Case {
    const char* label;
    double (*rho)(double, double);
    double cell;
    double median_cap, max_cap;  // largest errors allowed with removal
  } cases[] = {{"dyke, contacts through electrodes 4 and 7", dyke, 0.5, 1.0, 1.0},
               {"patchy 50-200 ohm-m", patchy, 0.25, 0.01, 0.05}};
  for (const auto& c : cases) {
    build_line(c.cell / 4, c.rho);
    add_line_readings();
    std::vector<double> ref = forward(0);
    build_line(c.cell, c.rho);
    add_line_readings();
    Errors plain = relative_errors(forward(0), ref);
    Errors removal = relative_errors(forward(1), ref);
    std::printf("  %s, %.2f m cells: plain median %.3f %% max %.3f %%; removal median %.3f %% max %.3f %%\n",
                c.label, c.cell, 100 * plain.median, 100 * plain.max, 100 * removal.median, 100 * removal.max);
    EXPECT_LE(removal.max, 1.2 * plain.max) << c.label;
    EXPECT_LE(removal.median, plain.median) << c.label;
    EXPECT_LE(removal.median, c.median_cap) << c.label;
    EXPECT_LE(removal.max, c.max_cap) << c.label;
  }
}

// A vertical contact reaching the surface at x = c, resistivity rho1 for
// x < c and rho2 beyond, has an exact image solution for surface
// electrodes: a unit source in medium i (reflection k = (rho_j - rho_i) /
// (rho_j + rho_i)) gives rho_i / (2 pi) (1/r + k/r') on its own side (r'
// to its mirror image in the contact) and rho_i (1 + k) / (2 pi r) beyond.
double contact_resistance(int m, double c, double rho1, double rho2) {
  auto x_of = [](int pos) { return mesh.x[electrodes.elec_node[pos]]; };
  auto pot = [&](double xp, double xs) {
    const bool source_left = xs < c, same_side = (xp < c) == source_left;
    const double ri = source_left ? rho1 : rho2, ro = source_left ? rho2 : rho1;
    const double k = (ro - ri) / (ro + ri);
    const double r = std::fabs(xp - xs);
    if (same_side) return ri / (2.0 * M_PI) * (1.0 / r + k / std::fabs(xp - (2.0 * c - xs)));
    return ri * (1.0 + k) / (2.0 * M_PI * r);
  };
  const double pp = x_of(dataset.p_plus[m]), pm = x_of(dataset.p_minus[m]);
  const double cp = x_of(dataset.c_plus[m]), cm = x_of(dataset.c_minus[m]);
  return pot(pp, cp) - pot(pm, cp) - pot(pp, cm) + pot(pm, cm);
}

// Beside walls of 10:1 to 1000:1, both ways, removal may make no reading
// worse than plain finite elements on the same mesh by more than 0.5 %
// (of the exact value), and the median no worse. Contacts one cell and
// four cells beside an electrode (the mesh's own error is some percent at
// 0.5 m cells, so plain and removal are both measured against the image
// solution).
TEST(RealGround, WallsAgainstTheImageSolution) {
  struct Case {
    double contact, rho2;
  } cases[] = {{5.5, 1000.0}, {5.5, 10000.0}, {5.5, 100000.0}, {5.5, 10.0}, {5.5, 0.1},
               {8.0, 100000.0}, {8.0, 0.1}, {4.5, 1000.0}};
  for (const auto& c : cases) {
    auto wall = [&c](double x, double) { return x < c.contact ? 100.0 : c.rho2; };
    build_line(0.5, wall);
    add_line_readings();
    std::vector<double> exact(dataset.num_meas + 1);
    for (int m = 1; m <= dataset.num_meas; ++m) exact[m] = contact_resistance(m, c.contact, 100.0, c.rho2);
    std::vector<double> plain_r = forward(0), removal_r = forward(1);
    Errors plain = relative_errors(plain_r, exact), removal = relative_errors(removal_r, exact);
    double worst_loss = 0.0;
    for (int m = 1; m <= dataset.num_meas; ++m)
      worst_loss = std::max(worst_loss, std::fabs(removal_r[m] / exact[m] - 1.0) -
                                            std::fabs(plain_r[m] / exact[m] - 1.0));
    std::printf("  wall 100:%g at x = %.1f: plain median %.3f %% max %.3f %%; removal median %.3f %% max "
                "%.3f %%, at most %.3f %% worse\n",
                c.rho2, c.contact, 100 * plain.median, 100 * plain.max, 100 * removal.median,
                100 * removal.max, 100 * worst_loss);
    EXPECT_LE(worst_loss, 0.005) << "wall 100:" << c.rho2 << " at x = " << c.contact;
    EXPECT_LE(removal.median, plain.median) << "wall 100:" << c.rho2 << " at x = " << c.contact;
  }
}

// In an inversion the choice of fields may not follow the model, so any
// other parameter counts as a contrast. Beside walls of 100:1 to 1:10000
// on the edge between parameters (as an inversion's model makes them),
// removal may again make no reading worse than plain finite elements by
// more than 0.5 % of the exact value, and the median no worse: with
// parameters 6 m wide some readings keep removal, with parameters 2 m
// wide every reading falls back to its plain value.
TEST(RealGround, InversionWallsAgainstTheImageSolution) {
  struct Case {
    double rho2, block_width;
    bool some_with_removal;
  } cases[] = {{1.0, 6, true}, {10000.0, 6, true}, {0.01, 6, true}, {1.0, 2, false}, {100000.0, 2, false}};
  const double contact = 6.0;
  for (const auto& c : cases) {
    auto wall = [contact, &c](double x, double) { return x < contact ? 100.0 : c.rho2; };
    std::vector<double> r[2];
    for (int singular : {0, 1}) {
      build_line(0.5, wall);
      add_line_readings();
      // Parameters: blocks of block_width x 1.5 m over the line to 3 m depth.
      const int per_row = (int)std::lround(12 / c.block_width);
      mesh.num_params = 2 * per_row;
      for (int e = 1; e <= mesh.numel; ++e) {
        const int* nd = mesh.elem_nodes[e];
        double xc = 0.25 * (mesh.x[nd[1]] + mesh.x[nd[2]] + mesh.x[nd[3]] + mesh.x[nd[4]]);
        double dc = 0.25 * (mesh.y[nd[1]] + mesh.y[nd[2]] + mesh.y[nd[3]] + mesh.y[nd[4]]);
        const bool inside = xc > 0 && xc < 12 && dc < 3;
        const int p = inside ? 1 + (int)(xc / c.block_width) + per_row * (int)(dc / 1.5) : 0;
        mesh.elem_param[e] = p;
        if (p) models.current_model[p] = mesh.log_cond[e];
      }
      settings.flux_type = 3.0;
      settings.Singular_type = singular;
      settings.log_data = true;
      settings.job_type = 1;
      choose_wavenumbers();
      r[singular].assign(dataset.num_meas + 1, 0.0);
      ASSERT_EQ(forward_model({settings, files, timers, mesh, electrodes, models, dataset, jac,
                               wavenumbers, fwd, fast, forward_scratch},
                              r[singular].data(), true),
                0);
    }
    const char* label = c.block_width > 2 ? "6 m parameters" : "2 m parameters";
    ASSERT_GT(fwd.num_removal_sources, 0) << label;
    EXPECT_GT(fwd.num_plain_readings, 0) << label;
    int num_changed = 0;  // readings that removal changes
    for (int m = 1; m <= dataset.num_meas; ++m) num_changed += r[1][m] != r[0][m];
    EXPECT_EQ(num_changed > 0, c.some_with_removal) << label;
    std::vector<double> exact(dataset.num_meas + 1);
    for (int m = 1; m <= dataset.num_meas; ++m) exact[m] = contact_resistance(m, contact, 100.0, c.rho2);
    Errors plain = relative_errors(r[0], exact), removal = relative_errors(r[1], exact);
    double worst_loss = 0.0;
    for (int m = 1; m <= dataset.num_meas; ++m)
      worst_loss = std::max(worst_loss, std::fabs(r[1][m] / exact[m] - 1.0) - std::fabs(r[0][m] / exact[m] - 1.0));
    std::printf("  inversion, wall 100:%g, %s: plain median %.3f %% max %.3f %%; removal median %.3f %% max "
                "%.3f %%, at most %.3f %% worse (%d of %d readings changed)\n",
                c.rho2, label, 100 * plain.median, 100 * plain.max, 100 * removal.median, 100 * removal.max,
                100 * worst_loss, num_changed, dataset.num_meas);
    EXPECT_LE(worst_loss, 0.005) << "wall 100:" << c.rho2 << ", " << label;
    EXPECT_LE(removal.median, plain.median) << "wall 100:" << c.rho2 << ", " << label;
  }
}

// Swapping the current and the potential pair keeps R, with and without
// removal, on grids and on triangles, over a contact through electrodes
// (with removal both pairs' fields differ by up to a few percent, so this
// fails unless a reading and its reciprocal take the same combination).
TEST(RealGround, ReciprocityOverAContact) {
  struct Case {
    const char* label;
    bool triangles;
    int singular;
    double tolerance;
  } cases[] = {{"grid, plain", false, 0, 1e-9},
               {"grid, removal", false, 1, 1e-12},
               {"triangles, plain", true, 0, 1e-9},
               {"triangles, removal", true, 1, 1e-12}};
  for (const auto& c : cases) {
    build_line(0.5, dyke, 0, 0, c.triangles);
    for (int i = 1; i + 3 <= num_elec; ++i) {
      add_reading(i + 1, i + 2, i, i + 3);  // Wenner
      add_reading(i, i + 3, i + 1, i + 2);  // its reciprocal
      add_reading(i + 2, i + 3, i + 1, i);  // dipole-dipole
      add_reading(i + 1, i, i + 2, i + 3);  // its reciprocal
    }
    std::vector<double> r = forward(c.singular);
    double worst = 0.0;
    for (int m = 1; m < dataset.num_meas; m += 2) worst = std::max(worst, std::fabs(r[m + 1] / r[m] - 1.0));
    std::printf("  reciprocity, %s: %.2e\n", c.label, worst);
    EXPECT_LE(worst, c.tolerance) << c.label;
  }
}

// Uniform ground at real elevations: level ground 100 m up gives the same
// R and apparent resistivity as at 0, and ground inclined at 0.2 reads its
// half-space formula (images in the inclined plane). Apparent resistivities
// use the program's geometric factor.
TEST(RealGround, ElevationsAndSlopesAgainstTheHalfSpace) {
  struct Case {
    const char* label;
    double y0, slope;
    int singular;
    double tolerance;  // largest error of the apparent resistivity
  } cases[] = {
      {"level at 0, removal", 0, 0, 1, 0.005},      {"level 100 m up, removal", -100, 0, 1, 0.005},
      {"level at 0, plain", 0, 0, 0, 0.09},         {"level 100 m up, plain", -100, 0, 0, 0.09},
      {"inclined 0.2, removal", 0, -0.2, 1, 0.02},  {"inclined 0.2, plain", 0, -0.2, 0, 0.09},
  };
  std::vector<double> r_level[2], rho_level[2];
  for (const auto& c : cases) {
    build_line(0.5, [](double, double) { return 100.0; }, c.y0, c.slope);
    add_line_readings();
    std::vector<double> r = forward(c.singular);
    std::vector<double> rho(r.size(), 0.0);
    double worst = 0.0;
    for (int m = 1; m <= dataset.num_meas; ++m) {
      rho[m] = geometric_factor(settings, mesh, electrodes, dataset.p_plus[m], dataset.p_minus[m],
                                dataset.c_plus[m], dataset.c_minus[m]) *
               r[m];
      worst = std::max(worst, std::fabs(rho[m] / 100.0 - 1.0));
    }
    std::printf("  %s: largest apparent-resistivity error %.3f %%\n", c.label, 100 * worst);
    EXPECT_LE(worst, c.tolerance) << c.label;
    if (c.slope != 0) continue;
    if (c.y0 == 0) {
      r_level[c.singular] = r;
      rho_level[c.singular] = rho;
      continue;
    }
    for (int m = 1; m <= dataset.num_meas; ++m) {
      EXPECT_NEAR(r[m] / r_level[c.singular][m], 1.0, 1e-6) << c.label << " reading " << m;
      EXPECT_NEAR(rho[m] / rho_level[c.singular][m], 1.0, 1e-6) << c.label << " reading " << m;
    }
  }
}

// Node 1 at an electrode of a triangular mesh: nothing is tied for point
// sources, so the readings are those of node 1 in a far corner (the same
// matrix, renumbered) and read the half-space within the mesh error.
TEST(RealGround, TrianglesWithNodeOneAtAnElectrode) {
  std::vector<double> corner;
  for (bool at_electrode : {false, true}) {
    build_line(0.5, [](double, double) { return 100.0; }, 0, 0, true);
    for (int i = 1; i + 9 <= num_elec; ++i) add_reading(i, i + 9, i + 3, i + 6);  // Wenner a = 3
    for (int i = 1; i + 6 <= num_elec; ++i) add_reading(i, i + 6, i + 2, i + 4);  // Wenner a = 2
    if (at_electrode) {
      // Swap node 1 with electrode 6's node everywhere.
      const int n = electrodes.elec_node[6];
      std::swap(mesh.x[1], mesh.x[n]);
      std::swap(mesh.y[1], mesh.y[n]);
      for (int e = 1; e <= mesh.numel; ++e)
        for (int s = 1; s <= 3; ++s) {
          int& v = mesh.elem_nodes[e][s];
          v = v == 1 ? n : (v == n ? 1 : v);
        }
      for (int k = 1; k <= electrodes.num_electrodes; ++k)
        if (electrodes.elec_node[k] == n) electrodes.elec_node[k] = 1;
      compute_profile_index();
    }
    std::vector<double> r = forward(0);
    double worst = 0.0;
    for (int m = 1; m <= dataset.num_meas; ++m) {
      double rho = point_geometric_factor(m) * r[m];
      worst = std::max(worst, std::fabs(rho / 100.0 - 1.0));
    }
    std::printf("  triangles, node 1 %s: largest error %.3f %%\n", at_electrode ? "at electrode 6" : "in a corner",
                100 * worst);
    EXPECT_LE(worst, 0.02);
    if (!at_electrode) {
      corner = r;
    } else {
      for (int m = 1; m <= dataset.num_meas; ++m) EXPECT_NEAR(r[m] / corner[m], 1.0, 1e-8) << "reading " << m;
    }
  }
}

// The Jacobian with removal on inclined ground over three parameters: the
// sources inside a parameter use removal, those on its edges do not, and
// readings take the fields of either pair, of both, or (where a pair's
// reach meets another parameter) the plain fields of both. Central
// differences in ln(sigma) must agree with it.
TEST(RealGround, JacobianWithRemovalOnInclinedGroundAcrossContacts) {
  for (bool log_data : {false, true}) {
    build_line(0.5, [](double x, double d) { return d > 3 ? 150.0 : (x < 8 ? 80.0 : 30.0); }, 0, -0.1);
    // Parameters: the core to 3 m depth split at x = 8, and the core from
    // 3 to 6 m; the rest fixed.
    mesh.num_params = 3;
    for (int e = 1; e <= mesh.numel; ++e) {
      const int* nd = mesh.elem_nodes[e];
      double xc = 0.25 * (mesh.x[nd[1]] + mesh.x[nd[2]] + mesh.x[nd[3]] + mesh.x[nd[4]]);
      double dc = 0.25 * (mesh.y[nd[1]] + mesh.y[nd[2]] + mesh.y[nd[3]] + mesh.y[nd[4]]) + 0.1 * xc;
      mesh.elem_param[e] = (xc > 0 && xc < 11 && dc < 6) ? (dc > 3 ? 3 : (xc < 8 ? 1 : 2)) : 0;
      if (mesh.elem_param[e]) models.current_model[mesh.elem_param[e]] = mesh.log_cond[e];
    }
    // Plain sources: electrodes 1, 9 and 12 (x = 0, 8 and 11, on the edges
    // of parameters); the others lie inside one and use removal. Another
    // parameter lies 3 m from electrodes 4 to 6 (x = 3 to 5), 2 m from 3
    // and 7, 1 m from 2, 10 and 11. add_reading takes C+, C-, P+, P-.
    add_reading(4, 6, 5, 7);    // every reach inside parameter 1: the mean of both
    add_reading(4, 6, 5, 11);   // electrode 11's reach leaves its parameter: the current pair's
    add_reading(5, 11, 4, 6);   // the same, reciprocal: the potential pair's
    add_reading(2, 3, 10, 11);  // no pair within its parameter: plain
    add_reading(1, 4, 5, 9);    // a plain source in each pair: plain
    settings.flux_type = 3.0;
    settings.Singular_type = 1;
    settings.log_data = log_data;
    settings.job_type = 1;
    choose_wavenumbers();
    std::vector<double> r(dataset.num_meas + 1, 0.0);
    ASSERT_EQ(forward_model({settings, files, timers, mesh, electrodes, models, dataset, jac,
                             wavenumbers, fwd, fast, forward_scratch},
                            r.data(), true),
              0);
    ASSERT_GT(fwd.num_removal_sources, 0);
    ASSERT_LT(fwd.num_removal_sources, num_elec);
    int pairs_seen[4] = {0, 0, 0, 0};
    for (int m = 1; m <= dataset.num_meas; ++m) ++pairs_seen[fwd.reading_pair[m]];
    for (int k = 0; k < 4; ++k) EXPECT_GT(pairs_seen[k], 0) << "readings taking fields of kind " << k;
    std::vector<double> j;
    for (int p = 1; p <= 3; ++p)
      for (int m = 1; m <= dataset.num_meas; ++m) j.push_back(jac_at(m, p));
    const double d = 1e-4;
    for (int p = 1; p <= 3; ++p) {
      std::vector<double> resp[2];
      for (int s = 0; s < 2; ++s) {
        const double v = models.current_model[p] + (s == 0 ? d : -d);
        for (int e = 1; e <= mesh.numel; ++e)
          if (mesh.elem_param[e] == p) mesh.log_cond[e] = v;
        resp[s].assign(dataset.num_meas + 1, 0.0);
        ASSERT_EQ(forward_model({settings, files, timers, mesh, electrodes, models, dataset, jac,
                                 wavenumbers, fwd, fast, forward_scratch},
                                resp[s].data(), false),
                  0);
      }
      for (int e = 1; e <= mesh.numel; ++e)
        if (mesh.elem_param[e] == p) mesh.log_cond[e] = models.current_model[p];
      for (int m = 1; m <= dataset.num_meas; ++m) {
        double fd = log_data ? -(std::log(std::fabs(resp[0][m])) - std::log(std::fabs(resp[1][m]))) / (2 * d)
                             : (resp[0][m] - resp[1][m]) / (2 * d);
        double scale = 0.0;
        for (int q = 1; q <= 3; ++q) scale = std::max(scale, std::fabs(j[(q - 1) * dataset.num_meas + m - 1]));
        EXPECT_NEAR(j[(p - 1) * dataset.num_meas + m - 1], fd, 1e-6 * scale)
            << (log_data ? "log" : "true") << " data, reading " << m << " parameter " << p;
      }
    }
  }
}

}  // namespace
