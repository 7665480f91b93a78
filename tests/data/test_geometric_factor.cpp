// The half-space geometric factor with images in the ground surface,
// against the potential of a point source in a half-space computed in
// rotated coordinates (the surface made level, the image mirrored there).
#include <gtest/gtest.h>

#include <cmath>

#include "data/geometric_factor.h"

namespace {

const double pi = 3.14159265358979323846;

struct Point { double x, y; };  // m, y positive downwards

// Potential at p of a unit current at c in a half-space of unit
// resistivity below the line through `origin` with slope dy/dx `slope`.
double half_space_potential(Point p, Point c, Point origin, double slope) {
  const double th = std::atan(slope);
  auto level = [&](Point q) {  // coordinates along and below the surface line
    const double dx = q.x - origin.x, dy = q.y - origin.y;
    return Point{dx * std::cos(th) + dy * std::sin(th), -dx * std::sin(th) + dy * std::cos(th)};
  };
  const Point lp = level(p), lc = level(c);
  const double r = std::hypot(lp.x - lc.x, lp.y - lc.y);
  const double r_image = std::hypot(lp.x - lc.x, lp.y + lc.y);
  return (1.0 / r + 1.0 / r_image) / (4.0 * pi);
}

// Site on plane ground y = y0 + slope * x.
ElectrodeSite on_plane(Point q, double y0, double slope) {
  return {q.x, q.y, y0 + slope * q.x, slope};
}

TEST(HalfSpaceGeometricFactor, PlaneGroundAtAnyElevationAndSlope) {
  struct Case {
    const char* label;
    double y0, slope;  // ground line y = y0 + slope x
    Point pp, pm, cp, cm;
  } cases[] = {
      {"Wenner on level ground at 0", 0, 0, {1, 0}, {2, 0}, {0, 0}, {3, 0}},
      {"the same 100 m up", -100, 0, {1, -100}, {2, -100}, {0, -100}, {3, -100}},
      {"buried electrodes, level ground 100 m up", -100, 0, {1, -97}, {5, -100}, {2, -96}, {9, -99.5}},
      {"surface line on a 0.3 slope", 5, 0.3, {1, 5.3}, {2, 5.6}, {0, 5}, {3, 5.9}},
      {"buried electrodes under a -0.5 slope", -20, -0.5, {1, -18}, {4, -21}, {2, -20}, {6, -20.5}},
      {"borehole under a 0.2 slope", 0, 0.2, {3, 0.6}, {3, 4}, {3, 2}, {10, 2}},
  };
  for (const auto& c : cases) {
    const Point origin{0.0, c.y0};
    auto v = [&](Point p, Point s) { return half_space_potential(p, s, origin, c.slope); };
    const double dv = v(c.pp, c.cp) - v(c.pp, c.cm) - v(c.pm, c.cp) + v(c.pm, c.cm);
    const double k = half_space_geometric_factor(on_plane(c.pp, c.y0, c.slope), on_plane(c.pm, c.y0, c.slope),
                                                 on_plane(c.cp, c.y0, c.slope), on_plane(c.cm, c.y0, c.slope));
    // app_res = K R must give back the unit resistivity; 4 pi is written
    // with eleven digits, so 1e-9 rather than rounding.
    EXPECT_NEAR(k * dv, 1.0, 1e-9) << c.label;
  }
  // Level ground: K does not depend on the elevation, to rounding.
  const double k0 = half_space_geometric_factor({1, 1, 0, 0}, {5, 0, 0, 0}, {2, 4, 0, 0}, {9, 0.5, 0, 0});
  const double k100 =
      half_space_geometric_factor({1, -99, -100, 0}, {5, -100, -100, 0}, {2, -96, -100, 0}, {9, -99.5, -100, 0});
  EXPECT_NEAR(k100 / k0, 1.0, 1e-12);
}

// On curved ground each current electrode has its own local half-space.
// Surface electrodes are their own images whatever the slope, so K is the
// level-ground formula in true distances; with buried electrodes the
// factor still does not change when the pairs are swapped.
TEST(HalfSpaceGeometricFactor, CurvedGround) {
  const ElectrodeSite a{0, 0, 0, 0.4}, b{1, -0.3, -0.3, 0.2}, c{2, -0.4, -0.4, 0.0}, d{3, -0.3, -0.3, -0.2};
  auto inv = [](const ElectrodeSite& p, const ElectrodeSite& q) { return 1.0 / std::hypot(p.x - q.x, p.y - q.y); };
  const double expected = 2 * pi / (inv(b, a) - inv(c, a) - inv(b, d) + inv(c, d));
  EXPECT_NEAR(half_space_geometric_factor(b, c, a, d) / expected, 1.0, 1e-9);

  const ElectrodeSite deep1{1, 3, -0.3, 0.2}, deep2{2.5, 5, -0.35, -0.1};
  const double k = half_space_geometric_factor(deep1, c, a, deep2);
  ASSERT_NE(k, 0.0);
  EXPECT_NEAR(half_space_geometric_factor(a, deep2, deep1, c) / k, 1.0, 1e-12) << "pairs swapped";
}

TEST(HalfSpaceGeometricFactor, MirrorImages) {
  struct Case {
    const char* label;
    ElectrodeSite site;
    double x_image, y_image;
  } cases[] = {
      {"surface electrode", {2, -1, -1, 0.7}, 2, -1},
      {"3 m under level ground at 0", {2, 3, 0, 0}, 2, -3},
      {"3 m under level ground 100 m up", {2, -97, -100, 0}, 2, -103},
      // Under the line y = x through (0, 0): (0, 2) mirrors to (2, 0).
      {"under a 45 degree slope", {0, 2, 0, 1}, 2, 0},
  };
  for (const auto& c : cases) {
    double xi = 0, yi = 0;
    mirror_in_ground(c.site, xi, yi);
    EXPECT_NEAR(xi, c.x_image, 1e-12) << c.label;
    EXPECT_NEAR(yi, c.y_image, 1e-12) << c.label;
  }
  // No factor for a potential electrode on a current electrode's image.
  EXPECT_EQ(half_space_geometric_factor({2, -103, -103, 0}, {5, -100, -100, 0}, {2, -97, -100, 0},
                                        {9, -100, -100, 0}),
            0.0);
}

}  // namespace
