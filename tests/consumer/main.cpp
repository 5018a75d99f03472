// Converts a one-vertex big-endian PLY file in memory with the installed
// library, reads its layout, and catches the library's own error type across
// the library's boundary. Prints the version; exits non-zero on a mismatch.
#include <plyswap/plyswap.h>

#include <cstdio>
#include <string>

int main() {
    const std::string header = "ply\nformat binary_big_endian 1.0\nelement vertex 1\n"
                               "property int x\nend_header\n";
    const std::string input = header + std::string("\x01\x02\x03\x04", 4);
    const std::string expected = "ply\nformat binary_little_endian 1.0\nelement vertex 1\n"
                                 "property int x\nend_header\n" +
                                 std::string("\x04\x03\x02\x01", 4);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(input.data());
    const std::vector<std::uint8_t> output = plyswap::convertBytes({bytes, input.size()});
    if (std::string(output.begin(), output.end()) != expected) {
        std::puts("wrong conversion");
        return 1;
    }
    const plyswap::Layout layout = plyswap::readLayout({bytes, input.size()});
    if (layout.elements.size() != 1 ||
        layout.elements[0].properties[0].type != plyswap::Type::int32) {
        std::puts("wrong layout");
        return 1;
    }
    try {
        const std::string notPly = "not a PLY file\n";
        plyswap::convertBytes(
            {reinterpret_cast<const std::uint8_t*>(notPly.data()), notPly.size()});
        std::puts("no error for a file that is not PLY");
        return 1;
    } catch (const plyswap::Error&) {
    }
    std::printf("plyswap %s\n", std::string(plyswap::version()).c_str());
    return 0;
}
