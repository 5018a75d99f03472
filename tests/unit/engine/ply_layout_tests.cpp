// The PLY header grammar: which headers give a layout to convert by, what
// that layout is, and the first line it cannot read.
#include "engine/ply/ply_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Feeds the lines to the reader in order and doesn't stop at one it can't read, so the layout has
// to keep the number of the first bad line while later lines still arrive. endHeader() stands for
// the closing line, so a list of lines carries no end_header of its own, except where a malformed
// one is the case under test.
PlyLayout read(const std::vector<std::string>& lines) {
    PlyHeaderReader reader;
    for (const std::string& line : lines) {
        reader.readLine(line);
    }
    reader.endHeader();
    return reader.layout();
}

} // namespace

TEST(PlyHeader, EveryTypeUnderBothNamesHasItsSize) {
    const struct {
        const char* oldName;
        const char* sizedName;
        int size;
    } types[] = {{"char", "int8", 1},     {"uchar", "uint8", 1},   {"short", "int16", 2},
                 {"ushort", "uint16", 2}, {"int", "int32", 4},     {"uint", "uint32", 4},
                 {"float", "float32", 4}, {"double", "float64", 8}};
    // Both names must give the same PlyType, so one size check covers the pair. The lookups are
    // asserts because the comparisons below mean nothing unless both succeed.
    for (const auto& type : types) {
        PlyType byOldName{};
        PlyType bySizedName{};
        ASSERT_TRUE(plyTypeNamed(type.oldName, byOldName)) << type.oldName;
        ASSERT_TRUE(plyTypeNamed(type.sizedName, bySizedName)) << type.sizedName;
        EXPECT_EQ(byOldName, bySizedName) << type.oldName;
        EXPECT_EQ(plyTypeSize(byOldName), type.size) << type.oldName;
    }
    // Names match in full and by case: "float16" is no PLY type although "float" begins it, and
    // "Float" is not taken for "float".
    PlyType unknown{};
    EXPECT_FALSE(plyTypeNamed("float16", unknown));
    EXPECT_FALSE(plyTypeNamed("Float", unknown));
}

TEST(PlyHeader, AWellFormedHeaderGivesItsElementsInOrder) {
    // The lines mix what the reader has to accept: a carriage return at the end, a tab and a
    // double space between words, comment and obj_info lines, face before vertex, and an element
    // with neither records nor properties.
    const PlyLayout layout = read({"ply", "format binary_little_endian 1.0\r",
                                   "comment made by hand", "obj_info anything at all",
                                   "element face 2", "property list uchar int vertex_indices",
                                   "property\tuchar  red", "element vertex 18446744073709551615",
                                   "property double x", "element edge 0"});
    // An assert, as is the count of elements below: the indexing that follows would read outside
    // the vectors if either failed.
    ASSERT_TRUE(layout.wellFormed) << layout.problem;
    EXPECT_EQ(layout.format, PlyFormat::binaryLittleEndian);
    ASSERT_EQ(layout.elements.size(), 3u);
    const PlyElement& face = layout.elements[0];
    EXPECT_EQ(face.name, "face");
    EXPECT_EQ(face.count, 2u);
    ASSERT_EQ(face.properties.size(), 2u);
    EXPECT_TRUE(face.properties[0].isList);
    EXPECT_EQ(face.properties[0].countType, PlyType::uint8);
    EXPECT_EQ(face.properties[0].type, PlyType::int32);
    EXPECT_EQ(face.properties[0].name, "vertex_indices");
    EXPECT_FALSE(face.properties[1].isList);
    EXPECT_EQ(face.properties[1].name, "red");
    // 2^64 - 1, the largest count that fits; the table of the next test holds the number one above
    // it, which is refused.
    EXPECT_EQ(layout.elements[1].count, 18446744073709551615u);
    EXPECT_EQ(layout.elements[2].name, "edge");
    EXPECT_TRUE(layout.elements[2].properties.empty());
}

// Lines count from 1. In the first case a good format line follows the bad "PLY", and the answer
// must stay 1; in the others the bad line is the last one fed.
TEST(PlyHeader, TheFirstLineItCannotReadIsNamed) {
    const struct {
        std::vector<std::string> lines;
        std::int64_t problemLine;
    } cases[] = {
        {{"PLY", "format binary_big_endian 1.0"}, 1},
        {{"ply", "format binary_middle_endian 1.0"}, 2},
        {{"ply", "format binary_big_endian"}, 2},
        {{"ply", "comment format binary_big_endian 1.0"}, 2},
        {{"ply", "format ascii 1.0", "property float x"}, 3},
        {{"ply", "format ascii 1.0", "element vertex 8.0"}, 3},
        {{"ply", "format ascii 1.0", "element vertex -1"}, 3},
        {{"ply", "format ascii 1.0", "element vertex &H10"}, 3},
        {{"ply", "format ascii 1.0", "element vertex 18446744073709551616"}, 3},
        {{"ply", "format ascii 1.0", "element vertex"}, 3},
        {{"ply", "format ascii 1.0", "element vertex 1", "property half x"}, 4},
        {{"ply", "format ascii 1.0", "element vertex 1", "property list float int i"}, 4},
        {{"ply", "format ascii 1.0", "element vertex 1", "property list uchar int"}, 4},
        {{"ply", "format ascii 1.0", "element vertex 1", "property float x y"}, 4},
        {{"ply", "format ascii 1.0", "element vertex 1", ""}, 4},
        {{"ply", "format ascii 1.0", "element vertex 1", "end_header\t"}, 4},
        {{"ply", "format ascii 1.0", "element vertex 1", "vertex 1"}, 4},
    };
    // c.lines.back() names the case in a failure message. No two cases end in the same line, so a
    // new one should keep its last line distinct.
    for (const auto& c : cases) {
        const PlyLayout layout = read(c.lines);
        EXPECT_FALSE(layout.wellFormed) << c.lines.back();
        EXPECT_EQ(layout.problemLine, c.problemLine) << c.lines.back();
        EXPECT_FALSE(layout.problem.empty());
    }
    // A header that ends before its format line is no PLY header either.
    EXPECT_FALSE(read({"ply"}).wellFormed);
}
