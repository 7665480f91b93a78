// Ground surface of the mesh and the mirror image of a point in it.
// Coordinates in m, y positive downwards (y = -elevation).
#pragma once

// Where an electrode sits, with the ground surface above it.
struct ElectrodeSite {
  double x;              // horizontal position
  double y;              // depth coordinate of the electrode
  double surface_y;      // depth coordinate of the ground surface at x (= y for a surface electrode)
  double surface_slope;  // dy/dx of the ground surface at x (0 on level ground)
};

// Mirror image (x_image, y_image) of `site` in the tangent line of the
// ground at the point above it. A surface electrode is its own image.
void mirror_in_ground(const ElectrodeSite& site, double& x_image, double& y_image);
