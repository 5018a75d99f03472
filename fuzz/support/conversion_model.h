// A plain model of one whole conversion, written straight from the rules of
// the header pass, the count check and the two body passes (by the layout
// the header describes, or by 4-byte words when the header breaks the
// grammar), working on byte vectors. The input and the output may be one and
// the same vector, as when a user names one file twice. It stops and says so
// when the run would take more work than the caller allows, so that a fuzz
// target can leave such inputs out instead of waiting for them.
#pragma once

#include "fuzz/support/ply_grammar_model.h"
#include "fuzz/support/quiet_dialog.h"
#include "fuzz/support/screen_model.h"
#include "window/errors/error_dialog.h"
#include "window/errors/runtime_error.h"
#include "window/text/number_text.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace fuzzmodel {

struct ShownError {
    std::int32_t number = 0;
    std::uint32_t step = 0;
    bool operator==(const ShownError&) const = default;
};

struct ConversionModel {
    enum class Outcome { endPrompt, tooMuchWork };

    // Both may refer to the same vector.
    ConversionModel(std::vector<std::uint8_t>& inputFile, std::vector<std::uint8_t>& outputFile)
        : input(inputFile), output(outputFile) {}

    std::vector<std::uint8_t>& input;
    std::vector<std::uint8_t>& output;
    std::int64_t headerByteLimit = 0; // bytes the header pass may copy
    std::int64_t bodyWordLimit = 0;   // turns of the word pass over vertices without values

    ScreenModel screen;
    std::vector<ShownError> errors;
    std::int32_t vertexCount = 0;
    std::int32_t faceCount = 0;
    float floatPropertyCount = 0;
    bool firstLineRejected = false;
    bool headerTooLong = false;  // the header pass copied more than headerByteLimit
    bool formatLineKept = false; // the format line named the ASCII format and was left as it was
    // Bytes the rewrite of the format line added to the header (negative
    // when it took some away); the body can never add any.
    std::int64_t formatLineGrowth = 0;
    PlyGrammarModel grammar;
    std::int64_t inputPosition = 1;
    std::int64_t outputPosition = 1;
    // Where the body's first byte goes in the output (0 when no body is
    // converted or copied), and how long the output was then: the header
    // pass may have written further (a long line 2 copied before it was
    // written over with a shorter one).
    std::int64_t bodyOutputStart = 0;
    std::int64_t outputBytesBeforeBody = 0;

    static std::string substring(const std::string& text, std::int64_t start, std::int64_t count) {
        const auto length = static_cast<std::int64_t>(text.size());
        if (count <= 0 || start > length) {
            return {};
        }
        return text.substr(static_cast<std::size_t>(start - 1),
                           static_cast<std::size_t>(std::min(count, length - start + 1)));
    }

    static std::string trimmed(std::string text) {
        const std::size_t first = text.find_first_not_of(' ');
        if (first == std::string::npos) {
            return {};
        }
        return text.substr(first, text.find_last_not_of(' ') - first + 1);
    }

    static std::string integerItem(std::int64_t value) {
        return (value < 0 ? "-" : " ") + std::to_string(value < 0 ? -value : value) + " ";
    }

    std::uint8_t readByte(std::int64_t position, bool& delivered) const {
        const auto offset = static_cast<std::size_t>(position - 1);
        delivered = offset < input.size();
        return delivered ? input[offset] : 0;
    }

    void writeByte(std::int64_t position, std::uint8_t byte) {
        const auto offset = static_cast<std::size_t>(position - 1);
        if (output.size() <= offset) {
            output.resize(offset + 1, 0);
        }
        output[offset] = byte;
    }

    // The count in a count text: the low 32 bits of the rounded parse. A
    // radix form too long for 64 bits is error 6 and the count 0.
    std::int32_t count(const std::string& text, std::uint32_t step) {
        HostFlags flags;
        fuzzcheck::QuietDialog dialog;
        ErrorState state(flags, dialog);
        const long double parsed = parseNumber(state, TextValue(text));
        if (state.pendingError.load() != 0) {
            errors.push_back({state.pendingError.load(), step});
        }
        return static_cast<std::int32_t>(
            static_cast<std::uint32_t>(static_cast<std::uint64_t>(roundToInteger(parsed))));
    }

    // A line, as read, whose first word is "format".
    static bool namesFormat(const std::string& asRead) {
        const std::vector<std::string> words = PlyGrammarModel::tokens(asRead);
        return !words.empty() && words[0] == "format";
    }

    // When line 2 names no format: the first later line up to the end line
    // that does, as its number and the position where it begins, or 0 and 0.
    // Only lines that end in a line feed count, as in the pass.
    std::pair<std::int64_t, std::int64_t> laterFormatLine(std::int64_t from) const {
        std::int64_t number = 3;
        std::int64_t start = from;
        std::string line;
        for (std::int64_t at = from; at <= static_cast<std::int64_t>(input.size()); ++at) {
            const std::uint8_t byte = input[static_cast<std::size_t>(at - 1)];
            if (byte != 10) {
                line.push_back(static_cast<char>(byte));
                continue;
            }
            std::string asRead = line;
            if (!asRead.empty() && asRead.back() == '\r') {
                asRead.pop_back();
            }
            if (trimmed(asRead) == "end_header") {
                break;
            }
            if (namesFormat(asRead)) {
                return {number, start};
            }
            line.clear();
            ++number;
            start = at + 1;
        }
        return {0, 0};
    }

    void banner(const std::string& inputName, const std::string& outputName,
                const std::string& credit) {
        screen.printLine({"Software by " + credit});
        screen.printLine({"Input files and output files must be 8 characters prefix "});
        screen.printLine({"and 3 character suffix (DOS standard). "});
        screen.printLine({" Beta software use at your own risk."});
        screen.printText({}, true);
        screen.printLine({" This program will only read BINARY ply files "});
        screen.printLine({" ENTER BINARY PLY (.PLY) file: "});
        reply(inputName);
        screen.printLine({" Enter name of ouput 3D file (.PLY) "});
        reply(outputName);
        screen.printText({}, true);
        screen.printLine({" ", inputName, " > ", trimmed(outputName)});
    }

    void reply(const std::string& typed) {
        screen.printText("? ", false);
        for (const char c : typed) {
            screen.printText(std::string_view(&c, 1), false);
        }
        screen.printText({}, true);
    }

    Outcome run(const std::string& inputName, const std::string& outputName,
                const std::string& credit) {
        banner(inputName, outputName, credit);
        float sectionMarker = 0;
        float formatLineStart = 0;
        std::int64_t lineNumber = 1;
        std::int64_t formatLineBytes = 0; // the format line as read, its line feed included
        // A later format line, when line 2 is none: its number and start.
        std::int64_t laterLine = 0;
        std::int64_t laterStart = 0;
        bool endedByEndLine = false;
        std::string line;
        std::int64_t copied = 0;

        for (;;) {
            bool delivered = false;
            const std::uint8_t byte = readByte(inputPosition, delivered);
            if (!delivered) {
                break; // the input ended before "end_header"
            }
            if (++copied > headerByteLimit) {
                headerTooLong = true;
                return Outcome::tooMuchWork;
            }
            ++inputPosition;
            writeByte(outputPosition++, byte);
            if (byte != 10) {
                line.push_back(static_cast<char>(byte));
                continue;
            }
            // The grammar reads the line as it came, a final CR left out.
            std::string asRead = line;
            if (!asRead.empty() && asRead.back() == '\r') {
                asRead.pop_back();
            }
            if (line.empty()) {
                errors.push_back({5, 123}); // the last byte of an empty line
            } else if (static_cast<std::uint8_t>(line.back()) == 13) {
                line.back() = ' ';
            }
            line = trimmed(line);
            const auto length = static_cast<std::int64_t>(line.size());
            if (line == "end_header") {
                endedByEndLine = true;
                break;
            }
            if (lineNumber == 2 && !namesFormat(asRead)) {
                std::tie(laterLine, laterStart) = laterFormatLine(inputPosition);
            }
            // Every test, the grammar's too, sees the lines in the usual
            // order: a later format line as line 2, the lines before it one
            // further down.
            std::int64_t usual = lineNumber;
            if (laterLine != 0 && lineNumber >= 2 && lineNumber <= laterLine) {
                usual = lineNumber == laterLine ? 2 : lineNumber + 1;
            }
            grammar.readLine(usual, asRead);
            if (lineNumber == 1) {
                if (line != "ply") {
                    screen.printLine({"Can not read this type of file"});
                    screen.printLine({"Header does not have 'ply' as 1st line"});
                    screen.printLine({line});
                    screen.printLine({integerItem(length)});
                    screen.printText({}, true);
                    firstLineRejected = true;
                    endPrompt();
                    return Outcome::endPrompt;
                }
                formatLineStart = static_cast<float>(outputPosition);
            }
            const std::int64_t lineStart =
                laterLine != 0 ? laterStart : static_cast<std::int64_t>(formatLineStart);
            if (usual == 2) {
                formatLineBytes = outputPosition - lineStart;
                formatLineKept = grammar.format == PlyFormat::ascii;
            }
            if (usual == 2 && !formatLineKept) {
                bool toLittle = substring(line, 8, 17) == "binary_big_endian";
                if (grammar.format == PlyFormat::bigEndian) {
                    toLittle = true;
                } else if (grammar.format == PlyFormat::littleEndian) {
                    toLittle = false;
                }
                const std::string replacement =
                    toLittle ? "format binary_little_endian 1.0" : "format binary_big_endian 1.0";
                outputPosition = lineStart;
                for (const char c : replacement) {
                    writeByte(outputPosition++, static_cast<std::uint8_t>(c));
                }
                writeByte(outputPosition++, 10);
                formatLineGrowth =
                    static_cast<std::int64_t>(replacement.size()) + 1 - formatLineBytes;
            }
            if (usual > 3 && length > 15 && sectionMarker == 1 &&
                substring(line, 10, 5) == "float") {
                screen.printLine({" vertex SECTION found ", substring(line, 16, length - 15)});
                floatPropertyCount += 1.0f;
            }
            if (usual > 2 && length > 13 && substring(line, 1, 7) == "element") {
                std::string countText = substring(line, 9, 4);
                if (substring(line, 9, 6) == "vertex") {
                    countText = substring(line, 16, length - 15);
                    vertexCount = count(countText, 190);
                    sectionMarker = 1;
                }
                if (countText == "face") {
                    faceCount = count(substring(line, 14, length - 13), 195);
                    sectionMarker = 2;
                }
            }
            line.clear();
            ++lineNumber;
        }

        if (formatLineKept) {
            // An ASCII body has no byte order: the file is copied as it is.
            screen.printLine({"ASCII FILE COPIED UNCHANGED"});
            bodyOutputStart = outputPosition;
            outputBytesBeforeBody = static_cast<std::int64_t>(output.size());
            copyRest();
            endPrompt();
            return Outcome::endPrompt;
        }
        if (vertexCount == 0) {
            screen.printLine({"VERTEX NOT FOUND!"});
        }
        if (faceCount == 0) {
            screen.printLine({"FACE NOT FOUND!"});
        }
        if (vertexCount == 0 || faceCount == 0) {
            screen.printLine({"CAN NOT PROCESS FILE"});
            endPrompt();
            return Outcome::endPrompt;
        }
        // The counts of the header are whole numbers far below 10 000 000,
        // which print as integers do.
        screen.printLine({"VERTEX ", integerItem(vertexCount)});
        screen.printLine({"FACE ", integerItem(faceCount)});
        const auto values = static_cast<std::int64_t>(std::nearbyint(floatPropertyCount));
        screen.printLine({"VFLOAT ", integerItem(values)});

        // The line number counts the end line here: 3 or more means both
        // fixed lines came before it.
        const bool byLayout = grammar.wellFormed(endedByEndLine, lineNumber) && grammar.binary();
        if (!byLayout && values <= 0 && vertexCount > bodyWordLimit) {
            return Outcome::tooMuchWork; // a vertex costs a turn even without values
        }
        bodyOutputStart = outputPosition;
        outputBytesBeforeBody = static_cast<std::int64_t>(output.size());
        if (byLayout) {
            layoutPass();
        } else {
            wordPass(values);
        }
        endPrompt();
        return Outcome::endPrompt;
    }

    // The word pass, for a header the grammar cannot read: vertices of
    // 4-byte values, then faces of a count byte and 4-byte indices; nothing
    // after the last face is copied.
    void wordPass(std::int64_t values) {
        for (std::int64_t v = 1; v <= vertexCount; ++v) {
            for (std::int64_t i = 1; i <= values; ++i) {
                if (!convertValue(4, nullptr)) {
                    endsEarly("vertex", v);
                    return;
                }
            }
        }
        for (std::int64_t f = 1; f <= faceCount; ++f) {
            std::uint8_t corners = 0;
            if (!convertValue(1, &corners)) {
                endsEarly("face", f);
                return;
            }
            if (corners != 3) {
                notThree(corners, f);
            }
            for (int c = 1; c <= corners; ++c) {
                if (!convertValue(4, nullptr)) {
                    endsEarly("face", f);
                    return;
                }
            }
        }
    }

    // Every element by its properties, in header order, then the rest of
    // the input as it is.
    void layoutPass() {
        const bool bigEndianInput = grammar.format == PlyFormat::bigEndian;
        for (const PlyElement& element : grammar.elements) {
            // The list that holds a face's corners, if this is the face element.
            std::size_t corners = element.properties.size();
            if (element.name == "face") {
                for (std::size_t p = 0; p < element.properties.size(); ++p) {
                    const PlyProperty& property = element.properties[p];
                    if (property.list && corners == element.properties.size()) {
                        corners = p; // the first list, unless one is named below
                    }
                    if (property.list &&
                        (property.name == "vertex_indices" || property.name == "vertex_index")) {
                        corners = p;
                        break;
                    }
                }
            }
            // An element without properties takes no bytes, however many records.
            if (element.properties.empty()) {
                continue;
            }
            for (std::uint64_t record = 1; record <= element.count; ++record) {
                for (std::size_t p = 0; p < element.properties.size(); ++p) {
                    const PlyProperty& property = element.properties[p];
                    if (!property.list) {
                        if (!convertValue(property.valueBytes, nullptr)) {
                            endsEarly(element.name, static_cast<std::int64_t>(record));
                            return;
                        }
                        continue;
                    }
                    std::uint8_t countBytes[8] = {};
                    if (!convertValue(property.countBytes, countBytes)) {
                        endsEarly(element.name, static_cast<std::int64_t>(record));
                        return;
                    }
                    std::uint64_t items = 0;
                    for (int b = 0; b < property.countBytes; ++b) {
                        const int at = bigEndianInput ? b : property.countBytes - 1 - b;
                        items = items << 8 | countBytes[at];
                    }
                    if (p == corners && items != 3) {
                        notThree(static_cast<float>(items), static_cast<std::int64_t>(record));
                    }
                    for (std::uint64_t i = 1; i <= items; ++i) {
                        if (!convertValue(property.valueBytes, nullptr)) {
                            endsEarly(element.name, static_cast<std::int64_t>(record));
                            return;
                        }
                    }
                }
            }
        }
        copyRest();
    }

    // One value: its bytes written in reverse order, and handed to the
    // caller as read. When the input ends inside it, the bytes it still has
    // are written as they are, and the answer is false.
    bool convertValue(int bytes, std::uint8_t* asRead) {
        std::uint8_t value[8] = {};
        int present = 0;
        for (; present < bytes; ++present) {
            bool delivered = false;
            value[present] = readByte(inputPosition + present, delivered);
            if (!delivered) {
                break;
            }
        }
        for (int i = 0; i < present; ++i) {
            writeByte(outputPosition + i, present == bytes ? value[bytes - 1 - i] : value[i]);
        }
        inputPosition += present;
        outputPosition += present;
        if (asRead != nullptr) {
            std::copy_n(value, bytes, asRead);
        }
        return present == bytes;
    }

    void copyRest() {
        for (;;) {
            bool delivered = false;
            const std::uint8_t byte = readByte(inputPosition++, delivered);
            if (!delivered) {
                return;
            }
            writeByte(outputPosition++, byte);
        }
    }

    // A face of other than three corners: the count as a single-precision
    // number and the face's number.
    void notThree(float corners, std::int64_t face) {
        const auto number =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(face)));
        const std::string cornerText = singleText(corners).bytes() + " ";
        const std::string faceText = integerText(number).bytes() + " ";
        screen.printLine({" NOT 3 ", cornerText, " ", faceText});
    }

    void endsEarly(const std::string& element, std::int64_t record) {
        screen.printLine({"BODY ENDS EARLY IN ", element, " RECORD ", integerItem(record)});
    }

    void endPrompt() {
        screen.setPrintArea(25, 25);
        screen.printText({}, true);
        screen.printText("Press any key to continue", false);
    }
};

} // namespace fuzzmodel
