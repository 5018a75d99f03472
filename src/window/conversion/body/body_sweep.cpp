#include "window/conversion/body/body_sweep.h"

#include "engine/pump/processors_allowed.h"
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

// The element's blocks in turn. While the program thread reads and converts
// a block, the writer thread writes the one before it (startBlockWrite): the
// two overlap as the reads and writes of a plain copy do. What the screen
// and the files show stays as one block after the other would leave it:
// a block's write lands, and a failed one is made again by the steps,
// before anything of the next block is taken or shown: its read counts only
// once that block is written (blockTaken), and its conversion leaves no
// trace but the codec's count, which the steps' records then follow.
class ElementSweep {
public:
    ElementSweep(ProgramContext& context, ConversionState& state, BinaryRecordCodec& codec,
                 RecordSteps& steps)
        : context_(context), state_(state), codec_(codec),
          steps_(steps), input_{pageBuffer(blockBytes), pageBuffer(blockBytes)},
          output_{pageBuffer(blockBytes), pageBuffer(blockBytes)}, sink_(output_[0].get()) {}
    ElementSweep(const ElementSweep&) = delete;
    ElementSweep& operator=(const ElementSweep&) = delete;
    // The buffers go only once no thread writes from them.
    ~ElementSweep() { blockWriteLanded(context_.channels); }

    // Records from the present positions, as many as one block of the input
    // holds whole; 0 when the steps must take the next one. The block may
    // still be in flight: land() before the steps take anything.
    std::uint64_t block() {
        const std::int64_t position =
            channelPosition(state_.inputPosition) + static_cast<std::int64_t>(behind_.length());
        std::uint8_t* input = input_[current_].get();
        const std::int64_t read = readBlock(context_.channels, inputChannel, position, input,
                                            static_cast<std::int64_t>(blockBytes));
        if (read <= 0) {
            land();
            return 0;
        }
        const auto length = static_cast<std::size_t>(read);
        const std::uint64_t first = codec_.recordsDone();
        sink_ = BlockSink(output_[current_].get());
        written_ = 0;
        writtenRecords_ = first;
        std::size_t at = 0;
        for (;;) {
            sink_.at(at);
            at += codec_.convertWholeRecords({input + at, length - at}, sink_);
            std::uint64_t count = 0;
            if (!codec_.stoppedAtCount(count)) {
                break;
            }
            // The line comes after the records before it are written, as
            // the steps would have it.
            land();
            writeUpTo(at);
            const std::uint64_t record = codec_.recordsDone() + 1;
            steps_.nameList(record, count);
            namedThrough_ = record;
            if (eventWaiting(context_)) {
                return codec_.recordsDone() - first;
            }
            codec_.letStoppedRecordThrough();
        }
        land();
        writeBehind(at);
        return codec_.recordsDone() - first;
    }

    // The block in flight lands; when its write failed, the steps make it
    // again (takeAgain).
    void land() {
        if (behind_.to == behind_.from) {
            return;
        }
        const Behind block = behind_;
        behind_ = {};
        const auto length = static_cast<std::int64_t>(block.length());
        blockTaken(context_.channels, inputChannel, channelPosition(state_.inputPosition), length);
        if (blockWriteLanded(context_.channels)) {
            state_.inputPosition = state_.inputPosition + static_cast<double>(length);
            state_.outputPosition = state_.outputPosition + static_cast<double>(length);
        } else {
            const std::uint8_t* bytes = input_[block.buffer].get();
            takeAgain(bytes + block.from, bytes + block.to, block.recordsBefore);
        }
        steps_.sweptThrough(block.recordsAfter);
    }

    std::uint64_t namedThrough() const { return namedThrough_; }

private:
    // The converted bytes of the block up to its offset end go to the
    // output in one transfer, made at once; when that fails, the steps make
    // it again (takeAgain).
    void writeUpTo(std::size_t end) {
        if (end == written_) {
            return;
        }
        const auto length = static_cast<std::int64_t>(end - written_);
        const std::int64_t in = channelPosition(state_.inputPosition);
        blockTaken(context_.channels, inputChannel, in, length);
        if (writeBlock(context_.channels, outputChannel, channelPosition(state_.outputPosition),
                       output_[current_].get() + written_, length)) {
            state_.inputPosition = state_.inputPosition + static_cast<double>(length);
            state_.outputPosition = state_.outputPosition + static_cast<double>(length);
        } else {
            const std::uint8_t* bytes = input_[current_].get();
            takeAgain(bytes + written_, bytes + end, writtenRecords_);
        }
        written_ = end;
        writtenRecords_ = codec_.recordsDone();
        steps_.sweptThrough(writtenRecords_);
    }

    // A block write failed: the steps make the writes of its records again
    // value by value from the bytes read (their lists named already), and
    // raise at their own step what the transfer met; the file then holds
    // what they wrote.
    void takeAgain(const std::uint8_t* given, const std::uint8_t* end,
                   std::uint64_t recordsBefore) {
        for (std::uint64_t record = recordsBefore + 1; given < end; ++record) {
            steps_.takeRecord(record, given, true);
        }
    }

    // The rest of the block up to end goes to the writer thread, and the
    // next block takes the other buffers; written at once when it cannot go.
    void writeBehind(std::size_t end) {
        if (end == written_) {
            return;
        }
        if (!writeBehind_ || !startBlockWrite(context_.channels, outputChannel,
                                              channelPosition(state_.outputPosition),
                                              output_[current_].get() + written_,
                                              static_cast<std::int64_t>(end - written_))) {
            writeUpTo(end);
            return;
        }
        behind_ = {current_, written_, end, writtenRecords_, codec_.recordsDone()};
        written_ = end;
        writtenRecords_ = codec_.recordsDone();
        current_ = 1 - current_;
    }

    // A block handed to the writer thread and not yet landed: its buffers,
    // the bytes of them it covers, and the element's records written before
    // it and through it. Empty (from == to) while none is.
    struct Behind {
        int buffer = 0;
        std::size_t from = 0;
        std::size_t to = 0;
        std::uint64_t recordsBefore = 0;
        std::uint64_t recordsAfter = 0;
        std::size_t length() const { return to - from; }
    };

    ProgramContext& context_;
    ConversionState& state_;
    BinaryRecordCodec& codec_;
    RecordSteps& steps_;
    // Two of each: one pair being filled while the other is written.
    PageBuffer input_[2];
    PageBuffer output_[2];
    int current_ = 0; // the pair the next block is read into
    // A writer thread helps only when it can run beside this one.
    bool writeBehind_ = processorsAllowed() > 1;
    BlockSink sink_;
    Behind behind_;
    std::size_t written_ = 0;          // offset in the current block up to which it is written
    std::uint64_t writtenRecords_ = 0; // records of the element written or in flight so far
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
        sweep.land();
        const std::uint64_t record = codec->recordsDone() + 1;
        const std::uint8_t* fromChannel = nullptr;
        if (!steps.takeRecord(record, fromChannel, record <= sweep.namedThrough())) {
            return false;
        }
        codec->recordsTakenElsewhere(1);
    }
    sweep.land();
    return true;
}
