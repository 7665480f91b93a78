// Where a four-electrode reading is drawn in a pseudosection: at the mean x
// of its electrodes and at its median depth of investigation.
#pragma once

// Median depth of investigation, in m, of a reading with current
// electrodes at x_a, x_b and potential electrodes at x_m, x_n on the
// surface of a uniform half-space (NaN for an electrode at infinity): the
// depth z above which the ground gives half of the reading. A pair of
// electrodes r apart sees the share 1 / sqrt(1 + 4 z^2 / r^2) of its
// potential from below depth z, so the depth solves
//   sum_pairs s / sqrt(r^2 + 4 z^2) = (1/2) sum_pairs s / r,
// s = +1 for (a, m) and (b, n), -1 for (a, n) and (b, m). This gives
// 0.519 a for Wenner, 0.867 a for pole-pole and 0.416 a for
// dipole-dipole n = 1. NaN when the reading has no response (S = 0).
double median_depth(double x_a, double x_b, double x_m, double x_n);
