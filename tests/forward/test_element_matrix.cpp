// Element matrices: closed-form values of the unit triangle and unit
// square, and the structural properties every element must have.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "forward/forward.h"

namespace {

// Index 0 of x and y is filler so that nodes count from 1; a triangle leaves index 4 at zero, and
// nv keeps the loops off it.
struct Shape {
  const char* label;
  int nv;
  double x[5], y[5];  // 1-based
};

const Shape shapes[] = {
    {"unit right triangle", 3, {0, 0, 1, 0}, {0, 0, 0, 1}},
    {"slanted triangle", 3, {0, 0.3, 2.1, 0.9}, {0, -0.2, 0.4, 1.7}},
    {"unit square", 4, {0, 0, 1, 1, 0}, {0, 0, 0, 1, 1}},
    {"stretched padding cell", 4, {0, 10, 35, 35, 10}, {0, 2, 2, 9.5, 9.5}},
    {"trapezoid under topography", 4, {0, 0, 1, 1, 0}, {0, 0.2, -0.1, 1.0, 1.3}},
};

// Entry (i, j), both from 1, of a 5 by 5 matrix stored by columns: (2, 3) is em[1 + 5 * 2] =
// em[11]. Hence every buffer holds 25 values, even for a triangle.
double at(const double* em, int i, int j) { return em[(i - 1) + 5 * (j - 1)]; }

// Reversing lists the nodes of a triangle as 3, 2, 1, which flips the orientation but keeps the
// shape.
void matrix_of(const Shape& s, double k, double* em, bool reversed = false) {
  int nodes[5];
  for (int i = 1; i <= s.nv; ++i) nodes[i] = reversed ? s.nv + 1 - i : i;
  element_matrix(s.x, s.y, nodes, s.nv, k, em);
}

TEST(ElementMatrix, UnitTriangleAtZeroWavenumberIsLinearStiffness) {
  double em[25];
  matrix_of(shapes[0], 0.0, em);
  // The gradients are (-1, -1), (1, 0) and (0, 1) and the area is 0.5, so entry (1,1) is 2 * 0.5 =
  // 1 and (1,2) is -0.5.
  const double expect[3][3] = {{1, -0.5, -0.5}, {-0.5, 0.5, 0}, {-0.5, 0, 0.5}};
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) EXPECT_NEAR(at(em, i, j), expect[i - 1][j - 1], 1e-14) << i << "," << j;
}

TEST(ElementMatrix, UnitSquareAtZeroWavenumber) {
  double em[25];
  matrix_of(shapes[2], 0.0, em);
  // Four triangles meeting at the centre, with the centre node eliminated, give 1 - 1/4 = 0.75 and
  // 0 - 1/4 = -0.25; a bilinear square would have 2/3 on the diagonal.
  for (int i = 1; i <= 4; ++i)
    for (int j = 1; j <= 4; ++j) EXPECT_NEAR(at(em, i, j), i == j ? 0.75 : -0.25, 1e-14) << i << "," << j;
}

TEST(ElementMatrix, TriangleMassPartDiffersFromSingleTriangle) {
  // The centroid split changes the mass part: the (1,1) entry of the
  // single linear triangle would be 1 + k^2 * area/6.
  double em[25];
  const double k = 0.7;
  matrix_of(shapes[0], k, em);
  EXPECT_GT(std::fabs(at(em, 1, 1) - (1.0 + k * k * 0.5 / 6.0)), 1e-6);
  EXPECT_GT(at(em, 1, 1), 1.0);  // mass adds to the diagonal
}

TEST(ElementMatrix, StructuralPropertiesOfEveryShape) {
  for (const Shape& s : shapes) {
    for (double k : {0.0, 0.05, 1.3, 20.0}) {
      SCOPED_TRACE(std::string(s.label) + " k=" + std::to_string(k));
      double em[25], rev[25], moved[25];
      matrix_of(s, k, em);
      matrix_of(s, k, rev, /*reversed=*/true);
      Shape t = s;
      for (int i = 1; i <= s.nv; ++i) {
        t.x[i] += 123.25;
        t.y[i] -= 7.5;
      }
      matrix_of(t, k, moved);
      // Tolerances are relative to an entry, since the mass part grows with k and cell size.
      double scale = std::fabs(at(em, 1, 1));
      for (int i = 1; i <= s.nv; ++i) {
        double row = 0.0;
        for (int j = 1; j <= s.nv; ++j) {
          row += at(em, i, j);
          EXPECT_NEAR(at(em, i, j), at(em, j, i), 1e-14 * scale);            // symmetric
          // Local node i sits at nv + 1 - i in the reversed element, so entries must be matched
          // crosswise.
          int ri = s.nv + 1 - i, rj = s.nv + 1 - j;
          EXPECT_NEAR(at(rev, ri, rj), -at(em, i, j), 1e-13 * scale);         // reversed order negates
          EXPECT_NEAR(at(moved, i, j), at(em, i, j), 1e-9 * scale);           // translation
        }
        if (k == 0.0) EXPECT_NEAR(row, 0.0, 1e-13 * scale);  // constants in the null space
        else EXPECT_GT(row, 0.0);
        EXPECT_GT(at(em, i, i), 0.0);
      }
    }
  }
}

// The batched matrices, lane by lane, must be element_matrix's bits: every
// shape above (moved and stretched a little per copy, so no two lanes
// agree) in full batches and in a short last one, both vector widths.
TEST(ElementMatrix, BatchesEqualOneAtATimeBitForBit) {
  for (int nv : {3, 4}) {
    mesh.nodes_per_element = nv;
    int numel = 0, numnp = 0;
    for (int copy = 0; copy < 3; ++copy)
      for (const Shape& s : shapes) {
        if (s.nv != nv) continue;
        ++numel;
        for (int i = 1; i <= nv; ++i) {
          mesh.x[++numnp] = s.x[i] * (1.0 + 0.37 * copy) + 0.1 * copy;
          mesh.y[numnp] = s.y[i] * (1.0 + 0.21 * copy) - 3.0 * copy;
          mesh.elem_nodes[numel][i] = numnp;
        }
      }
    mesh.numnp = numnp;
    mesh.numel = numel;
    for (int lanes : {2, 4})
      for (double k : {0.0, 0.05, 1.3, 20.0})
        for (int e0 = 1; e0 <= numel; e0 += element_batch) {
          const int count = std::min(element_batch, numel - e0 + 1);
          double batch[25 * element_batch];
          element_matrices(mesh, e0, count, k, lanes, batch);
          for (int l = 0; l < count; ++l) {
            double one[25];
            element_matrix(mesh.x, mesh.y, mesh.elem_nodes[e0 + l], nv, k, one);
            EXPECT_EQ(std::memcmp(one, batch + 25 * l, sizeof one), 0)
                << "nv " << nv << " lanes " << lanes << " k " << k << " element " << e0 + l;
          }
        }
  }
}

}  // namespace
