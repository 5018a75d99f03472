#include "converter/body/layout_body_pass.h"

#include "converter/body/body_steps.h"
#include "converter/body/body_sweep.h"
#include "converter/step_runner.h"
#include "converter/swap/record_swapper.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <utility>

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

class ElementPass final : private WorkWhileWriting {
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
        const WorkRegistration registration(context_.channels, *this);
        const std::uint64_t count = element_.count;
        std::uint64_t done = 0;
        while (done < count) {
            const std::uint64_t left = count - done;
            const std::int64_t swept = sweep(done + 1, left);
            if (swept > 0) {
                done += static_cast<std::uint64_t>(swept);
                continue;
            }
            planAhead(left);
            const bool whole = recordBySteps(static_cast<std::int64_t>(done + 1));
            plannedAhead_ = {};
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
    // The output does this pass's work while its full runs go to the system.
    // A program thread that is being stopped leaves the channels alone: the
    // host closes them meanwhile on its own thread, and a closing channel
    // drops its work before it hands anything over.
    struct WorkRegistration {
        WorkRegistration(ChannelTable& channels, WorkWhileWriting& work) : channels(channels) {
            setWorkWhileWriting(channels, outputChannel, &work);
        }
        ~WorkRegistration() {
            if (std::uncaught_exceptions() == unwindingBefore) {
                setWorkWhileWriting(channels, outputChannel, nullptr);
            }
        }
        WorkRegistration(const WorkRegistration&) = delete;
        WorkRegistration& operator=(const WorkRegistration&) = delete;
        ChannelTable& channels;
        const int unwindingBefore = std::uncaught_exceptions();
    };

    // Records after the one the steps take next, to be converted ahead while
    // the output's full run goes to the system during those steps, and what
    // was converted: the next sweep takes it as its own when it starts where
    // it was put. Positions are 1-based, as the channels count.
    struct Ahead {
        std::int64_t skipped = 0; // the size of the record the steps take, just before input
        std::int64_t input = 0;
        std::int64_t output = 0;
        std::uint64_t records = 0; // at most this many (planned), or converted
        std::int64_t bytes = 0;    // converted
        const std::uint8_t* to = nullptr;
    };

    // The record the steps take next starts at the present positions; the
    // ones after it can be converted ahead when its size is known.
    void planAhead(std::uint64_t left) {
        plannedAhead_ = {};
        if (left < 2) {
            return;
        }
        // The record's size is read from what is held, if that holds it; the
        // read that fills the next run is left to the work.
        const std::int64_t in = channelPosition(state_.inputPosition);
        MemoryRun held = heldBytesReaching(context_.channels, inputChannel, in, 1);
        std::int64_t size = swapper_.recordSize(held.bytes, held.length);
        if (size <= 0 || size >= held.length) {
            held = heldBytes(context_.channels, inputChannel, in);
            size = swapper_.recordSize(held.bytes, held.length);
        }
        if (size <= 0 || size >= held.length) {
            return;
        }
        plannedAhead_ = {size,     in + size, channelPosition(state_.outputPosition) + size,
                         left - 1, 0,         nullptr};
    }

    // Runs within the steps' hand-over, on the output's work thread, while
    // the program thread gives the system the full run and waits for this
    // to end: what it touches (this pass, the input channel and its file)
    // is the program thread's again once it has. Only converts and reads
    // the input quietly: anything the screen must show for a record, and
    // any failure, is left to the sweep or the steps.
    void run(std::int64_t start, MemoryRun room) override {
        const Ahead plan = std::exchange(plannedAhead_, {});
        if (plan.records == 0 || eventWaiting(context_)) {
            return;
        }
        const std::int64_t offset = plan.output - 1 - start;
        if (offset < 0 || offset >= room.length) {
            return;
        }
        // Asked from the start of the record the steps are taking, so that
        // the memory that this may move on to holds the rest of it as well,
        // and far enough to fill the room: the input is read here, while
        // the full run goes to the system, not after.
        const MemoryRun held =
            heldBytesReaching(context_.channels, inputChannel, plan.input - plan.skipped,
                              plan.skipped + room.length - offset);
        if (held.length <= plan.skipped) {
            return;
        }
        const std::uint8_t* input = held.bytes + plan.skipped;
        std::uint8_t* to = room.bytes + offset;
        const std::int64_t length = std::min(held.length - plan.skipped, room.length - offset);
        std::uint64_t done = 0;
        std::int64_t bytes = 0;
        while (done < plan.records && bytes < length) {
            const std::uint8_t* from = input + bytes;
            if (cornerList_ != noList) {
                std::uint64_t corners = 0;
                if (!swapper_.listCount(from, length - bytes, cornerList_, corners) ||
                    corners != 3) {
                    break;
                }
            }
            const SwapRun run = swapper_.convertRun(
                from, to + bytes, length - bytes,
                static_cast<std::int64_t>(std::min<std::uint64_t>(
                    plan.records - done, std::numeric_limits<std::int64_t>::max())));
            if (run.records == 0) {
                break;
            }
            done += static_cast<std::uint64_t>(run.records);
            bytes += run.bytes;
        }
        if (done > 0) {
            convertedAhead_ = {0, plan.input, plan.output, done, bytes, to};
        }
    }

    // Records held in memory on both sides, as many as there are; 0 when
    // the steps must take the next one. Runs of one shape follow each other
    // in the same memory; a face that is not a triangle is named first, at
    // the start of a sweep of its own.
    std::int64_t sweep(std::uint64_t record, std::uint64_t left) {
        Sweep memory = startSweep(context_, state_);
        std::uint64_t done = 0;
        std::int64_t bytes = 0;
        // Records converted ahead are taken when they were put where this
        // sweep writes and read from where it reads: the same bytes of the
        // same file give the same result.
        const Ahead ahead = std::exchange(convertedAhead_, {});
        if (ahead.records > 0 && ahead.records <= left && ahead.to == memory.to &&
            ahead.bytes <= memory.length && ahead.input == channelPosition(state_.inputPosition) &&
            ahead.output == channelPosition(state_.outputPosition)) {
            done = ahead.records;
            bytes = ahead.bytes;
        }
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
            state_.innerIndex =
                static_cast<std::int32_t>(static_cast<std::uint32_t>(record + done - 1));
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
    Ahead plannedAhead_;
    Ahead convertedAhead_;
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
