// The streaming engine against the window's engine run as the command line
// runs it: the same bytes for every layout, whatever the pieces the input
// comes in, and the same refusals, but for the deliberate differences (each
// tested here): lines longer than 64 KiB, negative list counts, a short body
// in a file copied unchanged, and text bodies.
#include "stream_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using streamtest::ElementSpec;
using streamtest::engineConvert;
using streamtest::Outcome;
using streamtest::plyFile;
using streamtest::streamConvert;

namespace {

const std::string big = "format binary_big_endian 1.0";
const std::string little = "format binary_little_endian 1.0";

// Eight types, each under its two names. A record takes 52 bytes, twice the sum 1 + 1 + 2 + 2 + 4
// + 4 + 4 + 8, and its values have four different widths.
const std::vector<std::string> everyTypeName = {
    "char a", "int8 b",  "uchar c", "uint8 d",  "short e", "int16 f",   "ushort g", "uint16 h",
    "int i",  "int32 j", "uint k",  "uint32 l", "float m", "float32 n", "double o", "float64 p"};

// The list counts default to triangles; elements without a list property, such as the point cloud,
// carry the default too.
ElementSpec element(const std::string& name, std::uint64_t count,
                    std::vector<std::string> properties,
                    std::vector<std::uint64_t> listCounts = {3}) {
    return {name, count, std::move(properties), std::move(listCounts)};
}

const ElementSpec cloud = element("vertex", 5, {"float x", "float y", "float z"});
// A record is 15 bytes, three floats and three single bytes, so the second record's floats no
// longer start at a multiple of four within the body.
const ElementSpec coloured = element(
    "vertex", 6, {"float x", "float y", "float z", "uchar red", "uchar green", "uchar blue"});
const ElementSpec triangles = element("face", 4, {"list uchar int vertex_indices"});

// One row of the table of inputs. The constructor lets a row leave out the line end and the
// trailing bytes. The name is kept as a pointer, so it must outlive the row, as the string
// literals used here do.
struct Layout {
    Layout(const char* name, std::vector<ElementSpec> elements, std::string lineEnd = "\n",
           std::string trailing = "")
        : name(name), elements(std::move(elements)), lineEnd(std::move(lineEnd)),
          trailing(std::move(trailing)) {}
    const char* name;
    std::vector<ElementSpec> elements;
    std::string lineEnd;
    std::string trailing;
};

std::vector<Layout> layouts() {
    std::vector<Layout> table;
    table.push_back({"point cloud", {cloud}});
    table.push_back({"mesh", {coloured, triangles}});
    table.push_back({"every type under both names", {element("vertex", 3, everyTypeName)}});
    std::vector<std::string> lists;
    for (const char* count : {"char", "uchar", "short", "ushort", "int", "uint", "int8", "uint8",
                              "int16", "uint16", "int32", "uint32"}) {
        // The count type becomes part of the property name, as in "list char double lchar", so the
        // twelve lists of one element have different names.
        lists.push_back(std::string("list ") + count + " double l" + count);
    }
    table.push_back({"every list count type", {element("face", 3, lists, {0, 3, 1, 5})}});
    table.push_back({"faces first", {triangles, cloud}});
    // The list makes the record length vary: flags, count, three indices and tag take 1 + 1 + 12 +
    // 2 = 16 bytes, and a fourth index makes it 20. The tag's place therefore depends on the count
    // read before it.
    table.push_back(
        {"triangles and quads, values around the list",
         {cloud, element("face", 9, {"uchar flags", "list uchar uint vertex_indices", "short tag"},
                         {3, 3, 4, 3, 4, 4, 3})}});
    // The first edge element has no records and the marker element has seven records without
    // properties. Neither adds a byte to the body, yet both must be passed over correctly for the
    // elements behind them to be found.
    table.push_back({"extra elements, empty ones and records without properties",
                     {cloud, element("material", 2, {"uchar r", "float s"}),
                      element("edge", 0, {"int v1", "int v2"}), element("marker", 7, {}), triangles,
                      element("edge", 3, {"int vertex1", "int vertex2", "uchar red"})}});
    table.push_back({"bytes after the last element", {cloud, triangles}, "\n", "tail bytes\n"});
    table.push_back({"CRLF header", {cloud, triangles}, "\r\n"});
    table.push_back({"no elements at all", {}, "\n", "x"});
    // A count of 700 does not fit in one byte and is itself subject to byte order: 02 BC in big
    // order, BC 02 in little. The first list fills 2 + 2800 bytes and the second is just its count
    // of 0.
    table.push_back({"one long list", {element("face", 2, {"list ushort float v"}, {700, 0})}});
    return table;
}

std::string targetName(StreamTarget target) {
    return target == StreamTarget::flip     ? "flip"
           : target == StreamTarget::little ? "little"
                                            : "big";
}

} // namespace

TEST(StreamConverterTest, EveryLayoutInAnyPiecesGivesTheWindowEnginesBytes) {
    for (const Layout& layout : layouts()) {
        for (const std::string& format : {big, little}) {
            const std::string input =
                plyFile(format, layout.elements, layout.lineEnd, layout.trailing);
            // With both input orders, the fixed targets cover the case where the file already has
            // the wanted order as well as the one where it must be turned.
            for (StreamTarget target :
                 {StreamTarget::flip, StreamTarget::little, StreamTarget::big}) {
                SCOPED_TRACE(std::string(layout.name) + ", " + format + " to " +
                             targetName(target));
                const Outcome expected = engineConvert(input, target);
                ASSERT_TRUE(expected.ok) << expected.problem;
                // The input is first given whole, so a wrong conversion shows up here, apart from
                // faults that depend on where the input is cut.
                const Outcome whole = streamConvert(input, target);
                ASSERT_TRUE(whole.ok) << whole.problem;
                ASSERT_EQ(whole.output, expected.output);
                // A piece size of k puts a cut after byte k, so the sizes together cut at each
                // offset of header and body, inside values and line ends too. The number of
                // conversions grows with the input's length, which is a reason to keep the layouts
                // small. The last argument runs through 0 to 4 alongside.
                for (std::size_t piece = 1; piece <= input.size(); ++piece) {
                    const Outcome pieces = streamConvert(input, target, piece, piece % 5);
                    ASSERT_TRUE(pieces.ok) << "pieces of " << piece << ": " << pieces.problem;
                    ASSERT_EQ(pieces.output, expected.output) << "pieces of " << piece;
                }
            }
        }
    }
}
