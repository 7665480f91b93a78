// The estimate of a triangular mesh's own error (reading_mesh_error)
// against the errors the mesh makes: uniform 100 ohm-m ground without
// singularity removal, level and inclined, 2 and 4 nodes per electrode
// spacing, against the half-space formula (the program's geometric factor
// holds the images in the inclined plane). The inclined meshes are grids
// sheared to the slope, each cell split along one diagonal: split with
// the slope the triangles stay acute, split against it every cell has a
// triangle of 90 degrees plus the slope, which errs three to five times
// as much. The estimate must not miss a mesh's largest error, nor, in the
// short readings along the line (away from the padding at its ends,
// whose larger triangles the end electrodes touch), any reading's error,
// and there it must not cry wolf by far (at most 2.5 times the largest).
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
    bool against;        // cells split along the diagonal against the slope
  } cases[] = {{"level, 2 nodes per spacing", 0.5, 0.0, false},
               {"level, 4 nodes per spacing", 0.25, 0.0, false},
               {"30 degrees, 2 nodes per spacing", 0.5, -std::tan(M_PI / 6), false},
               {"30 degrees, 4 nodes per spacing", 0.25, -std::tan(M_PI / 6), false},
               {"30 degrees, 2 nodes per spacing, split against the slope", 0.5, -std::tan(M_PI / 6), true},
               {"30 degrees, 4 nodes per spacing, split against the slope", 0.25, -std::tan(M_PI / 6), true},
               {"45 degrees, 4 nodes per spacing", 0.25, -1.0, false},
               {"45 degrees, 4 nodes per spacing, split against the slope", 0.25, -1.0, true}};
  const int num_elec = 16;
  for (const Case& c : cases) {
    const int pad = 14;
    build_grid(padded_axis(0, num_elec - 1, c.cell, pad, 1.5, true, true),
               padded_axis(0, 3, c.cell, pad, 1.5, false, true), 100);
    for (int n = 1; n <= mesh.numnp; ++n) mesh.y[n] += c.slope * mesh.x[n];
    if (c.against)  // corners listed from the top right: the split runs from there to the bottom left
      for (int e = 1; e <= mesh.numel; ++e) {
        int* nd = mesh.elem_nodes[e];
        const int top_left = nd[1];
        nd[1] = nd[2], nd[2] = nd[3], nd[3] = nd[4], nd[4] = top_left;
      }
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
    double worst_error = 0.0, worst_estimate = 0.0, inner_error = 0.0, inner_estimate = 0.0;
    for (int m = 1; m <= dataset.num_meas; ++m) {
      const double k = geometric_factor(settings, mesh, electrodes, dataset.p_plus[m], dataset.p_minus[m],
                                        dataset.c_plus[m], dataset.c_minus[m]);
      const double error = std::fabs(k * r[m] / 100.0 - 1.0);
      const double estimate = reading_mesh_error(mesh, electrodes, dataset, cell, m);
      worst_error = std::max(worst_error, error);
      worst_estimate = std::max(worst_estimate, estimate);
      const int four[4] = {dataset.c_plus[m], dataset.c_minus[m], dataset.p_plus[m], dataset.p_minus[m]};
      const int first = *std::min_element(four, four + 4), last = *std::max_element(four, four + 4);
      if (first < 4 || last > num_elec - 3 || last - first > 3) continue;
      inner_error = std::max(inner_error, error);
      inner_estimate = std::max(inner_estimate, estimate);
      EXPECT_GE(estimate, 0.9 * error) << c.label << ", reading " << m;
    }
    std::printf("  %s: largest error %.2f %%, estimate %.2f %%; short readings along the line %.2f %%, %.2f %%\n",
                c.label, 100 * worst_error, 100 * worst_estimate, 100 * inner_error, 100 * inner_estimate);
    EXPECT_GE(worst_estimate, 0.9 * worst_error) << c.label;
    EXPECT_LE(inner_estimate, 2.5 * inner_error) << c.label;
  }
}

}  // namespace
