// Small PLY files built from bytes, for conversion tests: a header from its
// lines and a body of 4-byte values and face records in a chosen byte order.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace ply {

// The lines joined, each followed by the line end.
std::string header(std::initializer_list<std::string_view> lines, std::string_view lineEnd = "\n");

// The usual header of a mesh with float x, y, z and triangle faces.
std::string meshHeader(std::string_view format, int vertices, int faces,
                       std::string_view lineEnd = "\n");

enum class Order { big, little };

// A 4-byte value in the given order.
std::string word(std::uint32_t value, Order order);
std::string floatWord(float value, Order order);

// The eight corners of a unit cube and its twelve triangles.
std::string cubeBody(Order order);

// Every 4-byte value of a body of vertex words then face records reversed.
std::string reversedBody(std::string_view body, int vertices, int valuesPerVertex, int faces);

// A full row of the screen: the text padded with blanks to 80 bytes.
std::string screenRow(std::string_view text);

} // namespace ply
