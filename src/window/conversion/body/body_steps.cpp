/*
 * Converts a body one value at a time: the bytes come from the input channel or from memory the
 * caller already holds, are reversed, and go to the output channel. Both file positions live in
 * the shared ConversionState and move on by the bytes handled, so calls must follow the order of
 * the values in the file. A check with the step's number follows each stage.
 */
#include "window/conversion/body/body_steps.h"

#include "window/conversion/step_runner.h"

#include <algorithm>
#include <string>

using step::channelPosition;
using step::check;
using step::inputChannel;
using step::outputChannel;

namespace {

// Each size reads into a buffer of its own that outlives the read, so that
// a failed read leaves what the one before it put there.
FixedText& readBufferFor(ConversionState& state, int size) {
    // Any size other than 1, 2 or 4 ends up in the double-word buffer.
    switch (size) {
    case 1:
        return state.byteBuffer;
    case 2:
        return state.halfWordReadBuffer;
    case 4:
        return state.wordReadBuffer;
    default:
        return state.doubleWordReadBuffer;
    }
}

} // namespace

bool convertValue(ProgramContext& context, ConversionState& state, int size,
                  const ValueSteps& steps, std::uint8_t* asRead, const std::uint8_t** given) {
    FixedText& readBuffer = readBufferFor(state, size);
    // Starts as the full size, so that given bytes and a failed read both count as a whole value.
    std::int64_t delivered = size;
    // The caller must have at least size bytes left at *given. Moving the pointer on lets
    // successive calls walk through a record without reading the channel.
    if (given != nullptr && *given != nullptr) {
        std::copy_n(*given, size, readBuffer.data());
        *given += size;
    } else {
        const std::int64_t at = channelPosition(state.inputPosition);
        readAt(context.channels, inputChannel, at, readBuffer);
        // After a failed read the value goes on as the read left it, as if
        // it had worked; only a read that met the end of the input stops
        // the pass.
        if (!errorPending(context.errors)) {
            delivered = std::clamp<std::int64_t>(
                step::bytesDelivered(context.channels, inputChannel, at), 0, size);
        }
    }
    check(context, steps.read);
    // With 3 bytes left of a 4-byte value, those 3 are written unreversed, both positions rise by
    // 3 and the result is false. With none left, nothing is written and the positions stay.
    if (delivered < size) {
        if (delivered > 0) {
            FixedText cut(static_cast<std::int32_t>(delivered));
            std::copy_n(readBuffer.data(), delivered, cut.data());
            writeAt(context.channels, outputChannel, channelPosition(state.outputPosition), cut);
            check(context, steps.write);
            state.inputPosition = state.inputPosition + static_cast<double>(delivered);
            state.outputPosition = state.outputPosition + static_cast<double>(delivered);
        }
        return false;
    }
    state.inputPosition = state.inputPosition + size;
    check(context, steps.advanceInput);
    // Taken before the reversal, so the caller sees the bytes in the input's order.
    if (asRead != nullptr) {
        std::copy_n(readBuffer.data(), size, asRead);
    }
    check(context, steps.copy);
    // Reversing into a separate buffer (01 02 03 04 becomes 04 03 02 01) leaves the read buffer as
    // read, which a later failed read of the same size relies on.
    FixedText writeBuffer(size);
    std::reverse_copy(readBuffer.data(), readBuffer.data() + size, writeBuffer.data());
    check(context, steps.reverse);
    check(context, steps.load);
    writeAt(context.channels, outputChannel, channelPosition(state.outputPosition), writeBuffer);
    check(context, steps.write);
    state.outputPosition = state.outputPosition + size;
    check(context, steps.advanceOutput);
    return true;
}

// Step 267 is checked for every face, step 268 only when the line was printed: a count of 3 passes
// silently, a count of 4 is reported.
void nameFaceNotTriangle(ProgramContext& context, ConversionState& state) {
    check(context, 267);
    if (state.listCount != 3) {
        step::printLine(context, {" NOT 3 ", step::numberItem(state.listCount), " ",
                                  step::numberItem(state.innerIndex)});
        check(context, 268);
    }
}

// Only prints and checks its step; ending the pass is up to the caller.
void reportBodyEnd(ProgramContext& context, std::string_view element, std::int64_t record) {
    step::printLine(
        context, {"BODY ENDS EARLY IN ", TextValue(element), " RECORD ", step::numberItem(record)});
    check(context, 298);
}
