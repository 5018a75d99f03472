#include "converter/body_pass.h"

#include "converter/step_runner.h"
#include "text/number_text.h"

#include <algorithm>
#include <string>

using step::channelPosition;
using step::check;
using step::inputChannel;
using step::numberItem;
using step::outputChannel;
using step::printLine;

namespace {

// Step numbers of one reversed value, for a vertex property or a face index.
struct WordSteps {
    StepNumber read, advanceInput, copy, reverse, load, write, advanceOutput;
};

constexpr WordSteps vertexWord{221, 222, 232, 233, 234, 235, 236};
constexpr WordSteps faceWord{271, 272, 282, 283, 284, 285, 286};

constexpr std::size_t wordLength = 4;

// One 4-byte value read, its bytes put in the opposite order, written.
void reverseWord(ProgramContext& context, ConversionState& state, const WordSteps& steps) {
    readAt(context.channels, inputChannel, channelPosition(state.inputPosition),
           state.wordReadBuffer);
    check(context, steps.read);
    state.inputPosition = state.inputPosition + 4;
    check(context, steps.advanceInput);
    // The copy and the reversed value reuse the storage of the texts they
    // replace: the body is millions of values, and none of them allocates.
    std::string& copy = state.byteCopy.bytes();
    copy.resize(wordLength);
    std::copy_n(state.wordReadBuffer.view().data(), wordLength, copy.data());
    check(context, steps.copy);
    // Bytes 4, 3, 2 and 1 of the copy, in this order.
    std::string& reversed = state.currentLine.bytes();
    reversed.resize(wordLength);
    std::reverse_copy(copy.data(), copy.data() + wordLength, reversed.data());
    check(context, steps.reverse);
    assignText(state.wordWriteBuffer, state.currentLine);
    check(context, steps.load);
    writeAt(context.channels, outputChannel, channelPosition(state.outputPosition),
            state.wordWriteBuffer);
    check(context, steps.write);
    state.outputPosition = state.outputPosition + 4;
    check(context, steps.advanceOutput);
}

// Steps 259-286: the count byte copied as it is, then that many indices.
void convertFace(ProgramContext& context, ConversionState& state) {
    readAt(context.channels, inputChannel, channelPosition(state.inputPosition), state.byteBuffer);
    check(context, 259);
    state.inputPosition = state.inputPosition + 1;
    check(context, 260);
    writeAt(context.channels, outputChannel, channelPosition(state.outputPosition),
            state.byteBuffer);
    check(context, 261);
    state.outputPosition = state.outputPosition + 1;
    check(context, 262);
    const TextValue countByte = state.byteBuffer.text();
    check(context, 263);
    state.listCount = static_cast<float>(firstByteValue(context.errors, countByte));
    check(context, 264);
    if (state.listCount != 3) {
        check(context, 267);
        printLine(context, {" NOT 3 ", numberItem(state.listCount), " ",
                            numberItem(state.innerIndex)});
        check(context, 268);
    } else {
        check(context, 267);
    }

    // The corner loop counts in single precision, as the count byte does.
    const double end = state.listCount;
    double running = 1.0;
    check(context, 270);
    while (running <= end) {
        state.cornerIndex = static_cast<float>(running);
        reverseWord(context, state, faceWord);
        running = static_cast<double>(state.cornerIndex) + 1.0;
    }
}

} // namespace

void BodyPass(ProgramContext& context, ConversionState& state) {
    check(context, 218);
    step::countedLoop(state.vertexIndex, state.vertexCount, [&] {
        const std::int64_t values = roundToInteger(state.floatPropertyCount);
        check(context, 220);
        step::countedLoop(state.innerIndex, values,
                          [&] { reverseWord(context, state, vertexWord); });
    });
    check(context, 258);
    step::countedLoop(state.innerIndex, state.faceCount, [&] { convertFace(context, state); });
}
