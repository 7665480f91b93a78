// Half-space geometric factor with images in the ground surface above each
// electrode (see geometric_factor.h). Distances in m, K in m.
#include "data/geometric_factor.h"

#include <cmath>

namespace {
// 4 pi as 12.566370616, 1.3e-10 (relative) above the true value. Every
// apparent resistivity, and through them the screening and the weights of
// an inversion, is computed with it; the exact 4 pi would move results in
// their last printed digit, and a user comparing a new run with an earlier
// one of the same folder must find the same files.
const double four_pi = 12.566370616;

// Below this fraction of the summed magnitudes of its terms, S is rounding
// noise of a cancelling configuration rather than a response.
const double s_noise_fraction = 1e-12;

double distance(double xa, double ya, double xb, double yb) {
  const double dx = xa - xb, dy = ya - yb;
  return std::sqrt(dx * dx + dy * dy);
}

// Term t(P, C) = 1/r + 1/r' of potential electrode a and current electrode
// b, added to s with `sign`; false when a distance is zero.
bool add_pair_term(const ElectrodeSite& a, const ElectrodeSite& b, double sign, double& s,
                   double& magnitude) {
  double xa_image, ya_image, xb_image, yb_image;
  mirror_in_ground(a, xa_image, ya_image);
  mirror_in_ground(b, xb_image, yb_image);
  const double r = distance(a.x, a.y, b.x, b.y);
  const double r_to_image = distance(a.x, a.y, xb_image, yb_image);     // P to C'
  const double r_from_image = distance(xa_image, ya_image, b.x, b.y);   // P' to C
  if (r == 0.0 || r_to_image == 0.0 || r_from_image == 0.0) return false;
  const double inverse_image = r_to_image == r_from_image
                                   ? 1.0 / r_to_image
                                   : 0.5 * (1.0 / r_to_image + 1.0 / r_from_image);
  s = s + sign / r;
  s = s + sign * inverse_image;
  magnitude += 1.0 / r + inverse_image;
  return true;
}
}  // namespace

double half_space_geometric_factor(const ElectrodeSite& p_plus, const ElectrodeSite& p_minus,
                                   const ElectrodeSite& c_plus, const ElectrodeSite& c_minus) {
  // S summed in the order P+C+, P-C+, P+C-, P-C-.
  double s = 0.0, magnitude = 0.0;
  if (!add_pair_term(p_plus, c_plus, 1.0, s, magnitude)) return 0.0;
  if (!add_pair_term(p_minus, c_plus, -1.0, s, magnitude)) return 0.0;
  if (!add_pair_term(p_plus, c_minus, -1.0, s, magnitude)) return 0.0;
  if (!add_pair_term(p_minus, c_minus, 1.0, s, magnitude)) return 0.0;
  if (!(std::fabs(s) > s_noise_fraction * magnitude)) return 0.0;
  return 1.0 / (s / four_pi);
}

double pole_geometric_factor(const ElectrodeSite* p_plus, const ElectrodeSite* p_minus,
                             const ElectrodeSite* c_plus, const ElectrodeSite* c_minus) {
  if ((!p_plus && !p_minus) || (!c_plus && !c_minus)) return 0.0;
  // The same sum and order as half_space_geometric_factor; a term with a
  // remote electrode is 0 (1/r and 1/r' vanish at infinity).
  const ElectrodeSite* p[2] = {p_plus, p_minus};
  const ElectrodeSite* c[2] = {c_plus, c_minus};
  double s = 0.0, magnitude = 0.0;
  for (int ci = 0; ci < 2; ++ci)
    for (int pi = 0; pi < 2; ++pi) {
      if (!p[pi] || !c[ci]) continue;
      if (!add_pair_term(*p[pi], *c[ci], pi == ci ? 1.0 : -1.0, s, magnitude)) return 0.0;
    }
  if (!(std::fabs(s) > s_noise_fraction * magnitude)) return 0.0;
  return 1.0 / (s / four_pi);
}
