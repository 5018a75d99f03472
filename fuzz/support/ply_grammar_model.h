// A plain model of the PLY header grammar as the conversion reads it: each
// completed header line but the end line, as read, split into tokens at
// spaces and tabs. It gathers the file's format from line 2 and the elements
// with their properties from the later lines, and remembers whether any line
// broke the grammar. Written from the grammar's rules alone, so that the
// conversion fuzz target can check the engine's own reading of the header.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fuzzmodel {

enum class PlyFormat { unknown, ascii, bigEndian, littleEndian };

struct PlyTypeRow {
    std::string_view name;
    int bytes;
    bool integer; // may count the items of a list
};

// Every type a property may name, with the bytes of one value.
inline constexpr std::array<PlyTypeRow, 16> plyTypes{{
    {"char", 1, true},
    {"int8", 1, true},
    {"uchar", 1, true},
    {"uint8", 1, true},
    {"short", 2, true},
    {"int16", 2, true},
    {"ushort", 2, true},
    {"uint16", 2, true},
    {"int", 4, true},
    {"int32", 4, true},
    {"uint", 4, true},
    {"uint32", 4, true},
    {"float", 4, false},
    {"float32", 4, false},
    {"double", 8, false},
    {"float64", 8, false},
}};

struct PlyProperty {
    std::string name;
    bool list = false;
    int countBytes = 0; // lists only
    int valueBytes = 0; // a scalar, or each item of a list
};

struct PlyElement {
    std::string name;
    std::uint64_t count = 0;
    std::vector<PlyProperty> properties;
};

struct PlyGrammarModel {
    PlyFormat format = PlyFormat::unknown;
    std::vector<PlyElement> elements;
    bool lineFailed = false;

    static std::vector<std::string> tokens(const std::string& line) {
        std::vector<std::string> found;
        std::string token;
        for (const char c : line) {
            if (c == ' ' || c == '\t') {
                if (!token.empty()) {
                    found.push_back(token);
                    token.clear();
                }
            } else {
                token.push_back(c);
            }
        }
        if (!token.empty()) {
            found.push_back(token);
        }
        return found;
    }

    // The bytes of a type, or 0 for a name that is not a type.
    static int typeBytes(const std::string& name, bool mustCount) {
        for (const PlyTypeRow& row : plyTypes) {
            if (row.name == name) {
                return mustCount && !row.integer ? 0 : row.bytes;
            }
        }
        return 0;
    }

    // Only the digits 0-9, and a value that fits in 64 bits unsigned.
    static bool countValue(const std::string& text, std::uint64_t& value) {
        value = 0;
        for (const char c : text) {
            if (c < '0' || c > '9') {
                return false;
            }
            const auto digit = static_cast<std::uint64_t>(c - '0');
            if (value > (UINT64_MAX - digit) / 10) {
                return false;
            }
            value = value * 10 + digit;
        }
        return true;
    }

    // One completed line other than the end line: without its line feed,
    // a final carriage return already taken off.
    void readLine(std::int64_t lineNumber, const std::string& line) {
        if (!lineFits(lineNumber, tokens(line))) {
            lineFailed = true;
        }
    }

    bool lineFits(std::int64_t lineNumber, const std::vector<std::string>& t) {
        if (lineNumber == 1) {
            return t.size() == 1 && t[0] == "ply";
        }
        if (lineNumber == 2) {
            if (t.size() != 3 || t[0] != "format") {
                return false;
            }
            if (t[1] == "ascii") {
                format = PlyFormat::ascii;
            } else if (t[1] == "binary_big_endian") {
                format = PlyFormat::bigEndian;
            } else if (t[1] == "binary_little_endian") {
                format = PlyFormat::littleEndian;
            } else {
                return false;
            }
            return true;
        }
        if (t.empty()) {
            return false;
        }
        if (t[0] == "comment" || t[0] == "obj_info") {
            return true;
        }
        if (t[0] == "element") {
            std::uint64_t count = 0;
            if (t.size() != 3 || !countValue(t[2], count)) {
                return false;
            }
            elements.push_back({t[1], count, {}});
            return true;
        }
        if (t[0] != "property" || elements.empty()) {
            return false;
        }
        PlyProperty property;
        if (t.size() == 3 && t[1] != "list") {
            property = {t[2], false, 0, typeBytes(t[1], false)};
        } else if (t.size() == 5 && t[1] == "list") {
            property = {t[4], true, typeBytes(t[2], true), typeBytes(t[3], false)};
            if (property.countBytes == 0) {
                return false;
            }
        } else {
            return false;
        }
        if (property.valueBytes == 0) {
            return false;
        }
        elements.back().properties.push_back(property);
        return true;
    }

    // Ended by its end line on line 3 or later, and no line broke the grammar.
    bool wellFormed(bool endedByEndLine, std::int64_t endLineNumber) const {
        return endedByEndLine && endLineNumber >= 3 && !lineFailed;
    }

    bool binary() const {
        return format == PlyFormat::bigEndian || format == PlyFormat::littleEndian;
    }
};

} // namespace fuzzmodel
