// Number layouts: a table of (value, width, decimals, expected text) per
// layout, overflow and the corner cases users meet included.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "common/number_format.h"

namespace {

// A width of 0 asks for free width: the row {12, 0} expects "12" with no padding and no asterisks.
struct IntCase {
  long long v;
  int w;
  const char* expected;
};

// Shared by the fixed and the exponent table: w is the whole field width, sign and point included,
// and d the digits after the point.
struct RealCase {
  double v;
  int w, d;
  const char* expected;
  const char* label;
};

const double nan_value = std::numeric_limits<double>::quiet_NaN();
const double inf_value = std::numeric_limits<double>::infinity();

// Values are right-aligned and the sign takes a column: -1000 needs five, so a width of 4 gives
// four asterisks rather than a shortened number.
TEST(NumberFormat, IntegerLayout) {
  const IntCase cases[] = {
      {42, 5, "   42"},      {-7, 3, " -7"},   {0, 1, "0"},
      {123456, 5, "*****"},  {-1000, 4, "****"}, {80000, 10, "     80000"},
      {2147483647, 10, "2147483647"}, {12, 0, "12"},  // free width
  };
  for (const auto& c : cases) {
    char out[64];
    format_int(out, c.v, c.w);
    EXPECT_EQ(std::string(out), c.expected) << "value " << c.v << " width " << c.w;
  }
}

TEST(NumberFormat, FixedLayout) {
  const RealCase cases[] = {
      {3.14159, 8, 3, "   3.142", "plain rounding"},
      {-3.14159, 8, 3, "  -3.142", "negative"},
      {0.5, 6, 2, "  0.50", "leading zero when it fits"},
      {0.5, 3, 2, ".50", "leading zero dropped when short"},
      {-0.5, 4, 2, "-.50", "negative leading zero dropped when short"},
      {-0.5, 5, 2, "-0.50", "negative leading zero kept"},
      {-0.0, 12, 3, "       0.000", "negative zero has no sign"},
      {-0.0001, 12, 3, "       0.000", "rounds to zero: no sign"},
      {12.3, 15, 0, "            12.", "no decimals: integral part and point"},
      {0.3, 15, 0, "             0.", "no decimals below one"},
      {0.0, 6, 1, "   0.0", "zero"},
      {99.96, 6, 1, " 100.0", "rounding carries into a new digit"},
      {999999999.9, 15, 5, "999999999.90000", "exactly fills the field"},
      {1.0e9, 15, 5, "***************", "too wide: asterisks"},
      {1.0e6, 10, 3, "**********", "alpha of a million in 10/3"},
      {100.0, 20, 5, "           100.00000", "VTK resistivity"},
      {-2.5, 12, 3, "      -2.500", "electrode at depth 2.5"},
      {1.0e300, 12, 3, "************", "huge value"},
      {nan_value, 8, 3, "     NaN", "NaN is never a number"},
      {inf_value, 8, 3, "     Inf", "infinity"},
      {-inf_value, 8, 3, "    -Inf", "minus infinity"},
      {nan_value, 2, 0, "**", "NaN too wide"},
  };
  for (const auto& c : cases) {
    char out[64];
    format_fixed(out, c.v, c.w, c.d);
    EXPECT_EQ(std::string(out), c.expected) << c.label;
  }
}

// The mantissa lies between 0.1 and 1, so the exponent is one higher than in usual scientific
// notation: 123.45 is 0.12345E+03. Rounding can push the mantissa up to 1, and 0.999999 then has
// to become 0.10000E+01. A three-digit exponent costs one more column: 0.15000E+101 takes 12, fits
// 11 without its leading zero and gives asterisks in 10.
TEST(NumberFormat, ExponentLayout) {
  const RealCase cases[] = {
      {123.45, 12, 5, " 0.12345E+03", "the example of the layout"},
      {123.45, 15, 5, "    0.12345E+03", "wider field"},
      {-123.45, 12, 5, "-0.12345E+03", "negative fills 12"},
      {0.999999, 12, 5, " 0.10000E+01", "rounding carries into the exponent"},
      {9.999996e-3, 12, 5, " 0.10000E-01", "carry with a negative exponent"},
      {0.0, 12, 5, " 0.00000E+00", "zero"},
      {-0.0, 12, 5, " 0.00000E+00", "negative zero has no sign"},
      {1.0e-5, 12, 5, " 0.10000E-04", "small value"},
      {1.0, 10, 3, " 0.100E+01", "three significant digits"},
      {0.00123456, 10, 3, " 0.123E-02", "negative exponent"},
      {1.23456789, 20, 10, "    0.1234567890E+01", "ten digits"},
      {1.5e100, 15, 5, "   0.15000E+101", "three-digit exponent"},
      {2.5e-120, 15, 5, "   0.25000E-119", "three-digit negative exponent"},
      {1.5e100, 11, 5, ".15000E+101", "three-digit exponent drops the leading zero"},
      {1.5e100, 10, 5, "**********", "three-digit exponent too wide"},
      {-1.5e100, 12, 5, "-.15000E+101", "leading zero dropped when short"},
      {5e-324, 15, 5, "   0.49407E-323", "smallest denormal"},
      {nan_value, 12, 5, "         NaN", "NaN"},
      {-inf_value, 12, 5, "        -Inf", "minus infinity"},
  };
  for (const auto& c : cases) {
    char out[64];
    format_exp(out, c.v, c.w, c.d);
    EXPECT_EQ(std::string(out), c.expected) << c.label;
  }
}

// The conversions every layout starts from must give printf's digits for
// every value a result file can hold: random bit patterns (every exponent,
// subnormals included), values just around half-way cases of the decimals
// the files use, exact binary half-way cases, the edges of every decade,
// and integers near the long long range. Precisions up to 17 take the
// exact integer conversion, 20 the general one.
TEST(NumberFormat, ConversionsGivePrintfDigitsForAnyValue) {
  std::mt19937_64 rng(27);
  char fast[400], plain[400];
  int checked = 0;
  auto check = [&](double v) {
    if (!std::isfinite(v)) return;
    for (int d : {0, 1, 3, 4, 5, 10, 16, 17, 20}) {
      if (std::fabs(v) < 1e60) {  // fixed layouts of larger values are asterisks anyway
        const int n = print_fixed(fast, sizeof fast, v, d);
        std::snprintf(plain, sizeof plain, "%.*f", d, v);
        ASSERT_STREQ(fast, plain) << "fixed " << d << " of " << v;
        ASSERT_EQ(n, (int)std::strlen(plain));
      }
      const int n = print_scientific(fast, sizeof fast, v, d);
      std::snprintf(plain, sizeof plain, "%.*e", d, v);
      ASSERT_STREQ(fast, plain) << "exponent " << d << " of " << v;
      ASSERT_EQ(n, (int)std::strlen(plain));
    }
    ++checked;
  };
  for (int i = 0; i < 20000; ++i) {
    const uint64_t bits = rng();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    check(v);
  }
  std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
  for (int i = 0; i < 20000; ++i) check(mantissa(rng) * std::pow(10.0, (int)(rng() % 24) - 12));
  for (int i = 0; i < 2000; ++i) {  // x.xxxx5 and its neighbours
    const double half = ((double)(rng() % 2000000) + 0.5) * 1e-5;
    check(half);
    check(std::nextafter(half, 0.0));
    check(std::nextafter(half, 1e9));
  }
  // Values whose binary digits end exactly half-way between two printed
  // ones (k / 2^j printed with fewer decimals than its j: ties go to the
  // even digit), the powers of ten and their neighbours on either side
  // (where the decimal exponent changes), integers at and above 2^53, and
  // values above the significant digits' range (1.23456789e12 with 5).
  for (int i = 0; i < 4000; ++i) {
    const int j = 1 + (int)(rng() % 20);
    const double tie = (double)(rng() % (1ULL << 30)) / (double)(1ULL << j);
    check(tie);
    check(-tie);
  }
  for (int e = -30; e <= 30; ++e) {
    const double p = std::pow(10.0, e);
    check(p);
    check(std::nextafter(p, 0.0));
    check(std::nextafter(p, 1e300));
    check(9.99995 * p);
    check(-9.999949999 * p);
  }
  for (int b = 50; b <= 70; ++b) {
    const double big = std::ldexp(1.0, b);
    check(big);
    check(big + std::ldexp(1.0, b - 52) * (double)(rng() % 1000));
  }
  for (int i = 0; i < 2000; ++i) check(std::ldexp((double)(rng() >> 11), (int)(rng() % 200) - 100));
  EXPECT_GT(checked, 40000);
  char out[64];
  for (long long v : {std::numeric_limits<long long>::min(), std::numeric_limits<long long>::max(), -1LL}) {
    format_int(out, v, 0);
    EXPECT_EQ(std::string(out), std::to_string(v));
  }
}

TEST(NumberFormat, TextBuilderJoinsPiecesAndStopsAtItsCapacity) {
  Text t;
  text_clear(t);
  text_add(t, " Measurements read: ");
  text_int(t, 10, 5);
  text_add(t, "     Measurements rejected: ");
  text_int(t, 2, 5);
  EXPECT_EQ(std::string(t.s), " Measurements read:    10     Measurements rejected:     2");
  // Clearing lets the same Text be used again; the next expectation would otherwise still begin
  // with the measurement counts.
  text_clear(t);
  text_fixed(t, 1.5, 6, 2);
  text_exp(t, 123.45, 12, 5);
  EXPECT_EQ(std::string(t.s), "  1.50 0.12345E+03");
  text_clear(t);
  // Two pieces of 600 make 1200 characters, which must reach the capacity of Text for the cut to
  // be seen. If Text grows beyond that, lengthen the piece.
  std::string long_piece(600, 'x');
  text_add(t, long_piece.c_str());
  text_add(t, long_piece.c_str());
  EXPECT_EQ(t.n, (int)sizeof t.s - 1);
  // The length found by searching for the terminator must agree with t.n, which shows that the
  // last byte was kept for the terminating zero.
  EXPECT_EQ(std::string(t.s).size(), sizeof t.s - 1);
}

}  // namespace
