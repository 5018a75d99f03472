// Whole conversions run headless: typed replies, files on disk, screen rows.
#include "support/headless_run.h"
#include "support/hooked_file_system.h"
#include "support/ply_fixtures.h"

#include <gtest/gtest.h>

#include "window/files/buffered_file_system.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

using ply::Order;
using ply::screenRow;

namespace {

// Each test works in a folder of its own, made current so that short names
// are typed as a user would. Every test runs with buffered channels and with
// plain ones, one system call a transfer: the two must not differ.
class Conversion : public ::testing::TestWithParam<bool> {
protected:
    static FileSystem& files() {
        return GetParam() ? posixFileSystem() : unbufferedPosixFileSystem();
    }

    std::string file(std::string_view name) const { return folder_.file(name); }

    CurrentFolder folder_;
};

const std::string bigHeader = ply::meshHeader("format binary_big_endian 1.0", 8, 12);
const std::string littleHeader = ply::meshHeader("format binary_little_endian 1.0", 8, 12);

std::string replaceLine2(const std::string& header, std::string_view line2) {
    const std::size_t start = header.find('\n') + 1;
    const std::size_t end = header.find('\n', start);
    return header.substr(0, start) + std::string(line2) + header.substr(end);
}

} // namespace

TEST_P(Conversion, TypicalRunConvertsBigEndianCube) {
    const std::string body = ply::cubeBody(Order::big);
    writeFileBytes(file("cube.ply"), bigHeader + body);

    HeadlessRun run(files());
    ASSERT_TRUE(run.convert("cube.ply", "out.ply"));

    const std::vector<std::string> expected = {
        "Software by the plyswap developers",
        "Input files and output files must be 8 characters prefix ",
        "and 3 character suffix (DOS standard). ",
        " Beta software use at your own risk.",
        "",
        " This program will only read BINARY ply files ",
        " ENTER BINARY PLY (.PLY) file: ",
        "? cube.ply",
        " Enter name of ouput 3D file (.PLY) ",
        "? out.ply",
        "",
        " cube.ply > out.ply",
        " vertex SECTION found x",
        " vertex SECTION found y",
        " vertex SECTION found z",
        "VERTEX  8 ",
        "FACE  12 ",
        "VFLOAT  3 ",
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(run.row(static_cast<int>(i) + 1), screenRow(expected[i])) << "row " << i + 1;
    }
    EXPECT_EQ(run.row(25), screenRow("Press any key to continue"));
    EXPECT_TRUE(run.flags.exitRequested.load());
    EXPECT_TRUE(run.dialog.shown().empty());

    const std::string expectedOutput = replaceLine2(bigHeader, "format binary_little_endian 1.0") +
                                       ply::reversedBody(body, 8, 3, 12);
    EXPECT_EQ(readFileBytes(file("out.ply")), expectedOutput);
    EXPECT_EQ(expectedOutput.size(), bigHeader.size() + 3 + body.size());
}

TEST_P(Conversion, LittleEndianInputGetsBigEndianLineAndShorterHeader) {
    const std::string body = ply::cubeBody(Order::little);
    writeFileBytes(file("in.ply"), littleHeader + body);

    HeadlessRun run(files());
    ASSERT_TRUE(run.convert("in.ply", "out.ply"));

    const std::string output = readFileBytes(file("out.ply"));
    const std::string expected = replaceLine2(littleHeader, "format binary_big_endian 1.0") +
                                 ply::reversedBody(body, 8, 3, 12);
    // The three bytes the longer line left behind are overwritten by what
    // follows, so the file is exactly the converted mesh.
    EXPECT_EQ(output, expected);
    EXPECT_EQ(ply::reversedBody(ply::cubeBody(Order::little), 8, 3, 12), ply::cubeBody(Order::big));
}

TEST_P(Conversion, CarriageReturnLinesAreRecognisedAndKeptExceptLine2) {
    const std::string header = ply::meshHeader("format binary_big_endian 1.0", 8, 12, "\r\n");
    const std::string body = ply::cubeBody(Order::big);
    writeFileBytes(file("crlf.ply"), header + body);

    HeadlessRun run(files());
    ASSERT_TRUE(run.convert("crlf.ply", "out.ply"));

    EXPECT_EQ(run.row(16), screenRow("VERTEX  8 "));
    EXPECT_EQ(run.row(17), screenRow("FACE  12 "));
    EXPECT_EQ(run.row(18), screenRow("VFLOAT  3 "));
    const std::size_t line2Start = header.find('\n') + 1;
    const std::size_t line2End = header.find('\n', line2Start) + 1;
    const std::string expected = header.substr(0, line2Start) +
                                 "format binary_little_endian 1.0\n" + header.substr(line2End) +
                                 ply::reversedBody(body, 8, 3, 12);
    EXPECT_EQ(readFileBytes(file("out.ply")), expected);
}

// Writers that put a comment first name their format on a later line. That
// line is the format line: it alone is written over, the body is converted
// by the order it names, and the output and the screen are those of the same
// file with its format line on line 2, but for the order of the header's
// lines. With no format line anywhere, line 2 is taken for one, as always.
TEST_P(Conversion, AFormatLineAfterLine2IsTheOneWrittenOver) {
    // A vertex of a float and a double, and one face: a body that only its
    // layout converts right (4-byte words would swap the double's halves).
    const auto layoutBody = [](Order order) {
        std::string body;
        for (std::uint32_t v = 0; v < 2; ++v) {
            body += ply::word(0x01020304 + v, order) + ply::word(0x11121314 + v, order) +
                    ply::word(0x21222324 + v, order);
        }
        return body + '\3' + ply::word(0, order) + ply::word(1, order) + ply::word(1, order);
    };
    const std::vector<std::string> layoutLines = {"element vertex 2",
                                                  "property float x",
                                                  "property double w",
                                                  "element face 1",
                                                  "property list uchar int vertex_indices",
                                                  "end_header"};
    const std::vector<std::string> cubeLines = {
        "element vertex 8", "property float x", "property float y",
        "property float z", "element face 12",  "property list uchar int vertex_indices",
        "end_header"};
    struct Case {
        const char* name;
        std::vector<std::string> lines; // after line 1
        // The same file with its format line on line 2; without one, with
        // the format line line 2 is taken for.
        std::vector<std::string> usualLines;
        std::vector<std::string> rest;
        std::string body;
        const char* lineEnd;
    };
    const Case cases[] = {
        {"a comment before a big-endian format line",
         {"comment made by a scanner", "obj_info serial 42", "format binary_big_endian 1.0"},
         {"format binary_big_endian 1.0", "comment made by a scanner", "obj_info serial 42"},
         layoutLines,
         layoutBody(Order::big),
         "\n"},
        {"a comment before a little-endian format line",
         {"comment made by a scanner", "format binary_little_endian 1.0"},
         {"format binary_little_endian 1.0", "comment made by a scanner"},
         layoutLines,
         layoutBody(Order::little),
         "\n"},
        {"no format line at all",
         {"comment made by a scanner"},
         {"format binary_little_endian 1.0"},
         cubeLines,
         ply::cubeBody(Order::little),
         "\n"},
        {"carriage returns and line feeds",
         {"comment made by a scanner", "format binary_big_endian 1.0"},
         {"format binary_big_endian 1.0", "comment made by a scanner"},
         cubeLines,
         ply::cubeBody(Order::big),
         "\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto fileOf = [&](const std::vector<std::string>& lines) {
            std::string text = std::string("ply") + c.lineEnd;
            for (const std::vector<std::string>* part : {&lines, &c.rest}) {
                for (const std::string& line : *part) {
                    text += line + c.lineEnd;
                }
            }
            return text + c.body;
        };
        const auto convert = [&](const std::string& input, std::vector<std::string>& rows,
                                 std::string& output) {
            writeFileBytes(file("in.ply"), input);
            HeadlessRun run(files());
            ASSERT_TRUE(run.convert("in.ply", "out.ply"));
            EXPECT_TRUE(run.dialog.shown().empty());
            rows = run.rows();
            output = readFileBytes(file("out.ply"));
        };
        std::vector<std::string> rows;
        std::string output;
        convert(fileOf(c.lines), rows, output);
        std::vector<std::string> usualRows;
        std::string usualOutput;
        convert(fileOf(c.usualLines), usualRows, usualOutput);

        EXPECT_EQ(rows, usualRows);
        // The usual file's output with its written-over line 2 put back
        // after the lines that came before it in this file.
        std::string before;
        for (std::size_t i = 0; i + 1 < c.lines.size(); ++i) {
            before += c.lines[i] + c.lineEnd;
        }
        const std::size_t line2 = usualOutput.find('\n') + 1;
        const std::size_t line3 = usualOutput.find('\n', line2) + 1;
        const std::string expected = usualOutput.substr(0, line2) + before +
                                     usualOutput.substr(line2, line3 - line2) +
                                     usualOutput.substr(line3 + before.size());
        EXPECT_EQ(output, expected);
    }
}

TEST_P(Conversion, FirstLineOtherThanPlyIsRejected) {
    writeFileBytes(file("bad.ply"), "PLY\nformat binary_big_endian 1.0\nend_header\n");

    HeadlessRun run(files());
    ASSERT_TRUE(run.convert("bad.ply", "out.ply"));

    EXPECT_EQ(run.row(13), screenRow("Can not read this type of file"));
    EXPECT_EQ(run.row(14), screenRow("Header does not have 'ply' as 1st line"));
    EXPECT_EQ(run.row(15), screenRow("PLY"));
    EXPECT_EQ(run.row(16), screenRow(" 3 "));
    EXPECT_EQ(run.row(17), screenRow(""));
    EXPECT_EQ(run.row(25), screenRow("Press any key to continue"));
    EXPECT_EQ(readFileBytes(file("out.ply")), "PLY\n");
}

TEST_P(Conversion, MissingCountsEndBeforeTheBody) {
    struct Case {
        const char* name;
        std::string header;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"no vertex",
         ply::header({"ply", "format binary_big_endian 1.0", "element face 12", "end_header"}),
         {"VERTEX NOT FOUND!", "CAN NOT PROCESS FILE"}},
        {"neither",
         ply::header({"ply", "format binary_big_endian 1.0", "end_header"}),
         {"VERTEX NOT FOUND!", "FACE NOT FOUND!", "CAN NOT PROCESS FILE"}},
        {"count not a number",
         ply::header({"ply", "format binary_big_endian 1.0", "element vertex many",
                      "element face 6", "end_header"}),
         {"VERTEX NOT FOUND!", "CAN NOT PROCESS FILE"}},
        {"empty input", "", {"VERTEX NOT FOUND!", "FACE NOT FOUND!", "CAN NOT PROCESS FILE"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Bytes after the header are never reached.
        writeFileBytes(file("in.ply"), c.header.empty() ? "" : c.header + "\x01\x02\x03\x04");
        std::filesystem::remove(file("out.ply"));

        HeadlessRun run(files());
        ASSERT_TRUE(run.convert("in.ply", "out.ply"));

        int row = 13;
        for (const std::string& line : c.lines) {
            EXPECT_EQ(run.row(row++), screenRow(line));
        }
        EXPECT_EQ(run.row(row), screenRow(""));
        EXPECT_EQ(run.row(25), screenRow("Press any key to continue"));
        // The header as far as it was copied, line 2 rewritten; no body.
        const std::string expected =
            c.header.empty() ? "" : replaceLine2(c.header, "format binary_little_endian 1.0");
        EXPECT_EQ(readFileBytes(file("out.ply")), expected);
    }
}

// Header lines are recognised at fixed columns of the line as trimmed, with
// lengths that must be exceeded; what each set of lines prints after the echo
// of the names, up to the summary.
TEST_P(Conversion, HeaderLinesAreReadAtFixedColumns) {
    struct Case {
        const char* name;
        std::vector<std::string_view> lines; // between line 2 and "end_header"
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {"float properties of the vertex element",
         {"element vertex 2", "property float x", "property float32 y", "property float",
          "property floatq", "property double z", "property floatyz", "  property float  w  ",
          "element face 1"},
         {" vertex SECTION found x", " vertex SECTION found 2 y", " vertex SECTION found z",
          " vertex SECTION found  w", "VERTEX  2 ", "FACE  1 ", "VFLOAT  4 "}},
        {"floats counted only in the vertex section",
         {"property float a", "element face 1", "property float b", "element vertex 1",
          "element facex", "property float c"},
         {" vertex SECTION found c", "VERTEX  1 ", "FACE  1 ", "VFLOAT  1 "}},
        {"count texts",
         {"element vertex  8", "element face 6", "element face", "property float"},
         {"VERTEX  8 ", "FACE  6 ", "VFLOAT  0 "}},
        {"count followed by other text; column 8 and the one before the count not examined",
         {"elementXvertex98 extra", "element_face75"},
         {"VERTEX  8 ", "FACE  5 ", "VFLOAT  0 "}},
        {"negative vertex count",
         {"element vertex -1", "element face 1"},
         {"VERTEX -1 ", "FACE  1 ", "VFLOAT  0 "}},
        {"end_header among spaces and a carriage return",
         {"element vertex 1", "element face 1", "  end_header  \r", "element face 7"},
         {"VERTEX  1 ", "FACE  1 ", "VFLOAT  0 "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string header = "ply\nformat binary_big_endian 1.0\n";
        for (std::string_view line : c.lines) {
            header += std::string(line) + "\n";
        }
        writeFileBytes(file("in.ply"), header + "end_header\n");

        HeadlessRun run(files());
        ASSERT_TRUE(run.convert("in.ply", "out.ply"));

        for (std::size_t i = 0; i < c.shown.size(); ++i) {
            EXPECT_EQ(run.row(13 + static_cast<int>(i)), screenRow(c.shown[i])) << "line " << i + 1;
        }
    }
}

// What the files hold after a run: an output is cut after what the
// conversion wrote, a file converted in place keeps its length whatever the
// conversion got to, and a mistyped input name leaves no file behind while
// the screen shows what an empty file gives.
TEST_P(Conversion, FilesHoldWhatTheConversionWroteAndNothingStale) {
    const std::string body = ply::cubeBody(Order::big);
    const std::string cube = bigHeader + body;
    const std::string converted = replaceLine2(bigHeader, "format binary_little_endian 1.0") +
                                  ply::reversedBody(body, 8, 3, 12);
    // No face count: the conversion stops after the header pass.
    const std::string noFaces =
        ply::header({"ply", "format binary_big_endian 1.0", "element vertex 8", "property float x",
                     "property float y", "property float z", "end_header"});
    const std::string noFacesRewritten = replaceLine2(noFaces, "format binary_little_endian 1.0");
    const std::string tail(100, 'T');
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> before;
        const char* input;
        const char* output;
        std::vector<std::pair<std::string, std::string>> after; // name, bytes
        std::vector<std::string> absent;
        std::vector<std::string> shown; // lines on the screen
    };
    const Case cases[] = {
        {"an older, longer output",
         {{"cube.ply", cube}, {"out.ply", std::string(2000, 'Z')}},
         "cube.ply",
         "out.ply",
         {{"out.ply", converted}},
         {},
         {}},
        {"in place, with bytes after the faces that are not converted",
         {{"cube.ply", cube + tail}},
         "cube.ply",
         "cube.ply",
         {{"cube.ply", converted + tail}},
         {},
         {}},
        {"in place, stopped after the header",
         {{"half.ply", noFaces + body}},
         "half.ply",
         "half.ply",
         {{"half.ply", noFacesRewritten + (noFaces + body).substr(noFacesRewritten.size())}},
         {},
         {"FACE NOT FOUND!", "CAN NOT PROCESS FILE"}},
        {"a missing input",
         {},
         "nosuch.ply",
         "out.ply",
         {},
         {"nosuch.ply"},
         {"VERTEX NOT FOUND!", "FACE NOT FOUND!", "CAN NOT PROCESS FILE"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& [name, bytes] : c.before) {
            writeFileBytes(file(name), bytes);
        }
        HeadlessRun run(files());
        ASSERT_TRUE(run.convert(c.input, c.output));
        EXPECT_TRUE(run.dialog.shown().empty());
        for (const auto& [name, bytes] : c.after) {
            EXPECT_EQ(readFileBytes(file(name)), bytes) << name;
        }
        for (const std::string& name : c.absent) {
            EXPECT_FALSE(fileExists(file(name))) << name;
        }
        const std::vector<std::string> rows = run.rows();
        for (const std::string& line : c.shown) {
            EXPECT_NE(std::find(rows.begin(), rows.end(), screenRow(line)), rows.end()) << line;
        }
        // Emptied, not removed: it is the current directory.
        for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
            std::filesystem::remove_all(entry.path());
        }
    }
}

// A missing input in a missing folder is still refused at its open.
TEST_P(Conversion, MissingInputFolderIsStillPathNotFound) {
    HeadlessRun run(files());
    ASSERT_TRUE(run.convert("nofolder/in.ply", "out.ply"));
    ASSERT_FALSE(run.dialog.shown().empty());
    EXPECT_EQ(run.dialog.shown().front().caption, "Unhandled Error #76");
    EXPECT_FALSE(fileExists(file("nofolder")));
}

TEST_P(Conversion, FaceWithFourIndicesIsReportedAndConverted) {
    std::string body;
    for (int i = 0; i < 4 * 3; ++i) {
        body += ply::floatWord(static_cast<float>(i), Order::big);
    }
    std::string faces;
    faces += '\x03';
    for (int index : {0, 1, 2}) {
        faces += ply::word(static_cast<std::uint32_t>(index), Order::big);
    }
    faces += '\x04';
    for (int index : {0, 1, 2, 3}) {
        faces += ply::word(static_cast<std::uint32_t>(index), Order::big);
    }
    faces += '\x00';
    const std::string header = ply::meshHeader("format binary_big_endian 1.0", 4, 3);
    writeFileBytes(file("quad.ply"), header + body + faces + "tail");

    HeadlessRun run(files());
    ASSERT_TRUE(run.convert("quad.ply", "out.ply"));

    EXPECT_EQ(run.row(19), screenRow(" NOT 3  4   2 "));
    EXPECT_EQ(run.row(20), screenRow(" NOT 3  0   3 "));
    // The header names every element, so bytes after the last one are kept.
    EXPECT_EQ(readFileBytes(file("out.ply")),
              replaceLine2(header, "format binary_little_endian 1.0") +
                  ply::reversedBody(body + faces, 4, 3, 3) + "tail");
}

TEST_P(Conversion, ShortBodyStopsWhereTheInputEnds) {
    // A header the grammar reads, and one it cannot (the word pass): both
    // stop at the end of the input, the cut value's bytes copied as they are.
    const std::string wellFormed = ply::meshHeader("format binary_big_endian 1.0", 2, 1);
    const std::string unreadable =
        ply::header({"ply", "format binary_big_endian 1.0", "element vertex 2", "property float x",
                     "property float y", "property float z", "element face 1",
                     "property list uchar int", "end_header"});
    for (const std::string& header : {wellFormed, unreadable}) {
        const std::string body = ply::floatWord(1.0f, Order::big) + "\x40";
        writeFileBytes(file("short.ply"), header + body);
        std::filesystem::remove(file("out.ply"));

        HeadlessRun run(files());
        ASSERT_TRUE(run.convert("short.ply", "out.ply"));

        EXPECT_EQ(readFileBytes(file("out.ply")),
                  replaceLine2(header, "format binary_little_endian 1.0") +
                      std::string("\x00\x00\x80\x3F\x40", 5));
        const auto rows = run.trimmedRows();
        const auto line =
            std::find(rows.begin(), rows.end(), "BODY ENDS EARLY IN vertex RECORD  1");
        ASSERT_NE(line, rows.end());
        // The end prompt follows; no line about faces comes before it.
        EXPECT_TRUE(std::all_of(line + 1, rows.end() - 1,
                                [](const std::string& row) { return row.empty(); }));
    }
}

TEST_P(Conversion, HeaderCutAfterElementLinesGoesOnToTheBody) {
    const std::string header =
        ply::header({"ply", "format binary_big_endian 1.0", "element vertex 1", "property float x",
                     "element face 1"});
    writeFileBytes(file("cut.ply"), header);

    HeadlessRun run(files());
    ASSERT_TRUE(run.convert("cut.ply", "out.ply"));

    EXPECT_EQ(run.row(14), screenRow("VERTEX  1 "));
    EXPECT_EQ(run.row(15), screenRow("FACE  1 "));
    EXPECT_EQ(run.row(16), screenRow("VFLOAT  1 "));
    // The body is missing altogether: nothing is made up for it.
    EXPECT_EQ(readFileBytes(file("out.ply")),
              replaceLine2(header, "format binary_little_endian 1.0"));
    EXPECT_EQ(run.row(17), screenRow("BODY ENDS EARLY IN vertex RECORD  1 "));
}

TEST_P(Conversion, FormFeedInHeaderLineClearsTheScreen) {
    const std::string header =
        ply::header({"ply", "format binary_big_endian 1.0", "element vertex 1",
                     "property float \x0c"
                     "abc",
                     "element face 1", "end_header"});
    writeFileBytes(file("ff.ply"), header + std::string(9, '\0'));

    HeadlessRun run(files());
    ASSERT_TRUE(run.convert("ff.ply", "out.ply"));

    // The echoed rest of the line starts with the form feed: the screen is
    // blanked and printing goes on at the top.
    EXPECT_EQ(run.row(1), screenRow("abc"));
    EXPECT_EQ(run.row(2), screenRow("VERTEX  1 "));
    EXPECT_EQ(run.row(3), screenRow("FACE  1 "));
    EXPECT_EQ(run.row(4), screenRow("VFLOAT  1 "));
    EXPECT_EQ(run.row(25), screenRow("Press any key to continue"));
}

TEST_P(Conversion, OutputNameIsTrimmedInputNameIsNot) {
    writeFileBytes(file("cube.ply"), bigHeader + ply::cubeBody(Order::big));

    HeadlessRun run(files());
    ASSERT_TRUE(run.convert("cube.ply", "  out.ply  "));

    EXPECT_TRUE(fileExists(file("out.ply")));
    EXPECT_EQ(run.row(12), screenRow(" cube.ply > out.ply"));

    // The input's name is taken as typed: with its blank it names no file.
    HeadlessRun second(files());
    ASSERT_TRUE(second.convert(" cube.ply", "b.ply"));
    EXPECT_FALSE(fileExists(file(" cube.ply")));
    EXPECT_EQ(second.row(13), screenRow("VERTEX NOT FOUND!"));
}

TEST_P(Conversion, ReplyEditedWithBackspaceAcrossAWrap) {
    writeFileBytes(file("cube.ply"), bigHeader + ply::cubeBody(Order::big));

    HeadlessRun run(files());
    run.start();
    // 80 bytes put "? " and 78 letters on row 8 and two on row 9; three
    // Backspaces take the reply back onto row 8.
    run.type(std::string(80, 'q'));
    run.type("\b\b\b");
    ASSERT_TRUE(run.waitFor([](const HeadlessRun& r) { return r.row(9) == screenRow(""); }));
    run.typeLine("");
    run.typeLine("out.ply");
    ASSERT_TRUE(run.waitForEndPrompt());
    EXPECT_EQ(run.row(8), screenRow("? " + std::string(77, 'q')));
    EXPECT_EQ(run.row(9), screenRow(" Enter name of ouput 3D file (.PLY) "));
    // The edited reply is the name opened (missing, it is not made).
    EXPECT_EQ(run.row(12), screenRow(" " + std::string(77, 'q')));
    EXPECT_FALSE(fileExists(file(std::string(77, 'q'))));
}

TEST_P(Conversion, ClosingWhileANameIsTypedOpensNothing) {
    HeadlessRun run(files());
    run.start();
    run.type("half");
    ASSERT_TRUE(run.waitFor([](const HeadlessRun& r) { return r.row(8) == screenRow("? half"); }));
    run.finish();
    EXPECT_TRUE(run.flags.programStopped.load());
    EXPECT_FALSE(run.flags.exitRequested.load());
    EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::current_path()));
}

TEST_P(Conversion, TypeAheadDoesNotEndTheEndPrompt) {
    writeFileBytes(file("cube.ply"), bigHeader + ply::cubeBody(Order::big));

    HeadlessRun run(files());
    run.start();
    run.typeLine("cube.ply");
    run.typeLine("out.ply");
    run.type("zzz"); // typed while the conversion runs
    ASSERT_TRUE(run.waitForEndPrompt());
    EXPECT_FALSE(run.waitForStop(std::chrono::milliseconds(400)));
    run.pressKey(0, 0x48); // an arrow key ends it
    if (!run.waitForStop(std::chrono::milliseconds(500))) {
        // The key came before the type-ahead was thrown away; press again.
        EXPECT_TRUE(run.endPromptAnswered());
    }
    EXPECT_TRUE(run.flags.exitRequested.load());
}

// A mesh bigger than the channels' buffers, with a few faces that are not
// triangles scattered through it: converted the fast way and value by value,
// the files and the screens are the same.
TEST(ConversionAtScale, BufferedAndPlainChannelsAgree) {
    TemporaryFolder folder;
    constexpr int vertices = 60000;
    constexpr int faces = 60000;
    std::string body;
    for (int i = 0; i < vertices * 3; ++i) {
        body += ply::word(static_cast<std::uint32_t>(i * 2654435761u), Order::big);
    }
    for (int face = 0; face < faces; ++face) {
        const int corners = face % 9973 == 5 ? 4 : (face % 15013 == 7 ? 0 : 3);
        body += static_cast<char>(corners);
        for (int corner = 0; corner < corners; ++corner) {
            body += ply::word(static_cast<std::uint32_t>(face + corner), Order::big);
        }
    }
    const std::string header = ply::meshHeader("format binary_big_endian 1.0", vertices, faces);
    writeFileBytes(folder.file("big.ply"), header + body);

    HeadlessRun buffered(posixFileSystem());
    ASSERT_TRUE(buffered.convert(folder.file("big.ply"), folder.file("fast.ply")));
    HeadlessRun plain(unbufferedPosixFileSystem());
    ASSERT_TRUE(plain.convert(folder.file("big.ply"), folder.file("plain.ply")));

    const std::string fast = readFileBytes(folder.file("fast.ply"));
    EXPECT_TRUE(fast == readFileBytes(folder.file("plain.ply")));
    EXPECT_TRUE(fast == replaceLine2(header, "format binary_little_endian 1.0") +
                            ply::reversedBody(body, vertices, 3, faces));
    // The rows below the echoed names: the counts and every " NOT 3 " line.
    for (int row = 7; row <= 25; ++row) {
        EXPECT_EQ(buffered.row(row), plain.row(row)) << "row " << row;
    }
    EXPECT_EQ(buffered.row(23), screenRow(" NOT 3  4   59844 "));
}

// Several megabytes: the body goes block by block, and faces that are not
// triangles stop a block's conversion wherever they fall, to be named.
TEST(ConversionAtScale, RecordsConvertedAheadMatchTheFileAcrossManyBuffers) {
    TemporaryFolder folder;
    constexpr int vertices = 250000;
    constexpr int faces = 250000;
    std::string body;
    body.reserve(static_cast<std::size_t>(vertices) * 12 + static_cast<std::size_t>(faces) * 17);
    for (int i = 0; i < vertices * 3; ++i) {
        body += ply::word(static_cast<std::uint32_t>(i) * 2246822519u, Order::big);
    }
    for (int face = 0; face < faces; ++face) {
        const int corners = face % 40009 == 11 ? 4 : (face % 65537 == 3 ? 1 : 3);
        body += static_cast<char>(corners);
        for (int corner = 0; corner < corners; ++corner) {
            body += ply::word(static_cast<std::uint32_t>(face * 3 + corner), Order::big);
        }
    }
    const std::string header = ply::meshHeader("format binary_big_endian 1.0", vertices, faces);
    writeFileBytes(folder.file("big.ply"), header + body);

    HeadlessRun run(posixFileSystem());
    ASSERT_TRUE(run.convert(folder.file("big.ply"), folder.file("out.ply")));
    EXPECT_TRUE(readFileBytes(folder.file("out.ply")) ==
                replaceLine2(header, "format binary_little_endian 1.0") +
                    ply::reversedBody(body, vertices, 3, faces));
}

// A mesh of several buffers with a few faces that are not triangles, whose
// values hold no zero byte, so that a zero in the output can only be made up.
std::string sizeableBody(int vertices, int faces) {
    std::string body;
    body.reserve(static_cast<std::size_t>(vertices) * 12 + static_cast<std::size_t>(faces) * 17);
    for (int i = 0; i < vertices * 3; ++i) {
        body += ply::word((static_cast<std::uint32_t>(i) * 2654435761u) | 0x01010101u, Order::big);
    }
    for (int face = 0; face < faces; ++face) {
        const int corners = face % 30011 == 17 ? 4 : 3;
        body += static_cast<char>(corners);
        for (int corner = 0; corner < corners; ++corner) {
            body += ply::word((static_cast<std::uint32_t>(face) * 3 + corner) | 0x01010101u,
                              Order::big);
        }
    }
    return body;
}

// The same name typed twice converts the file in place, into exactly what
// a conversion into a new file writes, whichever way the rewrite of line 2
// moves the body (3 bytes ahead to 3 bytes back): every byte is read before
// a write reaches it. A shorter header leaves the old file's last bytes.
TEST(ConversionAtScale, InPlaceWritesWhatANewFileGetsWhereverTheBodyMoves) {
    TemporaryFolder folder;
    constexpr int vertices = 70000;
    constexpr int faces = 70000;
    const std::string body = sizeableBody(vertices, faces);
    const std::string converted = ply::reversedBody(body, vertices, 3, faces);
    for (int blanks = 0; blanks <= 6; ++blanks) {
        const int moved = 3 - blanks;
        SCOPED_TRACE("body moved by " + std::to_string(moved));
        const std::string header = ply::meshHeader(
            "format binary_big_endian 1.0" + std::string(static_cast<std::size_t>(blanks), ' '),
            vertices, faces);
        const std::string input = header + body;
        writeFileBytes(folder.file("mesh.ply"), input);

        HeadlessRun run(posixFileSystem());
        ASSERT_TRUE(run.convert(folder.file("mesh.ply"), folder.file("mesh.ply")));
        std::string expected = replaceLine2(header, "format binary_little_endian 1.0") + converted;
        if (moved < 0) {
            expected += input.substr(expected.size());
        }
        const std::string result = readFileBytes(folder.file("mesh.ply"));
        ASSERT_EQ(result.size(), expected.size());
        EXPECT_TRUE(result == expected)
            << "first difference at "
            << std::mismatch(result.begin(), result.end(), expected.begin()).first - result.begin();
        EXPECT_EQ(run.row(19), screenRow(" NOT 3  4   18 "));
        EXPECT_EQ(run.row(21), screenRow(" NOT 3  4   60040 "));
    }
}

namespace {

// Cuts the file to cutAt bytes from another process, as another program
// would; true when the cut was made.
bool cutFromAnotherProcess(const std::string& name, std::int64_t cutAt) {
    const pid_t child = ::fork();
    if (child == 0) {
        _exit(::truncate(name.c_str(), cutAt) == 0 ? 0 : 1);
    }
    int status = 1;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

// An input cut short by another process while it is converted ends where
// it now ends: what was converted is the real bytes before the cut, and the
// screen says where the body ended, never zeros converted in their place.
TEST(ConversionAtScale, AnInputCutShortDuringTheConversionEndsWhereTheCutIs) {
    TemporaryFolder folder;
    constexpr int vertices = 200000;
    constexpr int faces = 20000;
    const std::string body = sizeableBody(vertices, faces);
    const std::string header = ply::meshHeader("format binary_big_endian 1.0", vertices, faces);
    writeFileBytes(folder.file("mesh.ply"), header + body);
    constexpr std::int64_t keptVertices = 100000; // past several buffers, inside the vertices
    const auto cutAt = static_cast<std::int64_t>(header.size()) + keptVertices * 12;

    // The input, once read past a point before the cut, is cut short.
    HookedFileSystem cutting;
    bool cut = false;
    const std::string input = folder.file("mesh.ply");
    cutting.beforeRead = [&](const HookedFileSystem::Read& read) {
        if (!cut && read.name == input && read.offset + read.length > cutAt - 5000) {
            cut = cutFromAnotherProcess(input, cutAt);
        }
        return FileFault::none;
    };
    BufferedFileSystem buffered(cutting);
    HeadlessRun run(buffered);
    ASSERT_TRUE(run.convert(folder.file("mesh.ply"), folder.file("out.ply")));
    ASSERT_TRUE(cut);
    const std::string expected =
        replaceLine2(header, "format binary_little_endian 1.0") +
        ply::reversedBody(body.substr(0, keptVertices * 12), static_cast<int>(keptVertices), 3, 0);
    EXPECT_TRUE(readFileBytes(folder.file("out.ply")) == expected);
    const std::vector<std::string> rows = run.rows();
    EXPECT_NE(
        std::find(rows.begin(), rows.end(), screenRow("BODY ENDS EARLY IN vertex RECORD  100001 ")),
        rows.end());
}

INSTANTIATE_TEST_SUITE_P(Channels, Conversion, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Buffered" : "Plain"; });
