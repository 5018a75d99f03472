/*
 * Builds a PlyLayout from the lines of a PLY header, handed over one at a time. Each line is cut
 * into words, and the first word picks the branch that checks it and adds an element or a
 * property. The first line that breaks the grammar is recorded with its number, and later lines
 * are still read and may extend the layout. The order of calls matters: line numbers decide what
 * the first two lines may be, and only the closing endHeader sets wellFormed.
 */
#include "engine/ply/ply_layout.h"

#include <limits>

namespace {

struct TypeName {
    const char* name;
    PlyType type;
};

// Every type has an old name and a sized one; files use both.
constexpr TypeName typeNames[] = {
    {"char", PlyType::int8},       {"int8", PlyType::int8},       {"uchar", PlyType::uint8},
    {"uint8", PlyType::uint8},     {"short", PlyType::int16},     {"int16", PlyType::int16},
    {"ushort", PlyType::uint16},   {"uint16", PlyType::uint16},   {"int", PlyType::int32},
    {"int32", PlyType::int32},     {"uint", PlyType::uint32},     {"uint32", PlyType::uint32},
    {"float", PlyType::float32},   {"float32", PlyType::float32}, {"double", PlyType::float64},
    {"float64", PlyType::float64},
};

struct FormatName {
    const char* name;
    PlyFormat format;
};

constexpr FormatName formatNames[] = {
    {"ascii", PlyFormat::ascii},
    {"binary_big_endian", PlyFormat::binaryBigEndian},
    {"binary_little_endian", PlyFormat::binaryLittleEndian},
};

// The longest line the grammar takes, a list property, has five words, so no word it needs is
// dropped.
constexpr std::size_t mostTokens = 6;

// The words are views into the line given to tokensOf and die with its bytes; names the layout
// keeps are copied into strings.
struct Tokens {
    std::string_view words[mostTokens];
    std::size_t count = 0; // may exceed mostTokens: only the first ones are kept
};

bool isBlank(char byte) {
    return byte == ' ' || byte == '\t';
}

Tokens tokensOf(std::string_view line) {
    Tokens tokens;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && isBlank(line[at])) {
            ++at;
        }
        // Trailing blanks end here; otherwise "ply " would count an empty second word and be
        // refused.
        if (at == line.size()) {
            break;
        }
        const std::size_t start = at;
        while (at < line.size() && !isBlank(line[at])) {
            ++at;
        }
        if (tokens.count < mostTokens) {
            tokens.words[tokens.count] = line.substr(start, at - start);
        }
        // Counted even when not stored, so that an exact test such as count == 3 also refuses an
        // overlong line.
        ++tokens.count;
    }
    return tokens;
}

// A plain decimal: digits only, no sign, no radix prefix, no fraction.
bool decimalCount(std::string_view text, std::uint64_t& value) {
    if (text.empty()) {
        return false;
    }
    // From here on value is overwritten even if the text is then refused, so it means something
    // only after true.
    value = 0;
    for (char digit : text) {
        if (digit < '0' || digit > '9') {
            return false;
        }
        const auto next = static_cast<std::uint64_t>(digit - '0');
        // Tested before multiplying, since the product would wrap. With 1844674407370955161 read
        // so far, a next digit of 5 just reaches the largest value and passes, while 6 lowers the
        // bound to 1844674407370955160 and is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - next) / 10) {
            return false;
        }
        value = value * 10 + next;
    }
    return true;
}

bool isIntegerType(PlyType type) {
    return type != PlyType::float32 && type != PlyType::float64;
}

std::string quoted(std::string_view word) {
    std::string text(1, '\'');
    text.append(word);
    text += '\'';
    return text;
}

} // namespace

int plyTypeSize(PlyType type) {
    switch (type) {
    case PlyType::int8:
    case PlyType::uint8:
        return 1;
    case PlyType::int16:
    case PlyType::uint16:
        return 2;
    case PlyType::int32:
    case PlyType::uint32:
    case PlyType::float32:
        return 4;
    case PlyType::float64:
        return 8;
    }
    return 1;
}

// The match is exact, case included; type keeps its old value when no name fits.
bool plyTypeNamed(std::string_view name, PlyType& type) {
    for (const TypeName& entry : typeNames) {
        if (name == entry.name) {
            type = entry.type;
            return true;
        }
    }
    return false;
}

bool plyFormatLine(std::string_view line) {
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    const Tokens tokens = tokensOf(line);
    return tokens.count > 0 && tokens.words[0] == "format";
}

// Keeps the first problem only, because later ones may just follow from it: after a refused first
// element line, its properties fail too for want of an element.
void PlyHeaderReader::fail(std::string why) {
    if (!failed_) {
        failed_ = true;
        layout_.problemLine = lineNumber_;
        layout_.problem = std::move(why);
    }
}

void PlyHeaderReader::readLine(std::string_view line) {
    ++lineNumber_;
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    const Tokens tokens = tokensOf(line);
    const std::string_view keyword = tokens.count > 0 ? tokens.words[0] : std::string_view();

    if (lineNumber_ == 1) {
        if (tokens.count != 1 || keyword != "ply") {
            fail("the first line is not 'ply'");
        }
        // Returns after a failure too, so a wrong first line is not also read as an element or a
        // property.
        return;
    }
    if (lineNumber_ == 2 && keyword != "format" && place_ == FormatLinePlace::firstFormatLine) {
        formatPending_ = true; // and the line reads as any later one
    } else if (lineNumber_ == 2 || (formatPending_ && keyword == "format")) {
        const bool second = lineNumber_ == 2;
        // Cleared before the checks, so the first format line settles the matter, good or bad;
        // another one further on ends as an unknown header line.
        formatPending_ = false;
        if (keyword != "format" || tokens.count != 3) {
            fail(second ? "the second line is not 'format <type> <version>'"
                        : "the format line is not 'format <type> <version>'");
            return;
        }
        for (const FormatName& entry : formatNames) {
            if (tokens.words[1] == entry.name) {
                layout_.format = entry.format;
            }
        }
        // This branch runs at most once per header, so unknown here means that no name matched.
        if (layout_.format == PlyFormat::unknown) {
            fail("unknown format " + quoted(tokens.words[1]));
        }
        return;
    }
    if (keyword == "comment" || keyword == "obj_info") {
        return;
    }
    if (keyword == "element") {
        PlyElement element;
        if (tokens.count != 3) {
            fail("an element line is not 'element <name> <count>'");
            return;
        }
        if (!decimalCount(tokens.words[2], element.count)) {
            // A word is never empty, so one of digits alone can only have failed by overflow:
            // "99999999999999999999" is called too large, "-3" and "1e6" not plain numbers.
            const bool digits =
                tokens.words[2].find_first_not_of("0123456789") == std::string_view::npos;
            fail("the count of element " + quoted(tokens.words[1]) +
                 (digits ? " is too large (at most " +
                               std::to_string(std::numeric_limits<std::uint64_t>::max()) + ")"
                         : " is not a plain number"));
            // The refused element is not added, so properties that follow join the element before
            // it, in a layout that has already failed.
            return;
        }
        element.name = tokens.words[1];
        layout_.elements.push_back(std::move(element));
        return;
    }
    if (keyword == "property") {
        // A property belongs to the latest element, and back() below needs one to exist.
        if (layout_.elements.empty()) {
            fail("a property comes before any element");
            return;
        }
        PlyProperty property;
        // "property list idx" has three words but is kept out of the plain form, so it is reported
        // as a malformed line and not as an unknown type 'list'.
        if (tokens.count == 5 && tokens.words[1] == "list") {
            property.isList = true;
            // The order of the tests matters: plyTypeNamed fills countType before isIntegerType
            // looks at it.
            if (!plyTypeNamed(tokens.words[2], property.countType) ||
                !isIntegerType(property.countType)) {
                fail("unknown list count type " + quoted(tokens.words[2]));
                return;
            }
            if (!plyTypeNamed(tokens.words[3], property.type)) {
                fail("unknown type " + quoted(tokens.words[3]));
                return;
            }
            property.name = tokens.words[4];
        } else if (tokens.count == 3 && tokens.words[1] != "list") {
            if (!plyTypeNamed(tokens.words[1], property.type)) {
                fail("unknown type " + quoted(tokens.words[1]));
                return;
            }
            property.name = tokens.words[2];
        } else {
            fail("a property line is not 'property <type> <name>' or "
                 "'property list <count type> <type> <name>'");
            return;
        }
        layout_.elements.back().properties.push_back(std::move(property));
        return;
    }
    // Also reached by a line of blanks alone, which yields no words.
    if (keyword.empty()) {
        fail("an empty line");
        return;
    }
    if (keyword == "end_header") {
        // The end is found by the line itself, trimmed of spaces only (as
        // the window finds it); a tab or a word beside it makes it another
        // line, which an "unknown header line 'end_header'" would not tell.
        fail("'end_header' is not alone on its line (only spaces may stand beside it)");
        return;
    }
    fail("unknown header line " + quoted(keyword));
}

void PlyHeaderReader::endHeader() {
    ++lineNumber_;
    ended_ = true;
    if (lineNumber_ < 3 || formatPending_) {
        fail("the header ends before its format line");
    }
    layout_.wellFormed = !failed_;
}
