// The PLY mesh of the end-to-end tests: a cube of 8 vertices of 3 floats and
// 12 triangles, in big-endian order, and the file the conversion must make
// of it. Every value has four distinct bytes, so a missed swap shows.
#pragma once

#include <cstddef>
#include <string>

namespace e2e {

std::string bigEndianCube();
// What the conversion writes for it: the format line says little-endian and
// every 4-byte value has its bytes reversed.
std::string littleEndianCube();
// The header of bigEndianCube, in bytes.
std::size_t cubeHeaderSize();

} // namespace e2e
