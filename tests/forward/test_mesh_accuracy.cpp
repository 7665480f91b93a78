// The estimate of a triangular mesh's own error (reading_mesh_error)
// against the errors the mesh makes: uniform 100 ohm-m ground without
// singularity removal, level and inclined at 30 degrees, 2 and 4 nodes per
// electrode spacing, against the half-space formula (the program's
// geometric factor holds the images in the inclined plane). A warning that
// follows the estimate must neither miss a mesh that errs by more than it
// says nor cry wolf by far (at most 2.5 times the error).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "common/run_settings.h"
#include "data/dataset.h"
#include "data/geometric_factor.h"
#include "forward/forward.h"
#include "grid_model.h"
#include "mesh/mesh.h"

namespace {
using namespace grid_model;

TEST(MeshAccuracy, EstimateBoundsTheTrianglesErrorOnLevelAndInclinedGround) {
  struct Case {
    const char* label;
    double cell, slope;  // node spacing (m), dy/dx of the surface
  } cases[] = {{"level, 2 nodes per spacing", 0.5, 0.0},
               {"level, 4 nodes per spacing", 0.25, 0.0},
               {"30 degrees, 2 nodes per spacing", 0.5, -std::tan(M_PI / 6)},
               {"30 degrees, 4 nodes per spacing", 0.25, -std::tan(M_PI / 6)}};
  const int num_elec = 16;
  for (const Case& c : cases) {
    const int pad = 14;
    build_grid(padded_axis(0, num_elec - 1, c.cell, pad, 1.5, true, true),
               padded_axis(0, 3, c.cell, pad, 1.5, false, true), 100);
    for (int n = 1; n <= mesh.numnp; ++n) mesh.y[n] += c.slope * mesh.x[n];
    split_into_triangles();
    for (int k = 0; k < num_elec; ++k) add_electrode(k, c.slope * k);
    for (int a = 1; a <= 4; ++a)  // Wenner a = 1..4, dipole-dipole n = 1..4 (C+, C-, P+, P-)
      for (int i = 1; i + 3 * a <= num_elec; ++i) add_reading(i, i + 3 * a, i + a, i + 2 * a);
    for (int n = 1; n <= 4; ++n)
      for (int i = 1; i + n + 2 <= num_elec; ++i) add_reading(i + 1, i, i + n + 1, i + n + 2);
    settings.flux_type = 3.0;
    settings.Singular_type = 0;
    settings.job_type = 0;
    choose_wavenumbers();
    std::vector<double> r(dataset.num_meas + 1, 0.0);
    ASSERT_EQ(forward_model({settings, files, timers, mesh, electrodes, models, dataset, jac,
                             wavenumbers, fwd, fast, forward_scratch},
                            r.data(), false),
              0);
    double cell[mnum_electrodes + 1];
    electrode_cell_sizes(mesh, electrodes, cell);
    double worst_error = 0.0, worst_estimate = 0.0;
    for (int m = 1; m <= dataset.num_meas; ++m) {
      const double k = geometric_factor(settings, mesh, electrodes, dataset.p_plus[m], dataset.p_minus[m],
                                        dataset.c_plus[m], dataset.c_minus[m]);
      worst_error = std::max(worst_error, std::fabs(k * r[m] / 100.0 - 1.0));
      worst_estimate = std::max(worst_estimate, reading_mesh_error(mesh, electrodes, dataset, cell, m));
    }
    std::printf("  %s: largest error %.2f %%, estimate %.2f %%\n", c.label, 100 * worst_error,
                100 * worst_estimate);
    EXPECT_GE(worst_estimate, 0.9 * worst_error) << c.label;
    EXPECT_LE(worst_estimate, 2.5 * worst_error) << c.label;
  }
}

}  // namespace
