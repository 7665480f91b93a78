// Geometric factor of a four-electrode reading over a uniform half-space,
// from electrode positions alone: apparent resistivity = K * R.
//
// The ground is taken as the half-space below the surface line through the
// point above each current electrode (the tangent of the ground there), and
// a current electrode's image is its mirror image in that line. On level or
// plane ground at any elevation this is exact; on curved ground it is the
// local half-space of each current electrode, the usual meaning of an
// apparent resistivity. The formula uses no global state, so other tools
// (importers of field files) compute the same K as the program.
#pragma once
#include "mesh/ground_surface.h"  // ElectrodeSite, mirror_in_ground

// K = 4 pi / S with
//   S = t(P+,C+) - t(P-,C+) - t(P+,C-) + t(P-,C-),
//   t(P,C) = 1/r + 1/r',  r = |P - C|,
//   r' from the images: 1/r' = (1/|P - C'| + 1/|P' - C|) / 2,
// where C' and P' are mirror images in the ground (mirror_in_ground). On
// plane ground both image distances are equal; the mean keeps K the same
// when the current and potential pairs are swapped on any ground.
// 4 pi is written as 12.566370616.
// Returns 0 when the factor does not exist: a potential electrode on a
// current electrode or on its image (a zero distance), or a configuration
// whose response cancels (S below 1e-12 of the sum of its terms'
// magnitudes). K is never 0 otherwise.
double half_space_geometric_factor(const ElectrodeSite& p_plus, const ElectrodeSite& p_minus,
                                   const ElectrodeSite& c_plus, const ElectrodeSite& c_minus);

// The same factor for a reading with remote electrodes (pole-dipole,
// pole-pole): a null site is an electrode at infinity, and the terms of
// S that involve it are 0. So on level ground pole-dipole has
// K = 2 pi / (1/AM - 1/AN) and pole-pole K = 2 pi AM. Returns 0 as above,
// and when both current or both potential electrodes are remote.
double pole_geometric_factor(const ElectrodeSite* p_plus, const ElectrodeSite* p_minus,
                             const ElectrodeSite* c_plus, const ElectrodeSite* c_minus);
