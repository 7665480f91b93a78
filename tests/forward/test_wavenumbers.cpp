// Quadrature rules, the wavenumber choice, the electrode spacings and the
// Bessel functions, against reference values and the transform identity
// (1/pi) int_0^inf K0(k r) dk = 1/(2 r).
#include <gtest/gtest.h>

#include <cmath>

#include "data/dataset.h"
#include "forward/forward.h"
#include "grid_model.h"

namespace {

// Nodes and weights come back in slots 1 to n, so a rule of up to 16 points needs arrays of 17 and
// slot 0 is not read. The weights include the interval length: they sum to 2 on [-1, 1] and to 1
// on [0, 1].
TEST(Quadrature, GaussLegendreNodesAndWeights) {
  double x[17], w[17];
  gauss_legendre(-1.0, 1.0, 3, x, w);
  EXPECT_NEAR(x[1], -std::sqrt(0.6), 1e-15);
  EXPECT_NEAR(x[2], 0.0, 1e-15);
  EXPECT_NEAR(x[3], std::sqrt(0.6), 1e-15);
  EXPECT_NEAR(w[1], 5.0 / 9.0, 1e-14);
  EXPECT_NEAR(w[2], 8.0 / 9.0, 1e-14);
  gauss_legendre(0.0, 1.0, 2, x, w);
  EXPECT_NEAR(x[1], 0.5 - 0.5 / std::sqrt(3.0), 1e-15);
  EXPECT_NEAR(x[2], 0.5 + 0.5 / std::sqrt(3.0), 1e-15);
  EXPECT_NEAR(w[1], 0.5, 1e-15);
  EXPECT_NEAR(w[2], 0.5, 1e-15);
}

TEST(Quadrature, GaussLegendreIsExactToDegreeTwoNMinusOne) {
  for (int n = 2; n <= 16; ++n) {
    double x[17], w[17];
    gauss_legendre(0.0, 1.0, n, x, w);
    // An n-point rule integrates x^deg over [0, 1] to 1/(deg + 1) up to degree 2n - 1. For n = 2
    // and degree 3 the nodes 0.2113 and 0.7887 give 0.5 * (0.0094 + 0.4906) = 0.25.
    for (int deg = 0; deg <= 2 * n - 1; ++deg) {
      double s = 0.0;
      for (int i = 1; i <= n; ++i) s += w[i] * std::pow(x[i], deg);
      EXPECT_NEAR(s, 1.0 / (deg + 1), 1e-13) << "n=" << n << " degree " << deg;
    }
    for (int i = 2; i <= n; ++i) EXPECT_GT(x[i], x[i - 1]);
  }
}

TEST(Quadrature, GaussLaguerreFourPoints) {
  double z[5], w[5];
  gaulag(4, 0.0, z, w);
  const double rz[4] = {0.32254768961939231, 1.7457611011583466, 4.5366202969211280,
                        9.3950709123011331};
  const double rw[4] = {0.60315410434163360, 0.35741869243779969, 0.038887908515005384,
                        0.00053929470556132745};
  for (int i = 1; i <= 4; ++i) {
    EXPECT_NEAR(z[i], rz[i - 1], 1e-13 * rz[i - 1]);
    // The tolerance is relative because the weights span three orders of magnitude; a fixed 1e-10
    // would check the last one, 5.4e-4, far less strictly than the first.
    EXPECT_NEAR(w[i], rw[i - 1], 1e-10 * rw[i - 1]);
  }
}

TEST(Quadrature, LogGammaAgainstLibrary) {
  // ln Gamma is 0 at 1 and 2, where a purely relative tolerance would shrink to nothing; the floor
  // of 1 makes it absolute there.
  for (double x : {0.5, 1.0, 2.0, 3.7, 4.0, 10.0, 55.5})
    EXPECT_NEAR(log_gamma(x), std::lgamma(x), 1e-10 * std::max(1.0, std::fabs(std::lgamma(x)))) << x;
}

TEST(Bessel, AgainstReferenceValues) {
  struct Case { double z, k0, i0; };
  const Case cases[] = {
      {0.1, 2.4270690247020164, 1.0025015629340956},  {0.5, 0.92441907122766587, 1.0634833707413236},
      {1.0, 0.42102443824070834, 1.2660658777520084}, {2.0, 0.11389387274953344, 2.2795853023360673},
      {2.5, 0.062347553200366189, 3.2898391440501231}, {3.0, 0.034739504386279249, 4.8807925858650245},
      {3.75, 0.014774250877128704, 9.1189458608445673}, {5.0, 0.0036910983340425942, 27.239871823604446},
      {10.0, 1.778006231616765e-5, 2815.7166284662544},
  };
  // Printed accuracies of the approximations: I0 1.6e-7 relative (with
  // the e^z/sqrt(z) scale 1.9e-7); K0 up to 2 is 1e-8 absolute plus the
  // I0 error carried by its -ln(z/2) I0(z) term, beyond 2 1.9e-7 relative.
  for (const Case& c : cases) {
    EXPECT_NEAR(bessel_i0(c.z), c.i0, 2e-7 * c.i0) << c.z;
    // I0 is even, so a negative argument must give the same value.
    EXPECT_NEAR(bessel_i0(-c.z), c.i0, 2e-7 * c.i0) << -c.z;
    // At z = 0.5 this is 1e-8 + 1.6e-7 * 1.386 * 1.063, about 2.5e-7; at z = 2 the logarithm
    // vanishes and only 1e-8 remains.
    double tol = c.z <= 2.0 ? 1e-8 + 1.6e-7 * std::fabs(std::log(c.z / 2.0)) * c.i0 : 2e-7 * c.k0;
    EXPECT_NEAR(bessel_k0(c.z), c.k0, tol) << c.z;
  }
}

// The expected counts fit 6 log10(hi / lo) rounded down and held between 2 and 16: ratio 9 gives
// 5.7, so 5; ratio 463 gives 15.99, so 15; ratio 1000 gives 18, capped at 16.
TEST(Wavenumbers, CountFollowsSpacingRatio) {
  struct Case { const char* label; double lo, hi; int num_legendre; };
  const Case cases[] = {
      {"equal spacings", 2.0, 2.0, 2},  {"ratio 9", 1.0, 9.0, 5},
      {"ratio 10", 1.0, 10.0, 6},       {"ratio 100", 0.5, 50.0, 12},
      {"ratio 463", 1.0, 463.0, 15},    {"ratio 1000 capped", 1.0, 1000.0, 16},
      {"longest below shortest", 3.0, 1.0, 2},
  };
  for (const Case& c : cases) {
    select_wavenumbers(wavenumbers, max_wavenumbers, c.lo, c.hi);
    EXPECT_EQ(wavenumbers.num_legendre, c.num_legendre) << c.label;
    EXPECT_EQ(wavenumbers.num_wavenumbers, c.num_legendre + 4) << c.label;
    // The rule is split at 1 / (2 lo): the Legendre points lie below it and the four remaining
    // points above. A shortest spacing of 0.5 puts the split at 1.
    const double k0 = 1.0 / (2.0 * c.lo);
    for (int i = 1; i <= wavenumbers.num_wavenumbers; ++i) {
      if (i <= c.num_legendre) {
        EXPECT_LT(wavenumbers.wavenumber[i], k0) << c.label;
      } else {
        EXPECT_GT(wavenumbers.wavenumber[i], k0) << c.label;
      }
      if (i > 1) {
        EXPECT_GT(wavenumbers.wavenumber[i], wavenumbers.wavenumber[i - 1]) << c.label << i;
      }
      EXPECT_GT(wavenumbers.wavenumber_weight[i], 0.0);
    }
  }
}

// Both calls have the ratio 26.7 and so the same number of points. Doubling all lengths halves
// wavenumbers and weights alike, which keeps the sum proportional to 1/r.
TEST(Wavenumbers, ScaleWithShortestSpacing) {
  select_wavenumbers(wavenumbers, max_wavenumbers, 1.5, 40.0);
  // The snapshot has to precede the second call, which refills the same global rule.
  Wavenumbers one = wavenumbers;
  select_wavenumbers(wavenumbers, max_wavenumbers, 3.0, 80.0);
  // A differing count ends the test here, since the loop compares the two rules point by point.
  ASSERT_EQ(wavenumbers.num_wavenumbers, one.num_wavenumbers);
  for (int i = 1; i <= one.num_wavenumbers; ++i) {
    EXPECT_NEAR(wavenumbers.wavenumber[i], 0.5 * one.wavenumber[i], 1e-15 * one.wavenumber[i]);
    EXPECT_NEAR(wavenumbers.wavenumber_weight[i], 0.5 * one.wavenumber_weight[i],
                1e-15 * one.wavenumber_weight[i]);
  }
}

// A shortest spacing of 0 has no split point 1 / (2 lo). The first call gives the global rule a
// known content that the second must leave alone.
TEST(Wavenumbers, ZeroSpacingLeavesRuleUnchanged) {
  select_wavenumbers(wavenumbers, max_wavenumbers, 1.0, 10.0);
  Wavenumbers before = wavenumbers;
  select_wavenumbers(wavenumbers, max_wavenumbers, 0.0, 10.0);
  EXPECT_EQ(wavenumbers.num_wavenumbers, before.num_wavenumbers);
  EXPECT_EQ(wavenumbers.wavenumber[1], before.wavenumber[1]);
}

// The transform of the point-source kernel: sum g_i K0(k_i r) ~ 1/(2r) for
// every distance r between the shortest and the longest spacing. This is
// the whole error budget of the wavenumber rule.
TEST(Wavenumbers, ReproducePointSourceTransform) {
  struct Case { double lo, hi, tol; };
  const Case cases[] = {{1.0, 1.0, 0.010}, {1.0, 10.0, 0.002}, {1.0, 16.0, 0.002},
                        {0.5, 60.0, 0.002}, {1.0, 1000.0, 0.0035}};
  for (const Case& c : cases) {
    select_wavenumbers(wavenumbers, max_wavenumbers, c.lo, c.hi);
    double worst = 0.0;
    // Distances grow by 10 % a step, so 1..10 is sampled at 25 values from 1 to 9.85, and equal
    // spacings get a single pass.
    for (double r = c.lo; r <= c.hi * 1.0000001; r *= 1.1) {
      double s = 0.0;
      for (int i = 1; i <= wavenumbers.num_wavenumbers; ++i)
        s += wavenumbers.wavenumber_weight[i] * bessel_k0(wavenumbers.wavenumber[i] * r);
      // Dividing by the exact 1/(2r) makes the error relative, so short and long distances count
      // equally. The factor 1/pi is already in the weights.
      worst = std::max(worst, std::fabs(s * 2.0 * r - 1.0));
    }
    EXPECT_LT(worst, c.tol) << c.lo << ".." << c.hi;
    std::printf("  spacings %g..%g: worst transform error %.4f %%\n", c.lo, c.hi, 100 * worst);
  }
}

TEST(ElectrodeSpacing, ShortestAndLongestCurrentToPotentialDistance) {
  using namespace grid_model;
  build_grid(padded_axis(0, 10, 1, 0, 1, false, false), padded_axis(0, 4, 1, 0, 1, false, false), 100);
  int a = add_electrode(0, 0), b = add_electrode(1, 0), c = add_electrode(3, 0);
  int d = add_electrode(7, 0), deep = add_electrode(3, 4);
  // Starting from -1 shows that the call itself writes the zeros when there are no readings.
  double lo = -1, hi = -1;
  electrode_spacing(mesh, electrodes, dataset, lo, hi);
  EXPECT_EQ(lo, 0.0) << "no readings";
  EXPECT_EQ(hi, 0.0);

  add_reading(a, d, b, c);  // C-P distances 1, 3, 6, 4; the C-C distance 7 is not counted
  electrode_spacing(mesh, electrodes, dataset, lo, hi);
  EXPECT_DOUBLE_EQ(lo, 1.0);
  EXPECT_DOUBLE_EQ(hi, 6.0);

  add_reading(deep, a, c, d);  // deep-to-c is 4, a-to-d 7
  electrode_spacing(mesh, electrodes, dataset, lo, hi);
  // The shortest distance still comes from the first reading: the extremes run over all readings
  // in the dataset, not just the latest.
  EXPECT_DOUBLE_EQ(lo, 1.0);
  EXPECT_DOUBLE_EQ(hi, 7.0);

  // A potential electrode on a current electrode's node does not count.
  dataset.num_meas = 0;
  // The four distances are 0, 1, 1 and 0; with the zeros skipped, both extremes are 1.
  add_reading(a, b, a, b);
  electrode_spacing(mesh, electrodes, dataset, lo, hi);
  EXPECT_DOUBLE_EQ(lo, 1.0);
  EXPECT_DOUBLE_EQ(hi, 1.0);
  dataset.num_meas = 0;
  // With every distance zero nothing is left to count, and the result is the same 0 and 0 as for
  // an empty dataset. Passed on as the shortest spacing, that 0 makes select_wavenumbers keep its
  // previous rule.
  add_reading(a, a, a, a);
  electrode_spacing(mesh, electrodes, dataset, lo, hi);
  EXPECT_EQ(lo, 0.0);
  EXPECT_EQ(hi, 0.0);
}

}  // namespace
