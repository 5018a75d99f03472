// Produces the benchmark's PLY files from their shape, in blocks, with
// values from a fixed-seed generator so that every run writes the same bytes.
#include "bench_ply.h"

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

// Streams a shape's bytes to a sink that either writes them to a file or compares them with one
// already there. The header goes first, then the vertex records, then the triangles, through one
// reused block. Each production starts its generator afresh from the same seed, so writing and
// checking see identical bytes. ASCII files are checked for header and layout only. The tables fix
// both the header's property lines and the bytes of each vertex record.
constexpr std::array floatPositionsTable{
    VertexProperty{ValueType::float32, "x"},
    VertexProperty{ValueType::float32, "y"},
    VertexProperty{ValueType::float32, "z"},
};
constexpr std::array floatPositionsWithColourTable{
    VertexProperty{ValueType::float32, "x"},   VertexProperty{ValueType::float32, "y"},
    VertexProperty{ValueType::float32, "z"},   VertexProperty{ValueType::uchar, "red"},
    VertexProperty{ValueType::uchar, "green"}, VertexProperty{ValueType::uchar, "blue"},
};
constexpr std::array scanPositionsNormalsColourTable{
    VertexProperty{ValueType::scanFloat, "x"},  VertexProperty{ValueType::scanFloat, "y"},
    VertexProperty{ValueType::scanFloat, "z"},  VertexProperty{ValueType::unitFloat, "nx"},
    VertexProperty{ValueType::unitFloat, "ny"}, VertexProperty{ValueType::unitFloat, "nz"},
    VertexProperty{ValueType::uchar, "red"},    VertexProperty{ValueType::uchar, "green"},
    VertexProperty{ValueType::uchar, "blue"},
};
constexpr std::array doublePositionsTable{
    VertexProperty{ValueType::float64, "x"},
    VertexProperty{ValueType::float64, "y"},
    VertexProperty{ValueType::float64, "z"},
};

struct TypeFacts {
    std::string_view name;
    int size;
};

// scanFloat and unitFloat are plain float in the file and differ only in how Values draws them.
// The size must match the bytes that next fills.
TypeFacts facts(ValueType type) {
    switch (type) {
    case ValueType::uchar:
        return {"uchar", 1};
    case ValueType::int32:
        return {"int", 4};
    case ValueType::float32:
        return {"float", 4};
    case ValueType::float64:
        return {"double", 8};
    case ValueType::scanFloat:
    case ValueType::unitFloat:
        return {"float", 4};
    }
    return {"", 0};
}

// A count byte and three 4-byte indices, 13 in all, as header declares and producePly writes.
constexpr int triangleRecordSize = 1 + 3 * 4;
constexpr std::size_t blockSize = 1 << 20;

// The text is three bytes longer for little than for big, so plySize depends on the order too.
std::string header(const PlyShape& shape, ByteOrder order) {
    std::string text = "ply\nformat binary_";
    text += order == ByteOrder::big ? "big" : "little";
    text += "_endian 1.0\ncomment plyswap benchmark data\n";
    text += "element vertex " + std::to_string(shape.vertices) + "\n";
    for (const VertexProperty& property : shape.vertexProperties) {
        text += "property ";
        text += facts(property.type).name;
        text += " ";
        text += property.name;
        text += "\n";
    }
    if (shape.faces > 0) {
        text += "element face " + std::to_string(shape.faces) + "\n";
        text += "property list uchar int vertex_indices\n";
    }
    return text + "end_header\n";
}

int vertexRecordSize(const PlyShape& shape) {
    int size = 0;
    for (const VertexProperty& property : shape.vertexProperties) {
        size += facts(property.type).size;
    }
    return size;
}

// Writes the low `size` bytes of `bits` in the file's byte order.
void put(char*& at, std::uint64_t bits, int size, ByteOrder order) {
    // For bits 0x01020304 and size 4, big shifts by 24, 16, 8, 0 and gives 01 02 03 04; little
    // shifts by 0, 8, 16, 24 and gives 04 03 02 01. Shifting keeps the host's own byte order out
    // of it.
    for (int i = 0; i < size; ++i) {
        const int shift = order == ByteOrder::big ? (size - 1 - i) * 8 : i * 8;
        *at++ = static_cast<char>((bits >> shift) & 0xFF);
    }
}

// Every value is finite: a float32 is a 24-bit integer over 256, a float64
// a 53-bit one over 2^20 (neither negative); a scanFloat is N(0,1) times 100
// (Box-Muller on two draws), a unitFloat uniform in -1..1.
class Values {
public:
    // A scanFloat advances the seed three times, a unitFloat twice, the other types once. The
    // sequence depends on the order of the types asked for, not on the byte order, so both files
    // of a shape hold the same values.
    std::uint64_t next(ValueType type) {
        // Unsigned arithmetic wraps modulo 2^64, which this linear congruential step relies on.
        // The low bits of such a generator repeat soonest, so the draws take the top ones.
        seed_ = seed_ * 6364136223846793005u + 1442695040888963407u;
        const std::uint32_t high = static_cast<std::uint32_t>(seed_ >> 40);
        switch (type) {
        case ValueType::scanFloat: {
            const double first = unit();
            const double second = unit();
            // first can be 0 but not 1, so the logarithm's argument stays above 0 and its result
            // finite.
            const double normal = std::sqrt(-2.0 * std::log(1.0 - first)) *
                                  std::cos(2.0 * 3.141592653589793 * second);
            return bitsOf(static_cast<float>(normal * 100.0));
        }
        case ValueType::unitFloat:
            return bitsOf(static_cast<float>(unit() * 2.0 - 1.0));
        case ValueType::uchar:
            return high & 0xFF;
        case ValueType::int32:
            return high;
        case ValueType::float32:
            // A float holds 24 bits exactly and dividing by a power of two loses nothing: the
            // largest value is 16777215 / 256 = 65535.99609375.
            return bitsOf(static_cast<float>(high) / 256.0f);
        case ValueType::float64:
            return bitsOf(static_cast<double>(seed_ >> 11) / 1048576.0);
        }
        return 0;
    }

private:
    // Uniform in [0, 1), from the next draw.
    double unit() {
        seed_ = seed_ * 6364136223846793005u + 1442695040888963407u;
        return static_cast<double>(seed_ >> 11) / 9007199254740992.0;
    }

    template <typename Float> static std::uint64_t bitsOf(Float value) {
        if constexpr (sizeof(Float) == 4) {
            // Copied through an integer of the same width, so that the bits land in the low bytes
            // put reads, whatever the host's byte order.
            std::uint32_t bits = 0;
            std::memcpy(&bits, &value, sizeof bits);
            return bits;
        } else {
            std::uint64_t bits = 0;
            std::memcpy(&bits, &value, sizeof bits);
            return bits;
        }
    }

    std::uint64_t seed_ = 12345;
};

} // namespace

const std::span<const VertexProperty> floatPositions = floatPositionsTable;
const std::span<const VertexProperty> floatPositionsWithColour = floatPositionsWithColourTable;
const std::span<const VertexProperty> doublePositions = doublePositionsTable;
const std::span<const VertexProperty> scanPositionsNormalsColour = scanPositionsNormalsColourTable;

std::int64_t plySize(const PlyShape& shape, ByteOrder order) {
    return static_cast<std::int64_t>(header(shape, order).size()) +
           shape.vertices * vertexRecordSize(shape) + shape.faces * triangleRecordSize;
}

bool producePly(const PlyShape& shape, ByteOrder order,
                const std::function<bool(std::string_view)>& sink) {
    if (!sink(header(shape, order))) {
        return false;
    }
    // Fullness is tested only between records, so one may start with blockSize - 1 bytes already
    // held; the extra 64 take it. With 12-byte vertices, the first block goes out after 87,382
    // records, at 1,048,584 bytes, 8 past blockSize. matchesPly sizes its buffer the same way.
    std::vector<char> block(blockSize + 64);
    char* at = block.data();
    const auto flushIfFull = [&](bool last) {
        if (last || at - block.data() >= static_cast<std::ptrdiff_t>(blockSize)) {
            const bool more = sink({block.data(), static_cast<std::size_t>(at - block.data())});
            at = block.data();
            return more;
        }
        return true;
    };
    Values values;
    for (std::int64_t v = 0; v < shape.vertices; ++v) {
        for (const VertexProperty& property : shape.vertexProperties) {
            put(at, values.next(property.type), facts(property.type).size, order);
        }
        if (!flushIfFull(false)) {
            return false;
        }
    }
    for (std::int64_t f = 0; f < shape.faces; ++f) {
        put(at, 3, 1, order);
        // Corners are consecutive vertices that wrap round: with 5 vertices, face 4 gets 4, 0, 1.
        // A shape with faces needs at least one vertex for the remainder to be defined.
        for (std::int64_t corner = 0; corner < 3; ++corner) {
            put(at, static_cast<std::uint64_t>((f + corner) % shape.vertices), 4, order);
        }
        if (!flushIfFull(false)) {
            return false;
        }
    }
    // Sends what remains, which may be an empty view; a sink must accept that.
    return flushIfFull(true);
}

bool writePly(const PlyShape& shape, ByteOrder order, const std::string& path) {
    const std::string partial = path + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        const bool written = producePly(shape, order, [&](std::string_view bytes) {
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            return static_cast<bool>(out);
        });
        // Closing writes out what the stream still buffers, so a late failure shows only in the
        // test after it. It must also come before the rename.
        out.close();
        if (!written || !out) {
            std::filesystem::remove(partial);
            return false;
        }
    }
    std::error_code error;
    std::filesystem::rename(partial, path, error);
    return !error;
}

bool matchesPly(const PlyShape& shape, ByteOrder order, const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> read(blockSize + 64);
    const bool same = producePly(shape, order, [&](std::string_view expected) {
        // A short file gives a smaller gcount, and one that cannot be opened already fails at the
        // header.
        in.read(read.data(), static_cast<std::streamsize>(expected.size()));
        return in.gcount() == static_cast<std::streamsize>(expected.size()) &&
               std::memcmp(read.data(), expected.data(), expected.size()) == 0;
    });
    // Nothing may follow the last element.
    return same && in.peek() == std::ifstream::traits_type::eof();
}

bool matchesAsciiLayout(const PlyShape& shape, const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string expected = header(shape, ByteOrder::big);
    // Must be the word header writes for the order asked for above; the other header lines are
    // expected unchanged.
    const std::string_view binary = "binary_big_endian";
    expected.replace(expected.find(binary), binary.size(), "ascii");
    std::string head(expected.size(), '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    if (in.gcount() != static_cast<std::streamsize>(head.size()) || head != expected) {
        return false;
    }
    const auto vertexValues = static_cast<std::int64_t>(shape.vertexProperties.size());
    const std::int64_t lines = shape.vertices + shape.faces;
    std::int64_t line = 0;
    std::int64_t values = 0; // ended on this line so far
    // line, values and inValue outlive each block, so a value or record cut by a block's end
    // carries on in the next.
    bool inValue = false;
    std::vector<char> block(blockSize);
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        const auto count = static_cast<std::size_t>(in.gcount());
        for (std::size_t i = 0; i < count; ++i) {
            const char c = block[i];
            if (c == ' ' || c == '\n') {
                // A separator must end a value, which rejects doubled spaces, a space before a
                // line end and empty lines.
                if (!inValue) {
                    return false;
                }
                inValue = false;
                ++values;
                if (c == '\n') {
                    if (line >= lines || values != (line < shape.vertices ? vertexValues : 4)) {
                        return false;
                    }
                    ++line;
                    values = 0;
                }
            } else if (c > ' ' && c < 0x7F) {
                inValue = true;
            } else {
                return false;
            }
        }
    }
    // Fails when lines are missing or the last one lacks its line end.
    return line == lines && values == 0 && !inValue;
}
