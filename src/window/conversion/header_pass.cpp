#include "window/conversion/header_pass.h"

#include "engine/stream/header_stream.h"
#include "window/conversion/step_runner.h"
#include "window/errors/allocation_site.h"
#include "window/text/number_text.h"

#include <string>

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

// Steps 138 and 141-172: line 2 is written over, from where it began, with
// the format line of the other byte order and a single line feed.
void rewriteFormatLine(ProgramContext& context, ConversionState& state) {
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
    state.outputPosition = state.formatLineStart;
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

    if (state.lineNumber == 2) {
        check(context, 141);
        state.formatLineKept = formatLineStays(state);
        if (!state.formatLineKept) {
            rewriteFormatLine(context, state);
        }
    } else {
        check(context, 141);
    }

    if (state.lineNumber > 3 && length > 15 && state.sectionMarker == 1) {
        check(context, 175);
        countFloatProperty(context, state, length);
    } else {
        check(context, 175);
    }

    if (state.lineNumber > 2 && length > 13) {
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
