// The streaming engine against the window's engine: the same bytes for every
// layout the window converts, whatever the pieces the input comes in, and
// the same refusal of a first line other than "ply"; the streaming engine's
// own refusals (each tested here): a header the grammar cannot read, a
// short body, lines longer than 64 KiB, negative list counts, a short body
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

const std::vector<std::string> everyTypeName = {
    "char a", "int8 b",  "uchar c", "uint8 d",  "short e", "int16 f",   "ushort g", "uint16 h",
    "int i",  "int32 j", "uint k",  "uint32 l", "float m", "float32 n", "double o", "float64 p"};

ElementSpec element(const std::string& name, std::uint64_t count,
                    std::vector<std::string> properties,
                    std::vector<std::uint64_t> listCounts = {3}) {
    return {name, count, std::move(properties), std::move(listCounts)};
}

const ElementSpec cloud = element("vertex", 5, {"float x", "float y", "float z"});
const ElementSpec coloured = element(
    "vertex", 6, {"float x", "float y", "float z", "uchar red", "uchar green", "uchar blue"});
const ElementSpec triangles = element("face", 4, {"list uchar int vertex_indices"});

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
        lists.push_back(std::string("list ") + count + " double l" + count);
    }
    table.push_back({"every list count type", {element("face", 3, lists, {0, 3, 1, 5})}});
    table.push_back({"faces first", {triangles, cloud}});
    table.push_back(
        {"triangles and quads, values around the list",
         {cloud, element("face", 9, {"uchar flags", "list uchar uint vertex_indices", "short tag"},
                         {3, 3, 4, 3, 4, 4, 3})}});
    table.push_back({"extra elements, empty ones and records without properties",
                     {cloud, element("material", 2, {"uchar r", "float s"}),
                      element("edge", 0, {"int v1", "int v2"}), element("marker", 7, {}), triangles,
                      element("edge", 3, {"int vertex1", "int vertex2", "uchar red"})}});
    table.push_back({"bytes after the last element", {cloud, triangles}, "\n", "tail bytes\n"});
    table.push_back({"CRLF header", {cloud, triangles}, "\r\n"});
    table.push_back({"no elements at all", {}, "\n", "x"});
    table.push_back({"one long list", {element("face", 2, {"list ushort float v"}, {700, 0})}});
    return table;
}

std::string targetName(StreamTarget target) {
    return target == StreamTarget::flip     ? "flip"
           : target == StreamTarget::little ? "little"
                                            : "big";
}

// The window's engine writes a new line 2 with a line feed alone; the
// streaming engine keeps the line's own end. Otherwise their bytes agree.
std::string withInputsLine2End(std::string engineOutput, const std::string& input) {
    const std::size_t inputEnd = input.find('\n', input.find('\n') + 1);
    const std::size_t outputEnd = engineOutput.find('\n', engineOutput.find('\n') + 1);
    if (input[inputEnd - 1] == '\r' && engineOutput[outputEnd - 1] != '\r') {
        engineOutput.insert(outputEnd, 1, '\r');
    }
    return engineOutput;
}

} // namespace

// The window converts a layout with both a vertex and a face count, each
// byte order into the other; the streaming engine's other targets give the
// same bytes for a file in the other order and the file itself for one in
// their own.
TEST(StreamConverterTest, EveryLayoutInAnyPiecesGivesTheWindowEnginesBytes) {
    for (const Layout& layout : layouts()) {
        for (const std::string& format : {big, little}) {
            const std::string input =
                plyFile(format, layout.elements, layout.lineEnd, layout.trailing);
            const Outcome window = engineConvert(input);
            if (!window.ok) {
                EXPECT_EQ(window.problem.rfind("the header gives no ", 0), 0u) << layout.name;
            }
            const Outcome flipped = streamConvert(input, StreamTarget::flip);
            ASSERT_TRUE(flipped.ok) << flipped.problem;
            if (window.ok) {
                ASSERT_EQ(flipped.output, withInputsLine2End(window.output, input))
                    << layout.name << ", " << format;
            }
            for (StreamTarget target :
                 {StreamTarget::flip, StreamTarget::little, StreamTarget::big}) {
                SCOPED_TRACE(std::string(layout.name) + ", " + format + " to " +
                             targetName(target));
                const bool inItsOrder = (target == StreamTarget::big) == (format == big) &&
                                        target != StreamTarget::flip;
                Outcome expected;
                expected.output = inItsOrder ? input : flipped.output;
                const Outcome whole = streamConvert(input, target);
                ASSERT_TRUE(whole.ok) << whole.problem;
                ASSERT_EQ(whole.output, expected.output);
                for (std::size_t piece = 1; piece <= input.size(); ++piece) {
                    const Outcome pieces = streamConvert(input, target, piece, piece % 5);
                    ASSERT_TRUE(pieces.ok) << "pieces of " << piece << ": " << pieces.problem;
                    ASSERT_EQ(pieces.output, expected.output) << "pieces of " << piece;
                }
            }
        }
    }
}

namespace {

const std::string pointCloudFile = plyFile(little, {cloud});
const std::string meshFile = plyFile(big, {cloud, triangles});

// A face element whose one list has the given count type and whose first
// record's count bytes are countBytes, followed by itemBytes.
std::string oneFace(const std::string& format, const std::string& countType,
                    const std::string& countBytes, const std::string& itemBytes) {
    return "ply\n" + format + "\nelement face 1\nproperty list " + countType +
           " uchar vertex_indices\nend_header\n" + countBytes + itemBytes;
}

} // namespace

TEST(StreamConverterTest, RefusesInTheWindowEnginesWords) {
    const struct {
        const char* name;
        std::string input;
        std::string problem;
    } cases[] = {
        {"first line", "plx\nformat binary_big_endian 1.0\nend_header\n",
         "not a PLY file: the first line is not 'ply'"},
        {"first line with a carriage return inside", "p\rly\n",
         "not a PLY file: the first line is not 'ply'"},
        {"no end_header", "ply\nformat binary_big_endian 1.0\nelement vertex 1\n",
         "the header has no end_header line"},
        {"end_header first", "end_header\n",
         "header line 1: the header ends before its format line"},
        {"unknown format", "ply\nformat binary 1.0\nend_header\n",
         "header line 2: unknown format 'binary'"},
        {"unknown line", "ply\nformat binary_big_endian 1.0\nfoo 1\nend_header\n",
         "header line 3: unknown header line 'foo'"},
        {"short body", meshFile.substr(0, meshFile.size() - 6),
         "the body ends early: in element 'face', record 4, after byte " +
             std::to_string(meshFile.size() - 6)},
        {"header only", plyFile(big, {cloud}).substr(0, plyFile(big, {cloud}).size() - 60),
         "the body ends early: in element 'vertex', record 1, after byte " +
             std::to_string(plyFile(big, {cloud}).size() - 60)},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // The window refuses the first line alike; the rest it converts as
        // its fixed columns read the header, or as far as the body goes.
        if (test.problem.rfind("not a PLY file", 0) == 0) {
            const Outcome engine = engineConvert(test.input);
            ASSERT_FALSE(engine.ok);
            EXPECT_EQ(engine.problem, test.problem);
        }
        for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
            const Outcome stream = streamConvert(test.input, StreamTarget::flip, piece);
            EXPECT_FALSE(stream.ok);
            EXPECT_EQ(stream.problem, test.problem) << "pieces of " << piece;
        }
    }
    EXPECT_EQ(streamConvert("", StreamTarget::flip).problem, "the file is empty: not a PLY file");
}

TEST(StreamConverterTest, RefusesWhatTheWindowEngineLetsThrough) {
    const std::string ascii = "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\n"
                              "end_header\n1.5\n";
    const struct {
        const char* name;
        std::string input;
        StreamTarget target;
        std::string problem;
    } cases[] = {
        // The window's engine copies such a file without looking at its body.
        {"short body of a file copied unchanged",
         pointCloudFile.substr(0, pointCloudFile.size() - 1), StreamTarget::little,
         "the body ends early: in element 'vertex', record 5, after byte " +
             std::to_string(pointCloudFile.size() - 1)},
        // It reads 0xFF as 255 items, and there are.
        {"negative char count", oneFace(little, "char", "\xFF", std::string(255, 'i')),
         StreamTarget::flip, "negative list count: in element 'face', record 1"},
        // It reads -1 as 4294967295 items and finds the body short.
        {"negative int count", oneFace(big, "int", "\xFF\xFF\xFF\xFF", "abc"), StreamTarget::flip,
         "negative list count: in element 'face', record 1"},
        {"negative short count, little-endian", oneFace(little, "int16", "\x02\x80", "abc"),
         StreamTarget::flip, "negative list count: in element 'face', record 1"},
        // It reads on to the end of the header before it tells, and here
        // finds no end.
        {"end_header with a tab", "ply\nformat binary_big_endian 1.0\nend_header\t\n",
         StreamTarget::flip,
         "header line 3: 'end_header' is not alone on its line (only spaces may stand beside "
         "it)"},
        // It fails on any empty header line, with a message about itself.
        {"empty first line", "\nply\n", StreamTarget::flip,
         "not a PLY file: the first line is not 'ply'"},
        {"empty line", "ply\nformat binary_big_endian 1.0\n\nend_header\n", StreamTarget::flip,
         "header line 3: an empty line"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
            const Outcome stream = streamConvert(test.input, test.target, piece);
            EXPECT_FALSE(stream.ok);
            EXPECT_EQ(stream.problem, test.problem) << "pieces of " << piece;
        }
    }
    // A count of a signed type with its high bit clear is an ordinary count,
    // and so is any count of an unsigned type: its one-byte items are copied.
    for (const char* countType : {"char", "uchar"}) {
        const std::string input = oneFace(little, countType, "\x7F", std::string(127, 'i'));
        EXPECT_EQ(streamConvert(input, StreamTarget::flip, 5).output,
                  oneFace(big, countType, "\x7F", std::string(127, 'i')));
    }
    EXPECT_TRUE(streamConvert(oneFace(big, "uint", "\xFF\xFF\xFF\xFF", ""), StreamTarget::flip)
                    .problem.find("body ends early") != std::string::npos);
    // A text file asked to flip has no order to flip: it is copied.
    EXPECT_EQ(streamConvert(ascii, StreamTarget::flip, 4).output, ascii);
}

namespace {

// Feeds pieces until one throws; gives the bytes fed by then (all of them
// when none threw) and the message.
std::size_t bytesUntilRefused(const std::string& input, std::size_t piece, std::string& problem) {
    StreamConverter converter(StreamTarget::flip);
    streamtest::StringSink sink;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(input.data());
    std::size_t at = 0;
    try {
        for (; at < input.size(); at += piece) {
            converter.feed({bytes + at, std::min(piece, input.size() - at)}, sink);
        }
    } catch (const PlyContentError& error) {
        problem = error.what();
        return std::min(at + piece, input.size());
    }
    return input.size();
}

} // namespace

TEST(StreamConverterTest, AHeaderLineMayHold64KiBAndNoMore) {
    const std::string start = "ply\nformat binary_little_endian 1.0\n";
    const std::string body = "element vertex 1\nproperty uchar x\nend_header\nZ";
    const std::string longest = "comment " + std::string(64 * 1024 - 8, 'c');
    const std::string allowed = start + longest + "\n" + body;
    EXPECT_EQ(streamConvert(allowed, StreamTarget::big, 1000).output,
              "ply\nformat binary_big_endian 1.0\n" + longest + "\n" + body);
    EXPECT_EQ(streamConvert(start + longest + "\r\n" + body, StreamTarget::big).problem,
              "header line 3 is longer than 64 KiB");

    // A line far longer is refused within the piece that passes the bound.
    std::string problem;
    const std::string endless = start + "comment " + std::string(4u << 20, 'c');
    EXPECT_LE(bytesUntilRefused(endless, 4096, problem), start.size() + 64 * 1024 + 4096);
    EXPECT_EQ(problem, "header line 3 is longer than 64 KiB");
    EXPECT_LE(bytesUntilRefused(std::string(100 * 1024, ' ') + "ply\n", 4096, problem),
              64 * 1024 + 4096);
    EXPECT_EQ(problem, "header line 1 is longer than 64 KiB");
}

TEST(StreamConverterTest, AFirstLineIsRefusedAsSoonAsItCannotBePly) {
    const struct {
        std::string input;
        std::size_t refusedAfter; // bytes
    } cases[] = {
        {std::string(1 << 20, '\0'), 1}, // a device of zeros
        {"   plyx", 7},
        {"ply\r ", 5},
        {"  end_headers", 13},
        {"PLY", 1},
    };
    for (const auto& test : cases) {
        std::string problem;
        EXPECT_EQ(bytesUntilRefused(test.input, 1, problem), test.refusedAfter) << test.input;
        EXPECT_EQ(problem, "not a PLY file: the first line is not 'ply'");
    }
    // Lines 1 that are "ply" for the window's engine too.
    for (const std::string first : {"ply", "  ply  ", "ply\r", "ply \r"}) {
        const std::string input = first + "\n" + meshFile.substr(4);
        const Outcome expected = engineConvert(input);
        ASSERT_TRUE(expected.ok) << expected.problem;
        EXPECT_EQ(streamConvert(input, StreamTarget::flip, 2).output, expected.output);
    }
}

TEST(StreamConverterTest, TheOutputIsTheHeaderWithLine2ReplacedAndNothingMore) {
    // Line 2 far longer than its replacement, and little after it: the
    // window's engine writes the shorter header over the longer one and
    // leaves the end of the longer one in place.
    const std::string rest = "\r\nelement vertex 1\r\nproperty short x\r\nelement face 1\r\n"
                             "property list uchar uchar vertex_indices\r\nend_header\r\n";
    const std::string input =
        "ply\r\nformat binary_big_endian 1.0" + std::string(300, ' ') + rest + "AB\x01Z";
    const std::string expected = "ply\r\nformat binary_little_endian 1.0" + rest + "BA\x01Z";
    for (std::size_t piece : {0, 1, 9}) {
        EXPECT_EQ(streamConvert(input, StreamTarget::flip, piece).output, expected);
    }
    const Outcome engine = engineConvert(input);
    ASSERT_TRUE(engine.ok) << engine.problem;
    const std::string engineOutput = withInputsLine2End(engine.output, input);
    EXPECT_EQ(engineOutput.substr(0, expected.size()), expected);
    EXPECT_GT(engine.output.size(), expected.size());
}

TEST(StreamConverterTest, AHugeListStreamsPastInBoundedMemory) {
    // One face of 4294967295 floats (16 GiB): 64 MiB of it go by in pieces
    // that cut values, and every byte comes out converted as soon as its
    // value is whole. Body byte j is j mod 256, so byte j of the output is
    // the input's byte j with its place in the value turned around.
    const std::string header = "ply\nformat binary_big_endian 1.0\nelement face 1\n"
                               "property list uint float v\nend_header\n";
    class CheckingSink final : public OutputSink {
    public:
        explicit CheckingSink(std::uint64_t headerBytes) : headerBytes_(headerBytes) {}
        std::span<std::uint8_t> room(std::size_t bytes) override {
            EXPECT_LE(bytes, OutputSink::maxRoomRequest);
            buffer_.resize(std::max(bytes, std::size_t{256 * 1024}));
            return buffer_;
        }
        void wrote(std::size_t bytes) override {
            for (std::size_t i = 0; i < bytes; ++i, ++at) {
                if (at >= headerBytes_ + 4) {
                    const std::uint64_t j = at - headerBytes_ - 4;
                    wrong += buffer_[i] != static_cast<std::uint8_t>(j / 4 * 4 + 3 - j % 4);
                }
            }
        }
        std::uint64_t at = 0;
        std::uint64_t wrong = 0;

    private:
        std::uint64_t headerBytes_;
        std::vector<std::uint8_t> buffer_;
    } sink(header.size() + 3); // line 2 grows by 3 bytes

    StreamConverter converter(StreamTarget::flip);
    const std::string start = header + "\xFF\xFF\xFF\xFF";
    converter.feed({reinterpret_cast<const std::uint8_t*>(start.data()), start.size()}, sink);
    std::vector<std::uint8_t> piece(65531);
    std::uint64_t fed = 0;
    while (fed < (64u << 20)) {
        for (std::uint8_t& byte : piece) {
            byte = static_cast<std::uint8_t>(fed++);
        }
        converter.feed(piece, sink);
        // Nothing held back but the bytes of one cut value.
        EXPECT_EQ(sink.at, converter.bytesWritten());
        EXPECT_EQ(converter.bytesWritten(), converter.bytesRead() + 3 - fed % 4);
    }
    EXPECT_EQ(sink.wrong, 0u);
    EXPECT_THROW(converter.finish(sink), PlyContentError);
}

TEST(StreamConverterTest, TellsWhatItMakesOfTheFileOnceTheHeaderIsRead) {
    const std::size_t headerBytes = meshFile.find("end_header\n") + 11;
    for (StreamTarget target : {StreamTarget::flip, StreamTarget::big}) {
        StreamConverter converter(target);
        streamtest::StringSink sink;
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(meshFile.data());
        converter.feed({bytes, headerBytes - 1}, sink);
        EXPECT_FALSE(converter.headerDone());
        EXPECT_FALSE(converter.copiesUnchanged());
        converter.feed({bytes + headerBytes - 1, meshFile.size() - headerBytes + 1}, sink);
        converter.finish(sink);
        ASSERT_TRUE(converter.headerDone());
        EXPECT_EQ(converter.layout().elements.size(), 2u);
        EXPECT_EQ(converter.layout().elements[1].count, 4u);
        EXPECT_EQ(converter.copiesUnchanged(), target == StreamTarget::big);
        EXPECT_EQ(converter.outputFormat(), target == StreamTarget::big
                                                ? PlyFormat::binaryBigEndian
                                                : PlyFormat::binaryLittleEndian);
        EXPECT_EQ(converter.bytesRead(), meshFile.size());
        EXPECT_EQ(converter.bytesWritten(), sink.bytes.size());
        EXPECT_EQ(converter.trailingBytesDropped(), 0u);
    }
    // A refusal stays: every later call says the same.
    StreamConverter converter(StreamTarget::flip);
    streamtest::StringSink sink;
    const std::uint8_t wrong[] = {'x', '\n'};
    EXPECT_THROW(converter.feed(wrong, sink), PlyContentError);
    try {
        converter.finish(sink);
        ADD_FAILURE() << "finish after a refusal";
    } catch (const PlyContentError& error) {
        EXPECT_STREQ(error.what(), "not a PLY file: the first line is not 'ply'");
    }
}
