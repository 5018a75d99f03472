/*
 * Builds a small binary PLY file in memory, in either byte order. Both orders come from the same
 * function, so the results differ only in the format line and in the byte order of the 4-byte
 * values.
 */
#include "cube_mesh.h"

#include <array>
#include <bit>
#include <cstdint>

namespace e2e {

namespace {

constexpr const char* headerAfterFormat = "element vertex 8\n"
                                          "property float x\n"
                                          "property float y\n"
                                          "property float z\n"
                                          "element face 12\n"
                                          "property list uchar int vertex_indices\n"
                                          "end_header\n";

// Bits 0, 1 and 2 of a vertex index choose its side in x, y and z, so the first two triangles,
// with bit 2 clear, form the low z side.
constexpr std::array<std::array<int, 3>, 12> triangles = {{
    {0, 2, 1},
    {1, 2, 3},
    {4, 5, 6},
    {5, 7, 6},
    {0, 1, 4},
    {1, 5, 4},
    {2, 6, 3},
    {3, 6, 7},
    {0, 4, 2},
    {2, 4, 6},
    {1, 3, 5},
    {3, 7, 5},
}};

void appendWord(std::string& out, std::uint32_t word, bool bigEndian) {
    for (int i = 0; i < 4; ++i) {
        // For 0x01020304 big-endian shifts run 24, 16, 8, 0 and write 01 02 03 04; little-endian
        // writes 04 03 02 01.
        int shift = bigEndian ? 24 - 8 * i : 8 * i;
        out.push_back(static_cast<char>((word >> shift) & 0xFF));
    }
}

std::string cube(bool bigEndian) {
    std::string out = "ply\n";
    out += bigEndian ? "format binary_big_endian 1.0\n" : "format binary_little_endian 1.0\n";
    out += headerAfterFormat;
    for (int v = 0; v < 8; ++v) {
        for (int axis = 0; axis < 3; ++axis) {
            // Corners of a cube, each nudged so that no float is 0 or +-1,
            // whose bytes would read the same either way round.
            float sign = (v >> axis) & 1 ? 1.0f : -1.0f;
            // Vertex 0 starts at -1.25, and the last value, v = 7 and axis 2, is 1.25 + 0.0625 *
            // 23 = 2.6875.
            float value = sign * (1.25f + 0.0625f * static_cast<float>(v * 3 + axis));
            appendWord(out, std::bit_cast<std::uint32_t>(value), bigEndian);
        }
    }
    for (const auto& triangle : triangles) {
        // The list count is a single byte, so it is the same in both orders.
        out.push_back(3);
        for (int index : triangle) {
            appendWord(out, static_cast<std::uint32_t>(index), bigEndian);
        }
    }
    return out;
}

} // namespace

std::string bigEndianCube() {
    return cube(true);
}

std::string littleEndianCube() {
    return cube(false);
}

std::size_t cubeHeaderSize() {
    // The little-endian header is 3 bytes longer, so this size does not fit it.
    return std::string("ply\nformat binary_big_endian 1.0\n").size() +
           std::string(headerAfterFormat).size();
}

} // namespace e2e
