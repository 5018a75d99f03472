#include "converter/body/layout_body_pass.h"

#include "converter/body/body_steps.h"
#include "converter/body/body_sweep.h"
#include "converter/step_runner.h"
#include "converter/swap/record_swapper.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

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
          cornerList_(state.policy.nameFacesNotTriangles ? cornerListOf(element) : noList),
          aheadSwapper_(element, bigEndian) {}

    // False when the input ended inside the element.
    bool run() {
        // Records without properties take no bytes, however many there are.
        if (element_.properties.empty()) {
            return true;
        }
        // The work thread reads the input through a handle of its own.
        input_ = sideReader(context_.channels, inputChannel);
        std::optional<WorkRegistration> registration;
        if (input_) {
            registration.emplace(context_.channels, static_cast<WorkWhileWriting&>(*this));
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
    // drops its work before it hands anything over. No job of this pass is
    // out by then: the stop first hands the written bytes over, and a flush
    // waits for every job.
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

    // Records after the one the steps take next, to be converted ahead on the
    // work thread, and what was converted: the next sweep takes it as its
    // own when it starts where it was put. Positions are 1-based, as the
    // channels count.
    struct Ahead {
        std::int64_t skipped = 0; // the size of the record the steps take, just before input
        std::int64_t input = 0;
        std::int64_t output = 0;
        std::uint64_t records = 0; // at most this many (planned), or converted
        std::int64_t bytes = 0;    // converted
        const std::uint8_t* to = nullptr;
    };
    // Records converted ahead, and the input's bytes from just after them:
    // the record the steps take next and a little more, so that the steps
    // read it from memory.
    struct Converted {
        Ahead ahead;
        std::vector<std::uint8_t> after;
    };
    // The input's bytes kept after the records of a run: enough for the
    // record the steps take at the run's end, whose size must be known to
    // go on past it.
    static constexpr std::int64_t bytesAfterRun = 4096;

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

    // Runs on the output's work thread, one run's room after another, while
    // the program thread goes on: it touches nothing of that thread's but
    // what is said below, reads the input through its own handle, and only
    // converts: anything the screen must show for a record, and any
    // failure, is left to the sweep or the steps. A run that does not
    // follow the one before starts from the plan, after the record the
    // steps are taking; each run ends at the record that reaches past its
    // end, which the steps take, and the next one follows on after it.
    bool run(std::int64_t start, MemoryRun room, bool follows) override {
        if (!follows) {
            const Ahead& plan = plannedAhead_;
            cursor_ = {plan.input, plan.output, plan.records};
        }
        if (cursor_.left == 0 || eventWaiting(context_)) {
            return false;
        }
        const std::int64_t offset = cursor_.output - 1 - start;
        if (offset < 0 || offset >= room.length) {
            return false;
        }
        // The input is read here, while full runs go to the system, not
        // on the program thread.
        const std::int64_t roomLeft = room.length - offset;
        const auto wanted = static_cast<std::size_t>(roomLeft + bytesAfterRun);
        if (aheadInput_.size() < wanted) {
            aheadInput_.resize(wanted);
        }
        const TransferResult read = input_->readAt(cursor_.input - 1, aheadInput_.data(),
                                                   static_cast<std::int64_t>(wanted));
        if (read.fault != FileFault::none || read.bytes <= 0) {
            return false;
        }
        const std::uint8_t* input = aheadInput_.data();
        std::uint8_t* to = room.bytes + offset;
        const std::int64_t length = std::min(read.bytes, roomLeft);
        std::uint64_t done = 0;
        std::int64_t bytes = 0;
        while (done < cursor_.left && bytes < length) {
            const std::uint8_t* from = input + bytes;
            if (cornerList_ != noList) {
                std::uint64_t corners = 0;
                if (!aheadSwapper_.listCount(from, length - bytes, cornerList_, corners) ||
                    corners != 3) {
                    break;
                }
            }
            const SwapRun run = aheadSwapper_.convertRun(
                from, to + bytes, length - bytes,
                static_cast<std::int64_t>(std::min<std::uint64_t>(
                    cursor_.left - done, std::numeric_limits<std::int64_t>::max())));
            if (run.records == 0) {
                break;
            }
            done += static_cast<std::uint64_t>(run.records);
            bytes += run.bytes;
        }
        // The next run follows on when the record after these reaches past
        // this run's end and lies wholly in what was read.
        bool followsOn = false;
        std::int64_t size = 0;
        if (done < cursor_.left) {
            size = aheadSwapper_.recordSize(input + bytes, read.bytes - bytes);
            followsOn = size > 0 && bytes + size > roomLeft && bytes + size <= read.bytes;
        }
        if (done > 0) {
            Converted converted{{0, cursor_.input, cursor_.output, done, bytes, to}, {}};
            converted.after.assign(input + bytes, input + read.bytes);
            const std::lock_guard lock(convertedMutex_);
            converted_.push_back(std::move(converted));
        }
        if (!followsOn) {
            cursor_.left = 0;
            return false;
        }
        cursor_.input += bytes + size;
        cursor_.output += bytes + size;
        cursor_.left -= done + 1;
        return true;
    }

    void forget() override {
        const std::lock_guard lock(convertedMutex_);
        converted_.clear();
    }

    // Records converted ahead, taken when they were put where the output
    // is written now and read from where the input is read: the same bytes
    // of the same file give the same result. 0 when there are none.
    std::int64_t takeConverted(std::uint64_t record, std::uint64_t left) {
        if (eventWaiting(context_)) {
            return 0;
        }
        const std::int64_t in = channelPosition(state_.inputPosition);
        const std::int64_t out = channelPosition(state_.outputPosition);
        Converted found;
        {
            const std::lock_guard lock(convertedMutex_);
            while (!converted_.empty() && converted_.front().ahead.input < in) {
                converted_.pop_front(); // passed by the steps or a sweep
            }
            if (converted_.empty() || converted_.front().ahead.input != in) {
                return 0;
            }
            found = std::move(converted_.front());
            converted_.pop_front();
        }
        const Ahead& ahead = found.ahead;
        const MemoryRun room = roomForBytes(context_.channels, outputChannel, out);
        if (ahead.output != out || ahead.records > left || ahead.to != room.bytes ||
            ahead.bytes > room.length) {
            return 0;
        }
        endSweep(context_, state_, ahead.bytes);
        offerRead(context_.channels, inputChannel, in + ahead.bytes, found.after.data(),
                  static_cast<std::int64_t>(found.after.size()));
        if (cornerList_ != noList) {
            state_.innerIndex =
                static_cast<std::int32_t>(static_cast<std::uint32_t>(record + ahead.records - 1));
        }
        return static_cast<std::int64_t>(ahead.records);
    }

    // Records held in memory on both sides, as many as there are; 0 when
    // the steps must take the next one. Runs of one shape follow each other
    // in the same memory; a face that is not a triangle is named first, at
    // the start of a sweep of its own.
    std::int64_t sweep(std::uint64_t record, std::uint64_t left) {
        if (const std::int64_t taken = takeConverted(record, left); taken > 0) {
            return taken;
        }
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
    // Written by the program thread outside the output's hand-overs; read by
    // the work thread only in a job that does not follow another, which is
    // given and taken back within one hand-over.
    Ahead plannedAhead_;
    // The work thread's own, used by it only while a job is out; input_ is
    // set by the program thread before any job is given.
    std::unique_ptr<ByteFile> input_;
    RecordSwapper aheadSwapper_;
    std::vector<std::uint8_t> aheadInput_;
    struct Cursor {
        std::int64_t input = 0;
        std::int64_t output = 0;
        std::uint64_t left = 0; // records of the element from there on
    };
    Cursor cursor_; // where the next run's records start, in a chain of jobs
    std::mutex convertedMutex_;
    // Pushed by the work thread, taken or dropped by the program thread,
    // both under convertedMutex_.
    std::deque<Converted> converted_;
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
