// The body layout a PLY header describes: its elements in header order, each
// with a record count and its properties, and the body's format. Read line
// by line as the header is copied (PlyHeaderReader), so that the body can be
// converted value by value, each by its own size.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The value types of the format; every one has two names.
enum class PlyType : std::uint8_t { int8, uint8, int16, uint16, int32, uint32, float32, float64 };

// Bytes a value of the type takes in the body: 1, 2, 4 or 8.
int plyTypeSize(PlyType type);
// The type a header names ("uchar" and "uint8" alike); false for any other word.
bool plyTypeNamed(std::string_view name, PlyType& type);

enum class PlyFormat : std::uint8_t { unknown, ascii, binaryBigEndian, binaryLittleEndian };

struct PlyProperty {
    std::string name;
    PlyType type = PlyType::uint8; // the value, or each item of a list
    bool isList = false;
    PlyType countType = PlyType::uint8; // lists only: always an integer type
};

struct PlyElement {
    std::string name;
    std::uint64_t count = 0;
    std::vector<PlyProperty> properties;
};

struct PlyLayout {
    PlyFormat format = PlyFormat::unknown;
    std::vector<PlyElement> elements;

    // Set when every line up to end_header followed the grammar: line 1
    // "ply", line 2 a format line, then only comment, obj_info, element and
    // property lines with known types and plain decimal counts, and every
    // property after an element.
    bool wellFormed = false;
    // The first line the grammar could not read (1-based), and why; 0 and
    // empty while there is none.
    std::int64_t problemLine = 0;
    std::string problem;
};

// A header line, as read, whose first word is "format" (a final carriage
// return ignored, words separated by blanks): a format line, well written
// or not.
bool plyFormatLine(std::string_view line);

// Where a header's format line may stand. The format puts it on line 2, and
// a header with any other line 2 is refused. A reader that converts such
// headers all the same (the window, which reads what its fixed columns can)
// takes the first later format line instead when line 2 is none: the lines
// before it then read as they would after it.
enum class FormatLinePlace : std::uint8_t { secondLine, firstFormatLine };

// Reads completed header lines in order. A line is given as read, without
// its line feed; a final carriage return is ignored and tokens are separated
// by blanks (spaces and tabs). Whoever copies the header decides which line
// ends it and says so with endHeader instead of handing that line over.
class PlyHeaderReader {
public:
    explicit PlyHeaderReader(FormatLinePlace place = FormatLinePlace::secondLine) : place_(place) {}

    void readLine(std::string_view line);
    // The header's end line came; the layout is complete.
    void endHeader();
    bool ended() const { return ended_; }
    // The layout as far as the lines read; wellFormed only once ended.
    const PlyLayout& layout() const { return layout_; }

private:
    void fail(std::string why);

    FormatLinePlace place_;
    PlyLayout layout_;
    std::int64_t lineNumber_ = 0;
    // Line 2 was no format line and a later one may be (firstFormatLine only).
    bool formatPending_ = false;
    bool ended_ = false;
    bool failed_ = false;
};
