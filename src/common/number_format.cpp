// Number layouts (see number_format.h). All layouts go through correctly
// rounded conversions, the digits of printf's %.*f and %.*e, and are then
// fitted into their fields. A model table and its VTK file hold some half a
// million numbers near the mesh capacity, so the conversions avoid printf
// (and its stream lock), and the values the files hold (coordinates,
// resistivities and their logarithms, a few to some 17 digits) are
// converted in exact integer arithmetic: a double is m * 2^q with an
// integer m < 2^53, so its value times a power of ten is a ratio of
// integers that fits in 128 bits, and the digits are that ratio rounded
// half to even, as printf rounds in the default rounding mode. Values
// outside that range go to std::to_chars with a precision, which is
// defined to give printf's digits; the test of the conversions checks both
// against printf itself. The writers use the unlocked stream calls (every
// file is written by one thread).
#include "common/number_format.h"

#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Right-aligns `s` (length n) in w columns, or fills with asterisks.
static void fit_field(char* out, const char* s, int n, int w) {
  if (n > w) {
    std::memset(out, '*', (size_t)w);
  } else {
    std::memset(out, ' ', (size_t)(w - n));
    std::memcpy(out + (w - n), s, (size_t)n);
  }
  out[w] = '\0';
}

// NaN and infinities are never written as numbers.
static bool fit_special(char* out, double v, int w) {
  if (std::isnan(v)) {
    fit_field(out, "NaN", 3, w);
    return true;
  }
  if (std::isinf(v)) {
    if (v > 0) fit_field(out, "Inf", 3, w);
    else fit_field(out, "-Inf", 4, w);
    return true;
  }
  return false;
}

// Drops the minus sign of a number (n characters) whose printed digits
// are all zero; returns the new length.
static int drop_sign_of_zero(char* s, int n) {
  if (s[0] != '-') return n;
  for (const char* p = s + 1; *p && *p != 'E'; ++p)
    if (*p >= '1' && *p <= '9') return n;
  std::memmove(s, s + 1, (size_t)n);
  return n - 1;
}

namespace {
using u128 = unsigned __int128;

const uint64_t pow10_64[20] = {1ULL,
                               10ULL,
                               100ULL,
                               1000ULL,
                               10000ULL,
                               100000ULL,
                               1000000ULL,
                               10000000ULL,
                               100000000ULL,
                               1000000000ULL,
                               10000000000ULL,
                               100000000000ULL,
                               1000000000000ULL,
                               10000000000000ULL,
                               100000000000000ULL,
                               1000000000000000ULL,
                               10000000000000000ULL,
                               100000000000000000ULL,
                               1000000000000000000ULL,
                               10000000000000000000ULL};

// 10^t for t = 0..38 (10^38 < 2^127).
u128 pow10_128(int t) {
  return t < 20 ? (u128)pow10_64[t] : (u128)pow10_64[19] * (u128)pow10_64[t - 19];
}

// A finite nonzero |v| as m * 2^q, m an integer below 2^53.
void split_double(double v, uint64_t& m, int& q) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  const int biased = (int)((bits >> 52) & 0x7ff);
  m = bits & ((1ULL << 52) - 1);
  if (biased == 0) {
    q = -1074;  // subnormal
  } else {
    m |= 1ULL << 52;
    q = biased - 1075;
  }
}

// Bits of x (0 for 0).
int bit_length(u128 x) {
  const uint64_t hi = (uint64_t)(x >> 64), lo = (uint64_t)x;
  if (hi != 0) return 128 - __builtin_clzll(hi);
  return lo != 0 ? 64 - __builtin_clzll(lo) : 0;
}

// m * 2^q * 10^t as the ratio num / den of integers below 2^127: rounded
// half to even into r, the integer part into trunc_r. False when a part
// would not fit, or the result not in 64 bits.
bool scaled_round(uint64_t m, int q, int t, uint64_t& r, uint64_t& trunc_r) {
  if (t > 22 || t < -38) return false;  // m * 10^t and 10^-t stay below 2^127
  u128 num = m, den = 1;
  if (t >= 0) num *= pow10_128(t);
  else den = pow10_128(-t);
  u128 quotient, rest;
  bool above_half, at_half;
  if (q >= 0) {
    if (bit_length(num) + q > 127) return false;
    num <<= q;
  } else if (den != 1) {
    if (bit_length(den) - q > 127) return false;
    den <<= -q;
  }
  if (q < 0 && den == 1) {
    // A power of two below: the shift gives quotient and remainder.
    const int shift = -q;
    if (shift >= 128) {  // num < 2^127 <= half of 2^shift
      r = trunc_r = 0;
      return true;
    }
    quotient = num >> shift;
    rest = num - (quotient << shift);
    const u128 half = (u128)1 << (shift - 1);
    above_half = rest > half;
    at_half = rest == half;
  } else {
    quotient = num / den;
    rest = num - quotient * den;
    const u128 twice = rest << 1;  // rest < den < 2^127
    above_half = twice > den;
    at_half = twice == den;
  }
  if (quotient >> 64) return false;
  uint64_t k = (uint64_t)quotient;
  trunc_r = k;
  if (above_half || (at_half && (k & 1))) {
    if (k == ~0ULL) return false;
    ++k;
  }
  r = k;
  return true;
}

// Writes the decimal digits of k, at least min_digits of them (leading
// zeros), at p; returns the count.
int put_digits(char* p, uint64_t k, int min_digits) {
  static const char pairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  int n = 1;
  while (n < 20 && k >= pow10_64[n]) ++n;
  if (n < min_digits) n = min_digits;
  char* q = p + n;
  while (k >= 100) {
    const unsigned pair = (unsigned)(k % 100) * 2;
    k /= 100;
    *--q = pairs[pair + 1];
    *--q = pairs[pair];
  }
  if (k >= 10) {
    *--q = pairs[2 * k + 1];
    *--q = pairs[2 * k];
  } else {
    *--q = (char)('0' + k);
  }
  while (q > p) *--q = '0';
  return n;
}

// "%.*f" of a finite v with d <= 17 decimals, when |v| * 10^d rounds below
// 2^64; false otherwise (then nothing is written).
bool exact_fixed(char* s, size_t size, double v, int d, int& length) {
  if (d < 0 || d > 17 || size < 44) return false;
  const bool negative = std::signbit(v);
  uint64_t r = 0, trunc_r = 0;
  if (v != 0.0) {
    uint64_t m;
    int q;
    split_double(v, m, q);
    if (!scaled_round(m, q, d, r, trunc_r)) return false;
  }
  char* p = s;
  if (negative) *p++ = '-';
  const uint64_t unit = pow10_64[d];
  p += put_digits(p, r / unit, 1);
  if (d > 0) {
    *p++ = '.';
    p += put_digits(p, r % unit, d);
  }
  *p = '\0';
  length = (int)(p - s);
  return true;
}

// The significant digits of "%.*e" of a finite v > 0: digits (exactly
// `precision` + 1 of them) and the decimal exponent of d.ddd form; false
// when the value lies outside the exact range.
bool exact_scientific(double v, int precision, uint64_t& digits, int& exponent) {
  const int sig = precision + 1;
  if (sig < 1 || sig > 17) return false;
  uint64_t m;
  int q;
  split_double(v, m, q);
  // floor(log10(v)) to within one, from the binary exponent.
  const int binary_exponent = q + 63 - __builtin_clzll(m);
  int k = (int)std::floor(binary_exponent * 0.30102999566398120);
  for (int attempt = 0; attempt < 3; ++attempt) {
    uint64_t r, trunc_r;
    if (!scaled_round(m, q, sig - 1 - k, r, trunc_r)) return false;
    if (trunc_r >= pow10_64[sig]) {
      ++k;
      continue;
    }
    if (trunc_r < pow10_64[sig - 1]) {
      --k;
      continue;
    }
    if (r == pow10_64[sig]) {  // 9.99..5 rounds up to the next decade
      r = pow10_64[sig - 1];
      ++k;
    }
    digits = r;
    exponent = k;
    return true;
  }
  return false;
}

// "%.*e" text from the digits and the exponent.
int put_scientific(char* s, bool negative, uint64_t digits, int exponent, int precision) {
  char* p = s;
  if (negative) *p++ = '-';
  char d[24];
  put_digits(d, digits, precision + 1);
  *p++ = d[0];
  if (precision > 0) {
    *p++ = '.';
    std::memcpy(p, d + 1, (size_t)precision);
    p += precision;
  }
  *p++ = 'e';
  *p++ = exponent < 0 ? '-' : '+';
  const int magnitude = exponent < 0 ? -exponent : exponent;
  p += put_digits(p, (uint64_t)magnitude, 2);
  *p = '\0';
  return (int)(p - s);
}
}  // namespace

int print_fixed(char* s, size_t size, double v, int d) {
  int length;
  if (std::isfinite(v) && exact_fixed(s, size, v, d, length)) return length;
  const std::to_chars_result r = std::to_chars(s, s + size - 1, v, std::chars_format::fixed, d);
  if (r.ec != std::errc()) return std::snprintf(s, size, "%.*f", d, v);
  *r.ptr = '\0';
  return (int)(r.ptr - s);
}

int print_scientific(char* s, size_t size, double v, int digits_after_point) {
  uint64_t digits;
  int exponent;
  if (size >= 32 && std::isfinite(v) && v != 0.0 &&
      exact_scientific(std::fabs(v), digits_after_point, digits, exponent))
    return put_scientific(s, std::signbit(v), digits, exponent, digits_after_point);
  const std::to_chars_result r =
      std::to_chars(s, s + size - 1, v, std::chars_format::scientific, digits_after_point);
  if (r.ec != std::errc()) return std::snprintf(s, size, "%.*e", digits_after_point, v);
  *r.ptr = '\0';
  return (int)(r.ptr - s);
}

void format_int(char* out, long long v, int w) {
  char s[32];
  const std::to_chars_result r = std::to_chars(s, s + sizeof s - 1, v);
  const int n = (int)(r.ptr - s);
  *r.ptr = '\0';
  if (w <= 0) {  // free width: as many columns as the digits need
    std::memcpy(out, s, (size_t)n + 1);
    return;
  }
  fit_field(out, s, n, w);
}

void format_fixed(char* out, double v, int w, int d) {
  if (fit_special(out, v, w)) return;
  char s[400];
  int n = print_fixed(s, sizeof s - 1, v, d);
  if (d == 0) {
    s[n++] = '.';
    s[n] = '\0';
  }
  n = drop_sign_of_zero(s, n);
  if (n > w) {
    // Below 1 in magnitude the leading zero goes when the width is short.
    if (s[0] == '0' && s[1] == '.') {
      std::memmove(s, s + 1, (size_t)n);
      --n;
    } else if (s[0] == '-' && s[1] == '0' && s[2] == '.') {
      std::memmove(s + 1, s + 2, (size_t)n - 1);
      --n;
    }
  }
  fit_field(out, s, n, w);
}

void format_exp(char* out, double v, int w, int d) {
  if (fit_special(out, v, w)) return;
  if (d < 1) d = 1;
  char s[64];
  int n = 0;
  if (v == 0.0) {
    s[n++] = '0';
    s[n++] = '.';
    for (int i = 0; i < d; ++i) s[n++] = '0';
    std::memcpy(s + n, "E+00", 5);
    n += 4;
  } else {
    // d significant digits, correctly rounded: 0.999999 -> 1.0000e+00 -> 0.10000E+01
    char digits[40];
    int nd = 0, exponent = 0;
    uint64_t exact_digits;
    if (exact_scientific(std::fabs(v), d - 1, exact_digits, exponent)) {
      nd = put_digits(digits, exact_digits, d);
    } else {
      char e[64];
      print_scientific(e, sizeof e, std::fabs(v), d - 1);
      const char* p = e;
      for (; *p && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9') digits[nd++] = *p;
      exponent = std::atoi(p + 1);
    }
    exponent += 1;  // 0.d... form: one more than d.ddd's
    if (v < 0) s[n++] = '-';
    s[n++] = '0';
    s[n++] = '.';
    std::memcpy(s + n, digits, (size_t)nd);
    n += nd;
    // "E", the sign and at least two digits (three for |exponent| >= 100).
    const int magnitude = exponent < 0 ? -exponent : exponent;
    s[n++] = 'E';
    s[n++] = exponent < 0 ? '-' : '+';
    if (magnitude >= 100) s[n++] = (char)('0' + magnitude / 100);
    s[n++] = (char)('0' + magnitude / 10 % 10);
    s[n++] = (char)('0' + magnitude % 10);
  }
  s[n] = '\0';
  if (n > w && s[0] == '-' && s[1] == '0') {
    std::memmove(s + 1, s + 2, (size_t)n - 1);
    --n;
  } else if (n > w && s[0] == '0') {
    std::memmove(s, s + 1, (size_t)n);
    --n;
  }
  fit_field(out, s, n, w);
}

void put_int(FILE* f, long long v, int w) {
  char s[64];
  format_int(s, v, w > 60 ? 60 : w);
  ::fputs_unlocked(s, f);
}

void put_fixed(FILE* f, double v, int w, int d) {
  char s[128];
  format_fixed(s, v, w > 120 ? 120 : w, d);
  ::fputs_unlocked(s, f);
}

int format_separated_fixed(char* out, double v, int w, int d) {
  if (w > 120) w = 120;
  format_fixed(out, v, w, d);
  if (out[0] == ' ' || !std::isfinite(v)) return w;
  // The field is full (or asterisks): a blank, then every digit that
  // matters. 0.d...E+eee with 17 digits takes at most 25 columns.
  char s[32];
  format_exp(s, v, 25, 17);
  const char* p = s;
  while (*p == ' ') ++p;
  out[0] = ' ';
  const int n = (int)std::strlen(p);
  std::memcpy(out + 1, p, (size_t)n + 1);
  return n + 1;
}

void put_separated_fixed(FILE* f, double v, int w, int d) {
  char s[128];
  format_separated_fixed(s, v, w, d);
  ::fputs_unlocked(s, f);
}

void put_exp(FILE* f, double v, int w, int d) {
  char s[128];
  format_exp(s, v, w > 120 ? 120 : w, d);
  ::fputs_unlocked(s, f);
}

Text& text_clear(Text& t) {
  t.n = 0;
  t.s[0] = '\0';
  return t;
}

Text& text_add(Text& t, const char* piece) {
  size_t room = sizeof t.s - 1 - (size_t)t.n;
  size_t len = std::strlen(piece);
  if (len > room) len = room;
  std::memcpy(t.s + t.n, piece, len);
  t.n += (int)len;
  t.s[t.n] = '\0';
  return t;
}

Text& text_int(Text& t, long long v, int w) {
  char s[64];
  format_int(s, v, w > 60 ? 60 : w);
  return text_add(t, s);
}

Text& text_fixed(Text& t, double v, int w, int d) {
  char s[128];
  format_fixed(s, v, w > 120 ? 120 : w, d);
  return text_add(t, s);
}

Text& text_exp(Text& t, double v, int w, int d) {
  char s[128];
  format_exp(s, v, w > 120 ? 120 : w, d);
  return text_add(t, s);
}
