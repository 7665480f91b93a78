// Wavenumbers and weights of the inverse cosine transform along strike.
//
// The potential of a point source is (1/pi) * integral over k in [0, inf)
// of the wavenumber-domain potential. The integral is split at
// k0 = 1/(2 r), r the shortest current-to-potential electrode distance:
//   head [0, k0]   Gauss-Legendre in x with k = k0 x^2 (removes the
//                  logarithmic singularity of K0 at k = 0),
//   tail [k0, inf) 4-point Gauss-Laguerre with k = k0 (1 + z).
// The number of head points grows with log10(max/min spacing), 2..16.
// Weights include the 1/pi, so a transfer resistance is a plain weighted
// sum of the wavenumber-domain results. Wavenumbers are in 1/m (reciprocal
// node-coordinate units); arrays are 1-based.
#include <cmath>
#include <cstdio>
#include <unistd.h>

#include "data/dataset.h"
#include "forward/forward.h"
#include "mesh/mesh.h"

void electrode_spacing(const Mesh& mesh, const ElectrodeTable& electrodes, const Dataset& dataset,
                       double& min_spacing, double& max_spacing) {
  // Squared distances; zero distances (a potential electrode on a current
  // electrode's node) carry no length scale and are left out.
  double min_sq = 1e11;
  double max_sq = -1e11;
  bool any_positive = false;
  for (int m = 1; m <= dataset.num_meas; ++m) {
    const int cur[2] = {electrodes.elec_node[dataset.c_plus[m]],
                        electrodes.elec_node[dataset.c_minus[m]]};
    const int pot[2] = {electrodes.elec_node[dataset.p_plus[m]],
                        electrodes.elec_node[dataset.p_minus[m]]};
    for (int a = 0; a < 2; ++a) {
      for (int b = 0; b < 2; ++b) {
        double dx = mesh.x[cur[a]] - mesh.x[pot[b]];
        double dy = mesh.y[cur[a]] - mesh.y[pot[b]];
        double d2 = dx * dx + dy * dy;
        if (!(d2 > 0.0)) continue;
        any_positive = true;
        if (d2 > max_sq) max_sq = d2;
        if (d2 < min_sq) min_sq = d2;
      }
    }
  }
  if (!any_positive) {
    min_spacing = 0.0;
    max_spacing = 0.0;
    return;
  }
  min_spacing = std::sqrt(min_sq);
  max_spacing = std::sqrt(max_sq);
}

void select_wavenumbers(Wavenumbers& wavenumbers, int max_count, double min_spacing,
                        double max_spacing) {
  const double pi = 3.141592654;
  // Callers guarantee a positive shortest spacing; a longer one below it
  // is treated as equal (ratio 1).
  if (!(min_spacing > 0.0) || !std::isfinite(min_spacing)) return;
  if (!(max_spacing >= min_spacing)) max_spacing = min_spacing;

  double q = std::log10(max_spacing / min_spacing);
  // Single-precision rounding, then truncation. A ratio beyond any count
  // (spacings overflowing to Inf with coordinates near 1e300) takes the
  // largest count without converting a value no int or float can hold.
  const double six_q = 6.0 * q;
  int n = six_q < (double)max_count ? (int)(float)six_q : max_count;
  if (n < 2) n = 2;
  if (n > max_count - 4) n = max_count - 4;
  wavenumbers.num_legendre = n;
  wavenumbers.num_wavenumbers = n + 4;

  double x[max_wavenumbers + 1], w[max_wavenumbers + 1];
  const double r = min_spacing;
  const double k0 = 1.0 / (2.0 * r);
  gauss_legendre(0.0, 1.0, n, x, w);
  for (int i = 1; i <= n; ++i) {
    wavenumbers.wavenumber[i] = k0 * x[i] * x[i];         // k = x^2 / (2r)
    wavenumbers.wavenumber_weight[i] = w[i] * x[i] / (r * pi);  // dk = x dx / r
  }
  double z[5], wz[5];
  gaulag(4, 0.0, z, wz);
  for (int j = 1; j <= 4; ++j) {
    wavenumbers.wavenumber[n + j] = k0 * (1.0 + z[j]);
    wavenumbers.wavenumber_weight[n + j] = wz[j] * std::exp(z[j]) * k0 / pi;
  }
}

void gauss_legendre(double a, double b, int n, double* abscissa, double* weight) {
  const double pi = 3.141592653589793;
  const double xm = 0.5 * (a + b);
  const double xl = 0.5 * (b - a);
  for (int i = 1; i <= (n + 1) / 2; ++i) {
    double z = std::cos(pi * (i - 0.25) / (n + 0.5));
    double pp = 0.0;
    for (;;) {
      double p1 = 1.0, p2 = 0.0;  // P_j, P_{j-1}
      for (int j = 1; j <= n; ++j) {
        double p3 = p2;
        p2 = p1;
        p1 = ((2.0 * j - 1.0) * z * p2 - (j - 1.0) * p3) / j;
      }
      pp = n * (z * p1 - p2) / (z * z - 1.0);
      double z1 = z;
      z = z1 - p1 / pp;
      if (std::fabs(z - z1) <= 3e-14) break;
    }
    abscissa[i] = xm - xl * z;
    abscissa[n + 1 - i] = xm + xl * z;
    weight[i] = 2.0 * xl / ((1.0 - z * z) * pp * pp);
    weight[n + 1 - i] = weight[i];
  }
}

// Non-convergence is reported on the console. An interactive user is asked
// to press Enter; a batch run (standard input not a terminal, or at its
// end) goes on at once with the last iterate.
static void report_gaulag_failure() {
  std::fputs("too many iterations in gaulag\n", stdout);
  std::fflush(stdout);
  if (!isatty(fileno(stdin))) return;
  int c;
  while ((c = std::getchar()) != EOF && c != '\n') {
  }
}

void gaulag(int n, double alpha, double* abscissa, double* weight) {
  const int max_steps = 10;
  double z = 0.0;
  for (int i = 1; i <= n; ++i) {
    if (i == 1) {
      z = (1.0 + alpha) * (3.0 + 0.92 * alpha) / (1.0 + 2.4 * n + 1.8 * alpha);
    } else if (i == 2) {
      z += (15.0 + 6.25 * alpha) / (1.0 + 0.9 * alpha + 2.5 * n);
    } else {
      double a = i - 2;
      z += ((1.0 + 2.55 * a) / (1.9 * a) + 1.26 * a * alpha / (1.0 + 3.5 * a)) *
           (z - abscissa[i - 2]) / (1.0 + 0.3 * alpha);
    }
    double pp = 0.0, p2 = 0.0;
    bool converged = false;
    for (int step = 1; step <= max_steps; ++step) {
      double p1 = 1.0;  // L_j
      p2 = 0.0;         // L_{j-1}
      for (int j = 1; j <= n; ++j) {
        double p3 = p2;
        p2 = p1;
        p1 = ((2.0 * j - 1.0 + alpha - z) * p2 - (j - 1.0 + alpha) * p3) / j;
      }
      pp = (n * p1 - (n + alpha) * p2) / z;
      double z1 = z;
      z = z1 - p1 / pp;
      if (std::fabs(z - z1) <= 3e-14) {
        converged = true;
        break;
      }
    }
    if (!converged) report_gaulag_failure();
    abscissa[i] = z;
    weight[i] = -std::exp(log_gamma(alpha + n) - log_gamma((double)n)) / (pp * n * p2);
  }
}

double log_gamma(double x) {
  static const double c[6] = {76.18009172947146,     -86.50532032941678,
                              24.01409824083091,     -1.231739572450155,
                              0.001208650973866179, -5.395239384953e-06};
  double ser = 1.000000000190015;
  for (int j = 0; j < 6; ++j) ser += c[j] / (x + (j + 1));
  double tmp = x + 5.5;
  return (x + 0.5) * std::log(tmp) - tmp + std::log(2.5066282746310007 * ser / x);
}
