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

// Whole records that both channels hold in memory are converted in one
// sweep, with the result the steps above give value by value: the same bytes,
// the same positions. A sweep never raises anything and ends at whatever the
// steps must handle themselves: an event (a pause, a stop), the edge of what
// is in memory, a face that is not a triangle. What it left is then done by
// the steps, which fetch the next bytes and report any failure at their own
// step; the sweep takes over again after.
struct Sweep {
    const std::uint8_t* from = nullptr;
    std::uint8_t* to = nullptr;
    std::int64_t length = 0; // bytes both sides can move
};

Sweep startSweep(ProgramContext& context, const ConversionState& state) {
    const std::int64_t in = channelPosition(state.inputPosition);
    const std::int64_t out = channelPosition(state.outputPosition);
    const MemoryRun held = heldBytes(context.channels, inputChannel, in);
    if (held.length == 0) {
        return {};
    }
    const MemoryRun room = roomForBytes(context.channels, outputChannel, out);
    return {held.bytes, room.bytes, std::min(held.length, room.length)};
}

void endSweep(ProgramContext& context, ConversionState& state, std::int64_t bytes) {
    if (bytes == 0) {
        return;
    }
    tookBytes(context.channels, inputChannel, channelPosition(state.inputPosition), bytes);
    putBytes(context.channels, outputChannel, channelPosition(state.outputPosition), bytes);
    state.inputPosition = state.inputPosition + static_cast<double>(bytes);
    state.outputPosition = state.outputPosition + static_cast<double>(bytes);
}

bool eventWaiting(const ProgramContext& context) {
    return context.errors.eventFlag.load(std::memory_order_relaxed);
}

void reverseWords(const std::uint8_t* from, std::uint8_t* to, std::int64_t words) {
    for (std::int64_t word = 0; word < words; ++word, from += 4, to += 4) {
        to[0] = from[3];
        to[1] = from[2];
        to[2] = from[1];
        to[3] = from[0];
    }
}

// Whole vertices, up to the given number; gives how many were converted.
std::int64_t sweepVertices(ProgramContext& context, ConversionState& state, std::int64_t vertices,
                           std::int64_t valuesPerVertex) {
    constexpr std::int64_t mostValues = 1 << 16;
    if (valuesPerVertex <= 0 || valuesPerVertex > mostValues) {
        return 0;
    }
    const Sweep sweep = startSweep(context, state);
    const std::int64_t vertexBytes = 4 * valuesPerVertex;
    const std::int64_t fit = std::min(vertices, sweep.length / vertexBytes);
    std::int64_t done = 0;
    for (; done < fit && !eventWaiting(context); ++done) {
        reverseWords(sweep.from + done * vertexBytes, sweep.to + done * vertexBytes, valuesPerVertex);
    }
    endSweep(context, state, done * vertexBytes);
    return done;
}

// Whole triangles, up to the given number; gives how many were converted.
std::int64_t sweepTriangles(ProgramContext& context, ConversionState& state, std::int64_t faces) {
    constexpr std::int64_t triangleBytes = 1 + 3 * 4;
    const Sweep sweep = startSweep(context, state);
    const std::int64_t fit = std::min(faces, sweep.length / triangleBytes);
    std::int64_t done = 0;
    for (; done < fit && !eventWaiting(context); ++done) {
        const std::uint8_t* from = sweep.from + done * triangleBytes;
        if (from[0] != 3) {
            break; // the steps report it
        }
        std::uint8_t* to = sweep.to + done * triangleBytes;
        to[0] = from[0];
        reverseWords(from + 1, to + 1, 3);
    }
    endSweep(context, state, done * triangleBytes);
    return done;
}

// Step 220 for one vertex: each of its values reversed.
void convertVertex(ProgramContext& context, ConversionState& state, std::int64_t values) {
    check(context, 220);
    step::countedLoop(state.innerIndex, values, [&] { reverseWord(context, state, vertexWord); });
}

std::int32_t low32(std::int64_t value) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
}

} // namespace

void BodyPass(ProgramContext& context, ConversionState& state) {
    // The two counted loops run by hand so that sweeps can take over runs of
    // records; the counters end as the loops would leave them.
    check(context, 218);
    const std::int64_t vertexEnd = state.vertexCount;
    const std::int64_t values = roundToInteger(state.floatPropertyCount);
    for (std::int64_t running = 1; running <= vertexEnd;) {
        const std::int64_t swept = sweepVertices(context, state, vertexEnd - running + 1, values);
        if (swept > 0) {
            running += swept;
            state.vertexIndex = low32(running - 1);
            continue;
        }
        state.vertexIndex = low32(running);
        convertVertex(context, state, values);
        running = static_cast<std::int64_t>(state.vertexIndex) + 1;
    }

    check(context, 258);
    const std::int64_t faceEnd = state.faceCount;
    for (std::int64_t running = 1; running <= faceEnd;) {
        const std::int64_t swept = sweepTriangles(context, state, faceEnd - running + 1);
        if (swept > 0) {
            running += swept;
            state.innerIndex = low32(running - 1);
            continue;
        }
        state.innerIndex = low32(running);
        convertFace(context, state);
        running = static_cast<std::int64_t>(state.innerIndex) + 1;
    }
}
