// The binary PLY files the benchmark converts, described as data: which
// vertex values, how many vertices and triangles, which byte order. A file
// is produced block by block from a fixed seed, so that the same shape in
// the other byte order is exactly what a conversion must write: the
// benchmark checks each output against it without keeping a copy on disk.
// Every float and double generated is finite (no NaN, whose payload ASCII
// cannot keep) and nothing follows the last element, so that a file
// converted to ASCII and back comes back byte for byte.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

// float32 and float64 are short binary fractions (a float is a 24-bit
// integer over 256), whose shortest decimals are short, as in meshes made by
// programs; scanFloat and unitFloat are floats that use every digit of
// their shortest text, as measured scans do: normally distributed
// coordinates (N(0,1) times 100) and normal components (uniform in -1..1).
enum class ValueType { uchar, int32, float32, float64, scanFloat, unitFloat };

struct VertexProperty {
    ValueType type;
    std::string_view name;
};

struct PlyShape {
    std::string_view name;
    std::span<const VertexProperty> vertexProperties;
    std::int64_t vertices;
    // Triangles as `list uchar int`; 0 writes no face element at all (a
    // point cloud).
    std::int64_t faces;
};

enum class ByteOrder { big, little };

inline ByteOrder otherOrder(ByteOrder order) {
    return order == ByteOrder::big ? ByteOrder::little : ByteOrder::big;
}

inline std::string_view orderSuffix(ByteOrder order) {
    return order == ByteOrder::big ? "be" : "le";
}

// The vertex layouts measured: positions only, positions with a colour,
// and positions in double precision; a scan's full-precision positions
// with normals and a colour.
extern const std::span<const VertexProperty> floatPositions;
extern const std::span<const VertexProperty> floatPositionsWithColour;
extern const std::span<const VertexProperty> doublePositions;
extern const std::span<const VertexProperty> scanPositionsNormalsColour;

// The size of the whole file, header included.
std::int64_t plySize(const PlyShape& shape, ByteOrder order);

// Hands the file's bytes to `sink` in blocks of about 1 MiB; stops early and
// returns false when the sink does.
bool producePly(const PlyShape& shape, ByteOrder order,
                const std::function<bool(std::string_view)>& sink);

// Writes the file beside `path` and renames it into place once complete, so
// that a stopped run never leaves a file of the right name but wrong bytes.
bool writePly(const PlyShape& shape, ByteOrder order, const std::string& path);

// Whether the file at `path` holds exactly what producePly gives.
bool matchesPly(const PlyShape& shape, ByteOrder order, const std::string& path);

// Whether the file at `path` is the shape as ASCII: its header with line 2
// `format ascii 1.0`, then one line per record holding as many values as the
// record has (a triangle: its count and three indices), separated by one
// space, in printable characters. The values themselves are checked by
// converting the file back.
bool matchesAsciiLayout(const PlyShape& shape, const std::string& path);
