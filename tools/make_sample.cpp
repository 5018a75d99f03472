// Writes the sample mesh that ships beside the program: a unit cube of eight
// corners and twelve triangles, as a big-endian binary PLY file.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Shifting fixes the byte order whatever the machine's own is: 3 becomes 00 00 00 03.
void putBigEndian(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += static_cast<char>((value >> shift) & 0xFF);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sample OUTPUT.ply\n");
        return 2;
    }
    std::string out =
        "ply\n"
        "format binary_big_endian 1.0\n"
        "comment a unit cube\n"
        "element vertex 8\n"
        "property float x\n"
        "property float y\n"
        "property float z\n"
        "element face 12\n"
        "property list uchar int vertex_indices\n"
        "end_header\n";
    for (int corner = 0; corner < 8; ++corner) {
        for (int axis = 0; axis < 3; ++axis) {
            // Bits 0, 1 and 2 of the corner number are x, y and z: corner 5 is binary 101, so it
            // lies at (1, 0, 1).
            const float coordinate = static_cast<float>((corner >> axis) & 1);
            std::uint32_t bits = 0;
            // Copies the bit pattern; converting the value would store 1 instead of 0x3F800000 for
            // 1.0f.
            std::memcpy(&bits, &coordinate, sizeof bits);
            putBigEndian(out, bits);
        }
    }
    // Two triangles for each side, in the order z = 0, z = 1, y = 0, y = 1, x = 0, x = 1. The row
    // count must match "element face 12" in the header.
    constexpr int triangles[12][3] = {{0, 1, 3}, {0, 3, 2}, {4, 6, 7}, {4, 7, 5},
                                      {0, 4, 5}, {0, 5, 1}, {2, 3, 7}, {2, 7, 6},
                                      {0, 2, 6}, {0, 6, 4}, {1, 5, 7}, {1, 7, 3}};
    for (const auto& triangle : triangles) {
        // The header declares the list length as uchar, so it takes one byte, while each index
        // takes four.
        out += '\x03';
        for (int index : triangle) {
            putBigEndian(out, static_cast<std::uint32_t>(index));
        }
    }
    std::FILE* file = std::fopen(argv[1], "wb");
    // Closing is checked too, because buffered bytes may fail to be written only then.
    if (file == nullptr || std::fwrite(out.data(), 1, out.size(), file) != out.size() ||
        std::fclose(file) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
