/*
 * Builds PLY headers and bodies as strings, with values shifted into place byte by byte so that
 * the result does not depend on the machine's own order. Floats go through the same path once
 * their bits are copied into an integer. The reversal works on finished bytes and takes its counts
 * from the caller, as it reads no header.
 */
#include "support/ply_fixtures.h"

#include <cstring>

namespace ply {

std::string header(std::initializer_list<std::string_view> lines, std::string_view lineEnd) {
    std::string text;
    for (std::string_view line : lines) {
        text += line;
        text += lineEnd;
    }
    return text;
}

std::string meshHeader(std::string_view format, int vertices, int faces, std::string_view lineEnd) {
    const std::string vertexLine = "element vertex " + std::to_string(vertices);
    const std::string faceLine = "element face " + std::to_string(faces);
    return header({"ply", format, vertexLine, "property float x", "property float y",
                   "property float z", faceLine, "property list uchar int vertex_indices",
                   "end_header"},
                  lineEnd);
}

std::string word(std::uint32_t value, Order order) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) {
        // For 0x01020304 the shifts 24, 16, 8, 0 give 01 02 03 04 in big order; 0, 8, 16, 24 give
        // 04 03 02 01.
        const int shift = order == Order::big ? 24 - 8 * i : 8 * i;
        bytes[static_cast<std::size_t>(i)] = static_cast<char>((value >> shift) & 0xFF);
    }
    return bytes;
}

std::string floatWord(float value, Order order) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return word(bits, order);
}

std::string cubeBody(Order order) {
    std::string body;
    for (int corner = 0; corner < 8; ++corner) {
        for (int axis = 0; axis < 3; ++axis) {
            // Bits 0, 1 and 2 of the corner number are x, y and z: corner 5 (binary 101) lies at
            // 1, 0, 1.
            body += floatWord(static_cast<float>((corner >> axis) & 1), order);
        }
    }
    constexpr int triangles[12][3] = {{0, 1, 3}, {0, 3, 2}, {4, 6, 7}, {4, 7, 5},
                                      {0, 4, 5}, {0, 5, 1}, {2, 3, 7}, {2, 7, 6},
                                      {0, 2, 6}, {0, 6, 4}, {1, 5, 7}, {1, 7, 3}};
    for (const auto& triangle : triangles) {
        body += '\x03';
        for (int index : triangle) {
            body += word(static_cast<std::uint32_t>(index), order);
        }
    }
    return body;
}

std::string reversedBody(std::string_view body, int vertices, int valuesPerVertex, int faces) {
    std::string out;
    std::size_t at = 0;
    auto reverseNext = [&] {
        std::string value(body.substr(at, 4));
        // A value cut short by the end of the body is filled with zeros before it is turned: AA BB
        // becomes 00 00 BB AA.
        value.resize(4, '\0');
        out.append(value.rbegin(), value.rend());
        at += 4;
    };
    for (int i = 0; i < vertices * valuesPerVertex; ++i) {
        reverseNext();
    }
    for (int face = 0; face < faces; ++face) {
        const char count = at < body.size() ? body[at] : '\0';
        out += count;
        ++at;
        for (int i = 0; i < static_cast<unsigned char>(count); ++i) {
            reverseNext();
        }
    }
    return out;
}

std::string screenRow(std::string_view text) {
    std::string row(text);
    row.resize(80, ' ');
    return row;
}

} // namespace ply
