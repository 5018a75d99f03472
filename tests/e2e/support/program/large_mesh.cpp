/*
 * Generates a synthetic PLY mesh from its counts alone and compares a file on disk with it. One
 * generator makes both byte orders, so the input and the expected conversion differ only in the
 * format line and the order of bytes in each 4-byte value. Writing and checking each give it a
 * sink that takes a piece and says whether to go on. The sizes come from the header text and the
 * counts, without generating a body.
 */
#include "large_mesh.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <vector>

namespace e2e {

namespace {

constexpr std::size_t pieceBytes = std::size_t{1} << 20;
constexpr int valuesPerVertex = 3;

std::string header(const LargeMesh& mesh, bool converted) {
    return std::string("ply\n") +
           (converted ? "format binary_little_endian 1.0\n" : "format binary_big_endian 1.0\n") +
           "element vertex " + std::to_string(mesh.vertices) +
           "\n"
           "property float x\n"
           "property float y\n"
           "property float z\n"
           "element face " +
           std::to_string(mesh.faces) +
           "\n"
           "property list uchar int vertex_indices\n"
           "end_header\n";
}

// Values whose four bytes differ in most places, so that a value copied
// without its bytes reversed, or shifted by a byte, does not pass.
std::uint32_t vertexValue(std::int64_t index) {
    // Unsigned arithmetic wraps modulo 2^32, so large indices are fine: index 0 gives 0x01234567,
    // index 1 gives 0x9F5ABF18.
    return static_cast<std::uint32_t>(index) * 2654435761u + 0x01234567u;
}

void appendWord(std::string& out, std::uint32_t word, bool bigEndian) {
    for (int i = 0; i < 4; ++i) {
        // The shifts run 24, 16, 8, 0 for big-endian and 0, 8, 16, 24 otherwise: 0x01234567 goes
        // out as 01 23 45 67 or as 67 45 23 01.
        int shift = bigEndian ? 24 - 8 * i : 8 * i;
        out.push_back(static_cast<char>((word >> shift) & 0xFF));
    }
}

// Hands the file to sink a piece at a time, the input or the converted
// file; stops early when sink returns false.
void produce(const LargeMesh& mesh, bool converted,
             const std::function<bool(const std::string&)>& sink) {
    const bool bigEndian = !converted;
    std::string piece = header(mesh, converted);
    piece.reserve(pieceBytes + 64);
    // True means that the sink wants no more, not that the piece is full; a piece below the
    // threshold just keeps growing.
    auto full = [&] {
        if (piece.size() < pieceBytes) {
            return false;
        }
        bool more = sink(piece);
        piece.clear();
        return !more;
    };
    const std::int64_t values = mesh.vertices * valuesPerVertex;
    for (std::int64_t k = 0; k < values; ++k) {
        appendWord(piece, vertexValue(k), bigEndian);
        if (full()) {
            return;
        }
    }
    for (std::int64_t f = 0; f < mesh.faces; ++f) {
        piece.push_back(static_cast<char>(mesh.cornersPerFace));
        for (int corner = 0; corner < mesh.cornersPerFace; ++corner) {
            // The modulo keeps each index below the vertex count, so a mesh with faces needs at
            // least one vertex.
            appendWord(piece, static_cast<std::uint32_t>((f + corner) % mesh.vertices), bigEndian);
        }
        if (full()) {
            return;
        }
    }
    if (!piece.empty()) {
        sink(piece);
    }
}

std::int64_t bodySize(const LargeMesh& mesh) {
    // Must match what produce emits: 12 bytes a vertex and, for quads, 17 a face, so 20,000,000
    // vertices and 1,000,000 quads take 257,000,000 bytes.
    return mesh.vertices * valuesPerVertex * 4 + mesh.faces * (1 + mesh.cornersPerFace * 4);
}

} // namespace

std::int64_t LargeMesh::inputSize() const {
    return static_cast<std::int64_t>(header(*this, false).size()) + bodySize(*this);
}

std::int64_t LargeMesh::convertedSize() const {
    return convertedHeaderSize() + bodySize(*this);
}

std::int64_t LargeMesh::convertedHeaderSize() const {
    return static_cast<std::int64_t>(header(*this, true).size());
}

bool LargeMesh::writeInput(const std::filesystem::path& file) const {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    produce(*this, false, [&](const std::string& piece) {
        out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        return static_cast<bool>(out);
    });
    // Closing flushes the last buffered bytes, so the state is read afterwards to catch a failure
    // there.
    out.close();
    return static_cast<bool>(out);
}

bool LargeMesh::holdsConvertedPrefix(const std::filesystem::path& file,
                                     std::string& failure) const {
    std::error_code error;
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(file, error));
    if (error) {
        failure = "cannot read the size of " + file.string();
        return false;
    }
    if (size > convertedSize()) {
        failure = "the file is longer than the converted mesh: " + std::to_string(size) +
                  " bytes, not more than " + std::to_string(convertedSize());
        return false;
    }
    std::ifstream in(file, std::ios::binary);
    // A piece is handed over only after a whole record, so it can pass pieceBytes, by up to 16
    // bytes with 17-byte quads. The 64 spare bytes suffice for up to 16 corners a face.
    std::vector<char> actual(pieceBytes + 64);
    std::int64_t offset = 0;
    bool same = true;
    produce(*this, true, [&](const std::string& expected) {
        // The file may end inside this piece; only the bytes it has are compared. An empty file
        // therefore passes as a prefix.
        const std::int64_t wanted =
            std::min<std::int64_t>(static_cast<std::int64_t>(expected.size()), size - offset);
        in.read(actual.data(), static_cast<std::streamsize>(wanted));
        if (in.gcount() != wanted) {
            failure = "short read at byte " + std::to_string(offset);
            same = false;
            return false;
        }
        for (std::int64_t i = 0; i < wanted; ++i) {
            const auto at = static_cast<std::size_t>(i);
            if (actual[at] != expected[at]) {
                char text[160];
                std::snprintf(text, sizeof text,
                              "byte %lld (of %lld written) is 0x%02X, the conversion gives 0x%02X",
                              static_cast<long long>(offset + i), static_cast<long long>(size),
                              static_cast<unsigned>(static_cast<unsigned char>(actual[at])),
                              static_cast<unsigned>(static_cast<unsigned char>(expected[at])));
                failure = text;
                same = false;
                return false;
            }
        }
        offset += wanted;
        return offset < size;
    });
    return same;
}

} // namespace e2e
