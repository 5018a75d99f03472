#include "window/conversion/body/word_body_pass.h"

#include "window/conversion/body/body_steps.h"
#include "window/conversion/body/body_sweep.h"
#include "window/conversion/step_runner.h"
#include "window/text/number_text.h"

#include <cstdint>
#include <optional>

using step::check;

namespace {

// The word pass's two records, as the line that reports a short body names them.
constexpr const char* vertexRecordName = "vertex";
constexpr const char* faceRecordName = "face";

// Steps 259-286: the count byte copied as it is, then that many indices.
// False when the input ended inside the face. given, listNamed: as
// RecordSteps::takeRecord has them.
bool convertFace(ProgramContext& context, ConversionState& state, const std::uint8_t** given,
                 bool listNamed) {
    std::uint8_t countByte = 0;
    if (!convertValue(context, state, 1, listCountSteps, &countByte, given)) {
        return false;
    }
    state.listCount = static_cast<float>(countByte);
    if (!listNamed) {
        nameFaceNotTriangle(context, state);
    }

    // The corner loop counts in single precision, as the count byte does.
    const double end = state.listCount;
    double running = 1.0;
    check(context, 270);
    while (running <= end) {
        state.cornerIndex = static_cast<float>(running);
        if (!convertValue(context, state, 4, faceValueSteps, nullptr, given)) {
            return false;
        }
        running = static_cast<double>(state.cornerIndex) + 1.0;
    }
    return true;
}

// Step 220 for one vertex: each of its values reversed. False when the
// input ended inside the vertex.
bool convertVertex(ProgramContext& context, ConversionState& state, std::int64_t values,
                   const std::uint8_t** given) {
    check(context, 220);
    bool whole = true;
    step::countedLoop(state.innerIndex, values, [&] {
        whole = whole && convertValue(context, state, 4, vertexValueSteps, nullptr, given);
    });
    return whole;
}

std::int32_t low32(std::uint64_t value) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

// The two records as the fixed columns see them, for the blocks: a vertex of
// 4-byte values, a face of a count byte and 4-byte indices. Every value is
// reversed whatever its type, so any 4-byte type serves.
PlyElement vertexElement(std::int64_t count, std::int64_t values) {
    PlyElement element{vertexRecordName, static_cast<std::uint64_t>(count), {}};
    element.properties.assign(static_cast<std::size_t>(values),
                              PlyProperty{"value", PlyType::float32, false, PlyType::uint8});
    return element;
}

PlyElement faceElement(std::int64_t count) {
    return {faceRecordName,
            static_cast<std::uint64_t>(count),
            {PlyProperty{"corners", PlyType::int32, true, PlyType::uint8}}};
}

class VertexSteps final : public RecordSteps {
public:
    VertexSteps(ProgramContext& context, ConversionState& state, std::int64_t values)
        : context_(context), state_(state), values_(values) {}

    bool takeRecord(std::uint64_t record, const std::uint8_t*& given, bool) override {
        state_.vertexIndex = low32(record);
        if (!convertVertex(context_, state_, values_, given != nullptr ? &given : nullptr)) {
            reportBodyEnd(context_, vertexRecordName, static_cast<std::int64_t>(record));
            return false;
        }
        return true;
    }
    void nameList(std::uint64_t, std::uint64_t) override {}
    void sweptThrough(std::uint64_t record) override { state_.vertexIndex = low32(record); }

private:
    ProgramContext& context_;
    ConversionState& state_;
    std::int64_t values_;
};

class FaceSteps final : public RecordSteps {
public:
    FaceSteps(ProgramContext& context, ConversionState& state) : context_(context), state_(state) {}

    bool takeRecord(std::uint64_t record, const std::uint8_t*& given, bool listNamed) override {
        state_.innerIndex = low32(record);
        if (!convertFace(context_, state_, given != nullptr ? &given : nullptr, listNamed)) {
            reportBodyEnd(context_, faceRecordName, static_cast<std::int64_t>(record));
            return false;
        }
        return true;
    }
    void nameList(std::uint64_t record, std::uint64_t count) override {
        state_.innerIndex = low32(record);
        state_.listCount = static_cast<float>(count);
        nameFaceNotTriangle(context_, state_);
    }
    void sweptThrough(std::uint64_t record) override { state_.innerIndex = low32(record); }

private:
    ProgramContext& context_;
    ConversionState& state_;
};

} // namespace

void BodyPass(ProgramContext& context, ConversionState& state) {
    check(context, 218);
    const std::int64_t vertexEnd = state.vertexCount;
    const std::int64_t values = roundToInteger(state.floatPropertyCount);
    // A vertex of more values than a block holds goes by the steps alone,
    // and so does one of no values, which takes no bytes.
    constexpr std::int64_t mostValues = 1 << 16;
    if (vertexEnd > 0 && values > 0 && values <= mostValues) {
        VertexSteps steps(context, state, values);
        if (!sweepElement(context, state, vertexElement(vertexEnd, values), true, std::nullopt,
                          steps)) {
            return;
        }
    } else {
        for (std::int64_t running = 1; running <= vertexEnd;) {
            state.vertexIndex = low32(static_cast<std::uint64_t>(running));
            if (!convertVertex(context, state, values, nullptr)) {
                reportBodyEnd(context, vertexRecordName, running);
                return;
            }
            running = static_cast<std::int64_t>(state.vertexIndex) + 1;
        }
    }

    check(context, 258);
    const std::int64_t faceEnd = state.faceCount;
    if (faceEnd > 0) {
        FaceSteps steps(context, state);
        sweepElement(context, state, faceElement(faceEnd), true, std::size_t{0}, steps);
    }
}
