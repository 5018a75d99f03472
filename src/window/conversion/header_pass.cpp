#include "window/conversion/header_pass.h"

#include "engine/memory/page_buffer.h"
#include "engine/ply/ply_layout.h"
#include "engine/stream/header_stream.h"
#include "window/conversion/step_runner.h"
#include "window/errors/allocation_site.h"
#include "window/text/number_text.h"

#include <string>
#include <string_view>

using step::channelPosition;
using step::check;
using step::inputChannel;
using step::numberItem;
using step::outputChannel;
using step::printEmptyLine;
using step::printLine;

namespace {

// Step numbers of the two ways line 2 is rewritten.
struct FormatRewrite {
    PlyFormat replacement; // the line is the streaming engine's for this format
    StepNumber choose, rewind, loop, pick, load, write, advance;
    StepNumber feedLoad, feedWrite, feedAdvance;
};

constexpr FormatRewrite toBigEndian{
    PlyFormat::binaryBigEndian, 149, 150, 151, 152, 153, 154, 155, 157, 158, 159};
constexpr FormatRewrite toLittleEndian{
    PlyFormat::binaryLittleEndian, 162, 163, 164, 165, 166, 167, 168, 170, 171, 172};

// Steps 138 and 141-172: the format line is written over, from where it
// began, with the format line of the other byte order and a single line feed.
void rewriteFormatLine(ProgramContext& context, ConversionState& state, double lineStart) {
    state.fieldText = substring(state.currentLine, 8, 17);
    check(context, 142);
    // A format line the grammar reads names its order wherever its words
    // stand; only a line it cannot read is judged by its fixed columns.
    const PlyFormat format = state.header.layout().format;
    const bool bigEndianInput = format == PlyFormat::binaryBigEndian ||
                                (format != PlyFormat::binaryLittleEndian &&
                                 textDiffers(state.fieldText, "binary_big_endian") == 0);
    check(context, 143);
    const FormatRewrite& rewrite = bigEndianInput ? toLittleEndian : toBigEndian;
    state.fieldText = TextValue(formatLineText(rewrite.replacement));
    check(context, rewrite.choose);
    state.outputPosition = lineStart;
    check(context, rewrite.rewind);

    const std::int64_t end = state.fieldText.length();
    check(context, rewrite.loop);
    step::countedLoop(state.innerIndex, end, [&] {
        state.restText = substring(state.fieldText, state.innerIndex, 1);
        check(context, rewrite.pick);
        assignText(state.byteBuffer, state.restText);
        check(context, rewrite.load);
        writeAt(context.channels, outputChannel, channelPosition(state.outputPosition),
                state.byteBuffer);
        check(context, rewrite.write);
        state.outputPosition = state.outputPosition + 1;
        check(context, rewrite.advance);
    });

    assignText(state.byteBuffer, oneByteText(context.errors, 10));
    check(context, rewrite.feedLoad);
    writeAt(context.channels, outputChannel, channelPosition(state.outputPosition),
            state.byteBuffer);
    check(context, rewrite.feedWrite);
    state.outputPosition = state.outputPosition + 1;
    check(context, rewrite.feedAdvance);
}

// Each byte order becomes the other; an ASCII file has no byte order to
// change: it keeps its format line and is copied.
bool formatLineStays(const ConversionState& state) {
    const PlyFormat format = state.header.layout().format;
    return format != PlyFormat::unknown && streamOutputFormat(format, StreamTarget::flip) == format;
}

// Steps 175-180: a float property of the vertex element is echoed and counted.
void countFloatProperty(ProgramContext& context, ConversionState& state, std::int32_t length) {
    state.fieldText = substring(state.currentLine, 10, 5);
    check(context, 176);
    state.restText = substring(state.currentLine, 16, length - 15);
    check(context, 177);
    if (textEquals(state.fieldText, "float") != 0) {
        check(context, 178);
        printLine(context, {" vertex SECTION found ", state.restText});
        check(context, 179);
        state.floatPropertyCount = state.floatPropertyCount + 1.0f;
        check(context, 180);
    } else {
        check(context, 178);
    }
}

// The low 32 bits of the rounded count, as a signed value.
std::int32_t countFrom(ProgramContext& context, const TextValue& text) {
    const std::int64_t rounded = roundToInteger(parseNumber(context.errors, text));
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(static_cast<std::uint64_t>(rounded)));
}

// Steps 183-196: element lines give the counts and mark the section.
void readElementLine(ProgramContext& context, ConversionState& state, std::int32_t length) {
    state.fieldText = substring(state.currentLine, 1, 7);
    check(context, 184);
    state.restText = substring(state.currentLine, 9, 6);
    check(context, 185);
    state.countText = substring(state.currentLine, 9, 4);
    check(context, 186);
    const bool element = textEquals(state.fieldText, "element") != 0;
    check(context, 187);
    if (!element) {
        return;
    }
    const bool vertex = textEquals(state.restText, "vertex") != 0;
    check(context, 188);
    if (vertex) {
        state.countText = substring(state.currentLine, 16, length - 15);
        check(context, 189);
        state.vertexCount = countFrom(context, state.countText);
        check(context, 190);
        state.sectionMarker = 1;
        check(context, 191);
    }
    const bool face = textEquals(state.countText, "face") != 0;
    check(context, 193);
    if (face) {
        state.countText = substring(state.currentLine, 14, length - 13);
        check(context, 194);
        state.faceCount = countFrom(context, state.countText);
        check(context, 195);
        state.sectionMarker = 2;
        check(context, 196);
    }
}

enum class LineVerdict { goOn, endOfHeader, firstLineRejected };

// The most of a header line kept for its tests and its echo.
constexpr std::int32_t longestKeptLine = std::int32_t{1} << 20;

// The line that ends the header, as the pass finds it in the bytes it keeps
// of a line: the final carriage return blanked, spaces trimmed.
bool endsHeader(std::string_view kept) {
    if (!kept.empty() && kept.back() == '\r') {
        kept.remove_suffix(1);
    }
    const std::size_t first = kept.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return false;
    }
    return kept.substr(first, kept.find_last_not_of(' ') - first + 1) == "end_header";
}

// Line 2 is no format line. Writers that put a comment first still name
// their format on a later line, and that line tells the body's byte order:
// taking line 2 for it would swap the body the wrong way and leave two
// format lines. The header lines from the input position on are read ahead,
// as the pass will keep them, without being taken (the pass reads them again
// as it copies them, and in place their old bytes stay kept for it), up to
// the end line, the input's end or the first format line. That line is the
// format line; nothing before it is rewritten, so it begins at the same
// position in the output as in the input. Without one, line 2 stays the
// format line. Nothing is raised: a read that fails ends the search, and its
// fault is met by the pass's own read.
void findLaterFormatLine(ProgramContext& context, ConversionState& state) {
    constexpr std::int64_t blockBytes = 4096;
    PageBytes block;
    {
        const AllocationSite site(allocationSite::channelBuffers);
        block = allocatePageBytes(blockBytes);
    }
    const AllocationSite site(allocationSite::textStorage);
    std::string kept;
    double lineNumber = state.lineNumber + 1;
    std::int64_t lineStart = channelPosition(state.inputPosition);
    std::int64_t position = lineStart;
    for (;;) {
        const std::int64_t got =
            readBlock(context.channels, inputChannel, position, block.get(), blockBytes);
        if (got <= 0) {
            return;
        }
        for (std::int64_t at = 0; at < got; ++at) {
            const auto byte = static_cast<char>(block[static_cast<std::size_t>(at)]);
            if (byte != '\n') {
                if (static_cast<std::int64_t>(kept.size()) < longestKeptLine) {
                    kept.push_back(byte);
                }
                continue;
            }
            if (endsHeader(kept)) {
                return;
            }
            if (plyFormatLine(kept)) {
                state.laterFormatLine = lineNumber;
                state.laterFormatLineStart = static_cast<double>(lineStart);
                return;
            }
            kept.clear();
            lineNumber = lineNumber + 1;
            lineStart = position + at + 1;
        }
        position += got;
    }
}

// The number a line has in the usual order: a later format line counts as
// line 2 and the lines before it move one down, so that every test sees the
// header as if its format line stood on line 2.
double usualLineNumber(const ConversionState& state) {
    if (state.laterFormatLine == 0 || state.lineNumber < 2 ||
        state.lineNumber > state.laterFormatLine) {
        return state.lineNumber;
    }
    return state.lineNumber == state.laterFormatLine ? 2 : state.lineNumber + 1;
}

// Steps 122-201: a completed line is tidied and tested at fixed columns.
LineVerdict finishLine(ProgramContext& context, ConversionState& state) {
    // The grammar reads the line as it came, before it is tidied for the
    // fixed columns.
    const std::string asRead(state.currentLine.view());
    const std::int32_t rawLength = state.currentLine.length();
    state.fieldText = substring(state.currentLine, rawLength, 1);
    check(context, 122);
    state.lastByteValue = static_cast<float>(firstByteValue(context.errors, state.fieldText));
    check(context, 123);
    if (state.lastByteValue == 13) {
        check(context, 125);
        // Only the final carriage return is blanked; others stay in the line.
        overwriteSubstring(context.errors, state.currentLine, rawLength, 1, " ");
        check(context, 126);
    } else {
        check(context, 125);
    }
    state.currentLine = trimLeading(trimTrailing(state.currentLine));
    check(context, 128);
    const std::int32_t length = state.currentLine.length();

    if (textEquals(state.currentLine, "end_header") != 0) {
        state.header.endHeader();
        check(context, 129);
        return LineVerdict::endOfHeader;
    }
    state.header.readLine(asRead);
    check(context, 129);

    if (state.lineNumber == 1) {
        check(context, 130);
        if (textDiffers(state.currentLine, "ply") != 0) {
            check(context, 131);
            printLine(context, {"Can not read this type of file"});
            check(context, 132);
            printLine(context, {"Header does not have 'ply' as 1st line"});
            check(context, 133);
            printLine(context, {state.currentLine});
            check(context, 134);
            printLine(context, {numberItem(length)});
            check(context, 135);
            printEmptyLine(context);
            check(context, 136);
            return LineVerdict::firstLineRejected;
        }
        check(context, 131);
        state.formatLineStart = static_cast<float>(state.outputPosition);
        check(context, 138);
    } else {
        check(context, 130);
    }

    if (state.lineNumber == 2 && !plyFormatLine(asRead)) {
        findLaterFormatLine(context, state);
    }
    const double lineNumber = usualLineNumber(state);
    if (lineNumber == 2) {
        check(context, 141);
        state.formatLineKept = formatLineStays(state);
        if (!state.formatLineKept) {
            rewriteFormatLine(context, state,
                              state.laterFormatLine == 0 ? state.formatLineStart
                                                         : state.laterFormatLineStart);
        }
    } else {
        check(context, 141);
    }

    if (lineNumber > 3 && length > 15 && state.sectionMarker == 1) {
        check(context, 175);
        countFloatProperty(context, state, length);
    } else {
        check(context, 175);
    }

    if (lineNumber > 2 && length > 13) {
        check(context, 183);
        readElementLine(context, state, length);
    } else {
        check(context, 183);
    }

    state.currentLine = TextValue();
    check(context, 200);
    state.lineNumber = state.lineNumber + 1;
    check(context, 201);
    return LineVerdict::goOn;
}

} // namespace

HeaderOutcome HeaderPass(ProgramContext& context, ConversionState& state) {
    for (;;) {
        check(context, 114);
        const std::int64_t readPosition = channelPosition(state.inputPosition);
        readAt(context.channels, inputChannel, readPosition, state.byteBuffer);
        const bool gotByte = step::bytesDelivered(context.channels, inputChannel, readPosition) > 0;
        check(context, 114);
        // Past the end of the input a read delivers zero bytes for ever; a
        // header without "end_header" ends here instead, and the count check
        // then reports whatever is missing.
        if (!gotByte) {
            return HeaderOutcome::complete;
        }
        state.inputPosition = state.inputPosition + 1;
        check(context, 115);
        writeAt(context.channels, outputChannel, channelPosition(state.outputPosition),
                state.byteBuffer);
        check(context, 116);
        state.outputPosition = state.outputPosition + 1;
        check(context, 117);
        state.byteCopy = state.byteBuffer.text();
        check(context, 118);
        state.byteValue = static_cast<float>(firstByteValue(context.errors, state.byteCopy));
        check(context, 119);
        if (state.byteValue != 10) {
            check(context, 121);
            // Only the first MiB of a line is kept for its tests and its
            // echo; every byte is still copied above, so that a line without
            // an end costs bounded memory instead of all there is.
            if (state.currentLine.length() < longestKeptLine) {
                const AllocationSite site(allocationSite::textStorage);
                state.currentLine = concatenate(std::move(state.currentLine), state.byteCopy);
            }
            check(context, 203);
            continue;
        }
        check(context, 121);
        switch (finishLine(context, state)) {
        case LineVerdict::endOfHeader:
            return HeaderOutcome::complete;
        case LineVerdict::firstLineRejected:
            return HeaderOutcome::firstLineRejected;
        case LineVerdict::goOn:
            break;
        }
    }
}
