// Median depth of investigation by bisection on the share of the signal
// that comes from below a depth; the share falls from 1 at the surface to 0
// far down for every usual array.
#include "pseudo_depth.h"

#include <cmath>

namespace {

struct Pairs {
  double r[4];
  double s[4];
  int n = 0;
  void add(double x1, double x2, double sign) {
    if (std::isnan(x1) || std::isnan(x2)) return;
    r[n] = std::fabs(x1 - x2);
    s[n] = sign;
    ++n;
  }
  double signal_below(double z) const {  // sum s / sqrt(r^2 + 4 z^2)
    double sum = 0;
    for (int k = 0; k < n; ++k) sum += s[k] / std::sqrt(r[k] * r[k] + 4 * z * z);
    return sum;
  }
};

}  // namespace

double median_depth(double x_a, double x_b, double x_m, double x_n) {
  Pairs p;
  p.add(x_a, x_m, 1);
  p.add(x_a, x_n, -1);
  p.add(x_b, x_m, -1);
  p.add(x_b, x_n, 1);
  double longest = 0;
  for (int k = 0; k < p.n; ++k) {
    if (p.r[k] == 0) return std::nan("");
    longest = std::fmax(longest, p.r[k]);
  }
  double total = p.signal_below(0);
  if (p.n == 0 || !(std::fabs(total) > 0) || !std::isfinite(total)) return std::nan("");
  double half = 0.5 * total;
  // share(z) - 1/2 changes sign between 0 and a depth of many spreads
  double lo = 0, hi = 100 * longest;
  if ((p.signal_below(hi) - half) * (total - half) > 0) return std::nan("");
  for (int it = 0; it < 200 && hi - lo > 1e-12 * longest; ++it) {
    double mid = 0.5 * (lo + hi);
    if ((p.signal_below(mid) - half) * (total - half) > 0) lo = mid;
    else hi = mid;
  }
  return 0.5 * (lo + hi);
}
