// Number to text for the JS-style object runtime: the shortest decimal text that
// reads back as the same double, or p significant digits correctly rounded.
//
// Digits come as a run of decimal digits d1d2...dk without sign, point or
// trailing zeros, with decpt the point's position: value = 0.d1d2...dk × 10^decpt.
// Layout (Number_FormatDigits), with n = decpt:
//   n < -5 or n > k + 20   exponent: d1[.d2...dk]e(+|-)|n-1|    1e-7, 1e+21
//   n <= 0                 "0." then -n zeros and the digits     0.000001
//   otherwise              point after digit n, or n - k zeros   123.456, 1500000000000000000000
// The upper threshold is k + 20, not 21 digits: 1.5e21 is written in full.
//
// Sizes: every size counts the whole buffer, NUL included. When null comes back
// nothing has been written. Number_ToText wants max(precision, 0) + 10 bytes
// before it looks at the value, which always holds "NaN", "-Infinity" and "-0".
//
// Digits come from std::to_chars (shortest round-trip, or scientific with p - 1
// fraction digits, both correctly rounded with ties to even): one exact
// conversion per number, no trial formatting and no shared state, so unlike a
// block-cached digit generator these calls may run on any thread.
#pragma once
#include <cstdint>

// The text of *value in buffer (bufferSize bytes). precision <= 0: shortest
// round-trip digits; precision p > 0: p significant digits, trailing zeros
// dropped. NaN (any payload or sign) gives "NaN", infinities "Infinity" and
// "-Infinity", negative zero "-0". Returns the terminating NUL, or null when the
// buffer is too small, or buffer or value is null.
char* Number_ToText(char* buffer, const double* value, int32_t precision, int32_t bufferSize);

// Lays out the digits [digits, digitsEnd) with decpt as above, after a '-' when
// negative. Returns the terminating NUL, or null when digits + 6 exceed the
// buffer size, when the text does not fit, or when there are no digits.
char* Number_FormatDigits(char* buffer, const char* digits, const char* digitsEnd, int32_t decpt,
                          bool negative, int32_t bufferSize);
