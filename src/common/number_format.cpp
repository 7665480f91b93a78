// Number layouts (see number_format.h). All layouts go through correctly
// rounded conversions (std::to_chars with a precision, which is defined to
// give printf's %.*f and %.*e digits) and are then fitted into their
// fields. A model table and its VTK file hold some half a million numbers
// near the mesh capacity: printf's conversion and the stream lock taken per
// call cost about ten times more than the digits themselves, so the
// conversions avoid printf and the writers use the unlocked stream calls
// (every file is written by one thread).
#include "common/number_format.h"

#include <charconv>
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

// Drops the minus sign of a number whose printed digits are all zero.
static void drop_sign_of_zero(char* s) {
  if (s[0] != '-') return;
  for (const char* p = s + 1; *p && *p != 'E'; ++p)
    if (*p >= '1' && *p <= '9') return;
  std::memmove(s, s + 1, std::strlen(s));
}

int print_fixed(char* s, size_t size, double v, int d) {
  const std::to_chars_result r = std::to_chars(s, s + size - 1, v, std::chars_format::fixed, d);
  if (r.ec != std::errc()) return std::snprintf(s, size, "%.*f", d, v);
  *r.ptr = '\0';
  return (int)(r.ptr - s);
}

int print_scientific(char* s, size_t size, double v, int digits_after_point) {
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
  print_fixed(s, sizeof s, v, d);
  if (d == 0) std::strcat(s, ".");
  drop_sign_of_zero(s);
  int n = (int)std::strlen(s);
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
    char e[64];
    print_scientific(e, sizeof e, std::fabs(v), d - 1);
    char digits[40];
    int nd = 0;
    const char* p = e;
    for (; *p && *p != 'e'; ++p)
      if (*p >= '0' && *p <= '9') digits[nd++] = *p;
    int exponent = std::atoi(p + 1) + 1;  // 0.d... form: one more than d.ddd's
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
