#include "converter/body/word_body_pass.h"

#include "converter/body/body_steps.h"
#include "converter/body/body_sweep.h"
#include "converter/step_runner.h"
#include "text/number_text.h"

#include <algorithm>

using step::check;

namespace {

// The word pass's two records, as the line that reports a short body names them.
constexpr const char* vertexRecordName = "vertex";
constexpr const char* faceRecordName = "face";

// Steps 259-286: the count byte copied as it is, then that many indices.
// False when the input ended inside the face.
bool convertFace(ProgramContext& context, ConversionState& state) {
    std::uint8_t countByte = 0;
    if (!convertValue(context, state, 1, listCountSteps, &countByte)) {
        return false;
    }
    state.listCount = static_cast<float>(countByte);
    nameFaceNotTriangle(context, state);

    // The corner loop counts in single precision, as the count byte does.
    const double end = state.listCount;
    double running = 1.0;
    check(context, 270);
    while (running <= end) {
        state.cornerIndex = static_cast<float>(running);
        if (!convertValue(context, state, 4, faceValueSteps)) {
            return false;
        }
        running = static_cast<double>(state.cornerIndex) + 1.0;
    }
    return true;
}

// Runs of whole vertices and triangles go through sweeps (body_sweep.h); a
// face that is not a triangle is left to the steps, which report it.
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

// Step 220 for one vertex: each of its values reversed. False when the
// input ended inside the vertex.
bool convertVertex(ProgramContext& context, ConversionState& state, std::int64_t values) {
    check(context, 220);
    bool whole = true;
    step::countedLoop(state.innerIndex, values, [&] {
        whole = whole && convertValue(context, state, 4, vertexValueSteps);
    });
    return whole;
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
        if (!convertVertex(context, state, values)) {
            reportBodyEnd(context, state, vertexRecordName, running);
            return;
        }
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
        if (!convertFace(context, state)) {
            reportBodyEnd(context, state, faceRecordName, running);
            return;
        }
        running = static_cast<std::int64_t>(state.innerIndex) + 1;
    }
}
