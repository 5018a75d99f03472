// Numbers to text and text to numbers, byte for byte as the screen shows them:
// a space where a minus sign would stand, single precision to 7 digits, and a
// prefix parse of counts that never fails on ordinary text.
#pragma once

#include "window/text/text_value.h"

#include <cstdint>

struct ErrorState;

// " 8", "-5", " 0".
TextValue integerText(std::int32_t value);

// " 3", "-.5", " 1.234568E+07", " 1E-08".
TextValue singleText(float value);

// Skips blanks anywhere, stops at the first byte that cannot continue a
// number, accepts "&H" and "&O" forms (raising 6 when they are too long).
long double parseNumber(ErrorState& errors, const TextValue& text);

// Nearest integer, halves to even; out of range, infinity or NaN give
// -9223372036854775808.
std::int64_t roundToInteger(long double value);
