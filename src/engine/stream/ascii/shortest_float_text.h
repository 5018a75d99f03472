// A float or double as the shortest decimal text that reads back to the same
// bits, laid out as plain decimal or with an exponent, whichever is shorter
// (plain on a tie): "0.1", "1e-45", "1.0000001", "3.4028234e+38", "100",
// "1e+16". NaN is "nan" whatever its sign and payload; -0 is "-0"; the
// infinities are "inf" and "-inf". No locale; safe on any thread.
//
// One exception to the shortest text: a float of the largest finite
// magnitude is written "3.4028234e+38", the shortest text that gives it back
// without exceeding it. Its shortest text, 3.4028235e+38, lies above it, and
// readers that parse a float as a double first and check the float's range
// refuse that value, while it is the common "no data" marker of scans.
#pragma once

#include <cstddef>

// The longest text written: "-2.2250738585072014e-308" is 24 bytes.
constexpr std::size_t maxShortestFloatText = 24;

// Writes the text at out (room for maxShortestFloatText bytes) and returns
// its end.
char* writeShortestFloat(char* out, float value);
char* writeShortestDouble(char* out, double value);
