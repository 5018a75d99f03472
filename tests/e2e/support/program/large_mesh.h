// A mesh big enough that its body takes the program a while to convert, for
// the tests that act while the conversion runs. It is written and checked a
// piece at a time: the whole file is never held in memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace e2e {

struct LargeMesh {
    // Vertices of three float properties, then faces of cornersPerFace
    // indices each. A face that is not a triangle makes the program print a
    // line, which is far slower than converting its bytes.
    std::int64_t vertices = 0;
    std::int64_t faces = 0;
    int cornersPerFace = 3;

    // The big-endian input file, in bytes.
    std::int64_t inputSize() const;
    // What the conversion writes: the same body with every 4-byte value
    // reversed, behind a header whose format line says little-endian.
    std::int64_t convertedSize() const;
    std::int64_t convertedHeaderSize() const;

    bool writeInput(const std::filesystem::path& file) const;

    // Whether the file holds the first bytes of the converted file and
    // nothing else; when not, says where it differs in failure.
    bool holdsConvertedPrefix(const std::filesystem::path& file, std::string& failure) const;
};

} // namespace e2e
