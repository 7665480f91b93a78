// Number layouts of every output file and message.
//
//   integer w        right-aligned in w columns
//   fixed w/d        right-aligned, d decimals; "0" before the point when the
//                    magnitude is below 1 and the width allows, else dropped;
//                    d = 0 gives the integral part followed by a point ("12.")
//   exponent w/d     right-aligned: sign if negative, "0.", d significant
//                    digits, "E", exponent sign and two digits (three when
//                    the exponent needs them), e.g. 123.45 -> 0.12345E+03
//
// A value too wide for its field is written as asterisks filling the field.
// A value that prints as zero is written without a minus sign (-0.0 and
// -0.0001 in fixed 12/3 are both "0.000"). NaN and infinities are written
// as "NaN", "Inf" and "-Inf", right-aligned (asterisks if even that does not
// fit), never as a number.
#pragma once
#include <cstddef>
#include <cstdio>

// The correctly rounded conversions every layout starts from: the digits
// of printf's "%.*f" (d decimals) and "%.*e" (digits_after_point), written
// with a NUL into s (size bytes); they return the length.
int print_fixed(char* s, size_t size, double v, int d);
int print_scientific(char* s, size_t size, double v, int digits_after_point);

// Each writes exactly w characters plus a NUL into out (out holds w + 1).
void format_int(char* out, long long v, int w);
void format_fixed(char* out, double v, int w, int d);
void format_exp(char* out, double v, int w, int d);

// The same layouts written straight to a file.
void put_int(FILE* f, long long v, int w);
void put_fixed(FILE* f, double v, int w, int d);
void put_exp(FILE* f, double v, int w, int d);
// Fixed w/d where the value leaves at least one blank in front of it;
// otherwise (a value too wide for the field) a blank and the value in
// exponent form with 17 significant digits. Readers that split on blanks
// (VTK's) then always see each value whole and apart from the one before.
void put_separated_fixed(FILE* f, double v, int w, int d);
// The same into out (at least max(w, 26) + 1 bytes); returns the
// characters written (w, or up to 26 for the exponent form).
int format_separated_fixed(char* out, double v, int w, int d);

// A message line built piece by piece in fixed storage (no allocation).
struct Text {
  char s[1024];
  int n;
};
Text& text_clear(Text& t);
Text& text_add(Text& t, const char* piece);
Text& text_int(Text& t, long long v, int w);
Text& text_fixed(Text& t, double v, int w, int d);
Text& text_exp(Text& t, double v, int w, int d);
