#include "converter/body/layout_body_pass.h"

#include "converter/body/body_steps.h"
#include "converter/body/body_sweep.h"
#include "converter/step_runner.h"
#include "converter/swap/record_swapper.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

using step::channelPosition;
using step::check;
using step::inputChannel;
using step::outputChannel;

namespace {

constexpr std::size_t noList = std::numeric_limits<std::size_t>::max();

// The list a face's corners are in: the one named for vertex indices, or
// else its first list. Other elements have none to check.
std::size_t cornerListOf(const PlyElement& element) {
    if (element.name != "face") {
        return noList;
    }
    std::size_t firstList = noList;
    for (std::size_t index = 0; index < element.properties.size(); ++index) {
        const PlyProperty& property = element.properties[index];
        if (!property.isList) {
            continue;
        }
        if (property.name == "vertex_indices" || property.name == "vertex_index") {
            return index;
        }
        firstList = std::min(firstList, index);
    }
    return firstList;
}

std::uint64_t countFromBytes(const std::uint8_t* bytes, int size, bool bigEndian) {
    std::uint64_t value = 0;
    for (int index = 0; index < size; ++index) {
        const std::uint8_t byte = bytes[bigEndian ? index : size - 1 - index];
        value = (value << 8) | byte;
    }
    return value;
}

// A face that does not hold 3 corners is named on the screen, and is
// converted all the same.
void reportCorners(ProgramContext& context, ConversionState& state, std::uint64_t corners,
                   std::int64_t record) {
    state.listCount = static_cast<float>(corners);
    state.innerIndex = static_cast<std::int32_t>(static_cast<std::uint32_t>(record));
    nameFaceNotTriangle(context, state);
}

class ElementPass {
public:
    ElementPass(ProgramContext& context, ConversionState& state, const PlyElement& element,
                bool bigEndian)
        : context_(context), state_(state), element_(element), bigEndian_(bigEndian),
          swapper_(element, bigEndian),
          cornerList_(state.policy.nameFacesNotTriangles ? cornerListOf(element) : noList) {}

    // False when the input ended inside the element.
    bool run() {
        // Records without properties take no bytes, however many there are.
        if (element_.properties.empty()) {
            return true;
        }
        const std::uint64_t count = element_.count;
        std::uint64_t done = 0;
        while (done < count) {
            const std::uint64_t left = count - done;
            const std::int64_t swept = sweep(done + 1, left);
            if (swept > 0) {
                done += static_cast<std::uint64_t>(swept);
                continue;
            }
            const bool whole = recordBySteps(static_cast<std::int64_t>(done + 1));
            cornersShown_ = false;
            if (!whole) {
                reportBodyEnd(context_, state_, element_.name, static_cast<std::int64_t>(done + 1));
                return false;
            }
            ++done;
        }
        return true;
    }

private:
    // Records held in memory on both sides, as many as there are; 0 when
    // the steps must take the next one. Runs of one shape follow each other
    // in the same memory; a face that is not a triangle is named first, at
    // the start of a sweep of its own.
    std::int64_t sweep(std::uint64_t record, std::uint64_t left) {
        Sweep memory = startSweep(context_, state_);
        std::uint64_t done = 0;
        std::int64_t bytes = 0;
        while (done < left && memory.length > bytes) {
            const std::uint8_t* from = memory.from + bytes;
            const std::int64_t length = memory.length - bytes;
            std::uint64_t most = left - done;
            if (cornerList_ != noList) {
                std::uint64_t corners = 0;
                if (!swapper_.listCount(from, length, cornerList_, corners)) {
                    break;
                }
                if (corners != 3) {
                    const std::int64_t size = swapper_.recordSize(from, length);
                    if (done > 0 || size < 0 || size > length) {
                        break;
                    }
                    // The line's step may wait out a pause or an error box,
                    // and hand the written bytes over meanwhile: what is in
                    // memory must be asked for again after it.
                    reportCorners(context_, state_, corners, static_cast<std::int64_t>(record));
                    memory = startSweep(context_, state_);
                    if (memory.length < size) {
                        cornersShown_ = true;
                        return 0;
                    }
                    most = 1;
                }
            }
            const SwapRun run =
                swapper_.convertRun(memory.from + bytes, memory.to + bytes, memory.length - bytes,
                                    static_cast<std::int64_t>(std::min<std::uint64_t>(
                                        most, std::numeric_limits<std::int64_t>::max())));
            if (run.records == 0) {
                break;
            }
            done += static_cast<std::uint64_t>(run.records);
            bytes += run.bytes;
            if (eventWaiting(context_)) {
                break;
            }
        }
        endSweep(context_, state_, bytes);
        if (done > 0 && cornerList_ != noList) {
            state_.innerIndex = static_cast<std::int32_t>(static_cast<std::uint32_t>(record + done - 1));
        }
        return static_cast<std::int64_t>(done);
    }

    // One record value by value through the numbered steps; false when the
    // input ended inside it.
    bool recordBySteps(std::int64_t record) {
        for (std::size_t index = 0; index < element_.properties.size(); ++index) {
            const PlyProperty& property = element_.properties[index];
            if (!property.isList) {
                if (!convertValue(context_, state_, plyTypeSize(property.type), vertexValueSteps)) {
                    return false;
                }
                continue;
            }
            const int countSize = plyTypeSize(property.countType);
            std::uint8_t countBytes[8] = {};
            if (!convertValue(context_, state_, countSize, listCountSteps, countBytes)) {
                return false;
            }
            const std::uint64_t items = countFromBytes(countBytes, countSize, bigEndian_);
            if (index == cornerList_ && !cornersShown_) {
                reportCorners(context_, state_, items, record);
            }
            const int itemSize = plyTypeSize(property.type);
            for (std::uint64_t item = 0; item < items; ++item) {
                if (!convertValue(context_, state_, itemSize, faceValueSteps)) {
                    return false;
                }
            }
        }
        return true;
    }

    ProgramContext& context_;
    ConversionState& state_;
    const PlyElement& element_;
    bool bigEndian_;
    RecordSwapper swapper_;
    std::size_t cornerList_;
    // The next record's face line is already on the screen.
    bool cornersShown_ = false;
};

} // namespace

void LayoutBodyPass(ProgramContext& context, ConversionState& state) {
    const PlyLayout& layout = state.header.layout();
    const bool bigEndian = layout.format == PlyFormat::binaryBigEndian;
    check(context, 218);
    for (const PlyElement& element : layout.elements) {
        ElementPass pass(context, state, element, bigEndian);
        if (!pass.run()) {
            return;
        }
    }
    CopyRestPass(context, state);
}

void CopyRestPass(ProgramContext& context, ConversionState& state) {
    for (;;) {
        const Sweep memory = startSweep(context, state);
        if (memory.length > 0) {
            std::memcpy(memory.to, memory.from, static_cast<std::size_t>(memory.length));
            endSweep(context, state, memory.length);
            continue;
        }
        // Through the steps, a block at a time, up to the end of the input.
        FixedText block(FixedText::maxLength);
        const std::int64_t at = channelPosition(state.inputPosition);
        readAt(context.channels, inputChannel, at, block);
        const std::int64_t delivered = std::clamp<std::int64_t>(
            step::bytesDelivered(context.channels, inputChannel, at), 0, block.length());
        check(context, 221);
        if (delivered > 0) {
            FixedText bytes(static_cast<std::int32_t>(delivered));
            std::copy_n(block.data(), delivered, bytes.data());
            writeAt(context.channels, outputChannel, channelPosition(state.outputPosition), bytes);
            check(context, 235);
            state.inputPosition = state.inputPosition + static_cast<double>(delivered);
            state.outputPosition = state.outputPosition + static_cast<double>(delivered);
        }
        if (delivered < block.length()) {
            return;
        }
    }
}
