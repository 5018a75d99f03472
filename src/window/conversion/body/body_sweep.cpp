#include "window/conversion/body/body_sweep.h"

#include "engine/stream/binary_codec.h"
#include "window/conversion/body/layout_body_pass.h"
#include "window/conversion/step_runner.h"
#include "window/files/buffered_file_system.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <span>

using step::channelPosition;
using step::check;
using step::inputChannel;
using step::outputChannel;

namespace {

// A block's size: small enough that the block read, its conversion and its
// write stay in the processor's cache together, large enough that a system
// call per block costs little beside the bytes it moves. Twice the
// channels' buffer, so that a block of whole records, a record short of
// the block at most, still goes between the system and the block's memory
// directly, not through that buffer.
constexpr std::size_t blockBytes = 2 * BufferedFileSystem::defaultBufferBytes;
// Every transfer buffer starts on a page boundary: the system moves bytes
// to and from such a buffer faster than from one a few bytes into a page.
constexpr std::size_t pageBytes = 4096;

struct PageFree {
    void operator()(std::uint8_t* bytes) const {
        ::operator delete (bytes, std::align_val_t{pageBytes});
    }
};
using PageBuffer = std::unique_ptr<std::uint8_t[], PageFree>;

PageBuffer pageBuffer(std::size_t bytes) {
    return PageBuffer(
        static_cast<std::uint8_t*>(::operator new (bytes, std::align_val_t{pageBytes})));
}

// The output block as the codec fills it: the converted bytes land at the
// same offsets as the input bytes they come from, since a binary value
// keeps its size; the codec asks for no more room than the input it has.
class BlockSink final : public OutputSink {
public:
    explicit BlockSink(std::uint8_t* bytes) : bytes_(bytes) {}
    void at(std::size_t offset) { used_ = offset; }
    std::span<std::uint8_t> room(std::size_t) override {
        return {bytes_ + used_, blockBytes - used_};
    }
    void wrote(std::size_t bytes) override { used_ += bytes; }

private:
    std::uint8_t* bytes_;
    std::size_t used_ = 0;
};

class ElementSweep {
public:
    ElementSweep(ProgramContext& context, ConversionState& state, BinaryRecordCodec& codec,
                 RecordSteps& steps)
        : context_(context), state_(state), codec_(codec), steps_(steps),
          input_(pageBuffer(blockBytes)), output_(pageBuffer(blockBytes)), sink_(output_.get()) {}

    // Records from the present positions, as many as one block of the input
    // holds whole; 0 when the steps must take the next one.
    std::uint64_t block() {
        const std::int64_t read =
            readBlock(context_.channels, inputChannel, channelPosition(state_.inputPosition),
                      input_.get(), static_cast<std::int64_t>(blockBytes));
        if (read <= 0) {
            return 0;
        }
        const auto length = static_cast<std::size_t>(read);
        const std::uint64_t first = codec_.recordsDone();
        written_ = 0;
        writtenRecords_ = first;
        std::size_t at = 0;
        for (;;) {
            sink_.at(at);
            at += codec_.convertWholeRecords({input_.get() + at, length - at}, sink_);
            std::uint64_t count = 0;
            if (!codec_.stoppedAtCount(count)) {
                break;
            }
            // The line comes after the records before it are written, as
            // the steps would have it.
            writeUpTo(at);
            const std::uint64_t record = codec_.recordsDone() + 1;
            steps_.nameList(record, count);
            namedThrough_ = record;
            if (eventWaiting(context_)) {
                return codec_.recordsDone() - first;
            }
            codec_.letStoppedRecordThrough();
        }
        writeUpTo(at);
        return codec_.recordsDone() - first;
    }

    std::uint64_t namedThrough() const { return namedThrough_; }

private:
    // The converted bytes of the block up to its offset end go to the
    // output in one transfer. When that fails, the steps make the writes
    // again value by value from the bytes read, and raise at their own step
    // what the transfer met; the file then holds what they wrote.
    void writeUpTo(std::size_t end) {
        if (end == written_) {
            return;
        }
        const auto length = static_cast<std::int64_t>(end - written_);
        const std::int64_t in = channelPosition(state_.inputPosition);
        blockTaken(context_.channels, inputChannel, in, length);
        if (writeBlock(context_.channels, outputChannel, channelPosition(state_.outputPosition),
                       output_.get() + written_, length)) {
            state_.inputPosition = state_.inputPosition + static_cast<double>(length);
            state_.outputPosition = state_.outputPosition + static_cast<double>(length);
        } else {
            const std::uint8_t* given = input_.get() + written_;
            for (std::uint64_t record = writtenRecords_ + 1; given < input_.get() + end; ++record) {
                steps_.takeRecord(record, given, true);
            }
        }
        written_ = end;
        writtenRecords_ = codec_.recordsDone();
        steps_.sweptThrough(writtenRecords_);
    }

    ProgramContext& context_;
    ConversionState& state_;
    BinaryRecordCodec& codec_;
    RecordSteps& steps_;
    PageBuffer input_;
    PageBuffer output_;
    BlockSink sink_;
    std::size_t written_ = 0;          // offset in the block up to which the output is written
    std::uint64_t writtenRecords_ = 0; // records of the element written so far
    std::uint64_t namedThrough_ = 0;   // the last record whose list was named
};

} // namespace

bool eventWaiting(const ProgramContext& context) {
    return context.errors.eventFlag.load(std::memory_order_relaxed);
}

namespace {

// One block of the input copied unchanged from the present positions, in
// one transfer each way: the bytes it took, or 0 when the steps must take
// the next bytes (a failure, an event waiting, the end of the input).
std::int64_t copyBlock(ProgramContext& context, ConversionState& state, const PageBuffer& block) {
    if (eventWaiting(context)) {
        return 0;
    }
    const std::int64_t in = channelPosition(state.inputPosition);
    const std::int64_t read = readBlock(context.channels, inputChannel, in, block.get(),
                                        static_cast<std::int64_t>(blockBytes));
    if (read <= 0) {
        return 0;
    }
    blockTaken(context.channels, inputChannel, in, read);
    if (!writeBlock(context.channels, outputChannel, channelPosition(state.outputPosition),
                    block.get(), read)) {
        // The steps read the same bytes again and write them, and raise at
        // their own step what the transfer met.
        return 0;
    }
    state.inputPosition = state.inputPosition + static_cast<double>(read);
    state.outputPosition = state.outputPosition + static_cast<double>(read);
    return read;
}

} // namespace

void CopyRestPass(ProgramContext& context, ConversionState& state) {
    const PageBuffer block = pageBuffer(blockBytes);
    for (;;) {
        if (copyBlock(context, state, block) > 0) {
            continue;
        }
        // Through the steps, a block at a time, up to the end of the input.
        FixedText piece(FixedText::maxLength);
        const std::int64_t at = channelPosition(state.inputPosition);
        readAt(context.channels, inputChannel, at, piece);
        const std::int64_t delivered = std::clamp<std::int64_t>(
            step::bytesDelivered(context.channels, inputChannel, at), 0, piece.length());
        check(context, 221);
        if (delivered > 0) {
            FixedText bytes(static_cast<std::int32_t>(delivered));
            std::copy_n(piece.data(), delivered, bytes.data());
            writeAt(context.channels, outputChannel, channelPosition(state.outputPosition), bytes);
            check(context, 235);
            state.inputPosition = state.inputPosition + static_cast<double>(delivered);
            state.outputPosition = state.outputPosition + static_cast<double>(delivered);
        }
        if (delivered < piece.length()) {
            return;
        }
    }
}

bool sweepElement(ProgramContext& context, ConversionState& state, const PlyElement& element,
                  bool bigEndian, std::optional<std::size_t> watchedList, RecordSteps& steps) {
    // Records without properties take no bytes, however many there are.
    if (element.properties.empty()) {
        return true;
    }
    const PlyFormat from = bigEndian ? PlyFormat::binaryBigEndian : PlyFormat::binaryLittleEndian;
    const PlyFormat to = bigEndian ? PlyFormat::binaryLittleEndian : PlyFormat::binaryBigEndian;
    // Counts are read as unsigned numbers, as the steps read them.
    const std::unique_ptr<BinaryRecordCodec> codec =
        makeBinaryRecordCodec(element, from, to, false);
    if (watchedList) {
        codec->watchListCount(*watchedList, 3);
    }
    ElementSweep sweep(context, state, *codec, steps);
    while (!codec->finished()) {
        if (!eventWaiting(context) && sweep.block() > 0) {
            continue;
        }
        const std::uint64_t record = codec->recordsDone() + 1;
        const std::uint8_t* fromChannel = nullptr;
        if (!steps.takeRecord(record, fromChannel, record <= sweep.namedThrough())) {
            return false;
        }
        codec->recordsTakenElsewhere(1);
    }
    return true;
}
