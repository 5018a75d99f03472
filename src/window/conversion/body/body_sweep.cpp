#include "window/conversion/body/body_sweep.h"

#include "engine/pump/processors_allowed.h"
#include "engine/stream/binary_codec.h"
#include "window/conversion/body/layout_body_pass.h"
#include "window/conversion/step_runner.h"
#include "window/files/buffered_file_system.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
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
// A record cut by the end of a block read ahead is carried over in front of
// the next block, up to this many bytes; a longer one (a face of many
// thousand corners) is left to the steps, and reading ahead starts again
// after it.
constexpr std::size_t carryBytes = std::size_t{64} << 10;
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
        return {bytes_ + used_, carryBytes + blockBytes - used_};
    }
    void wrote(std::size_t bytes) override { used_ += bytes; }

private:
    std::uint8_t* bytes_;
    std::size_t used_ = 0;
};

// The element's blocks in turn. While the program thread converts a block
// and writes it, a reading thread reads the next ones (startReadingAhead),
// as the reads and writes of a plain copy overlap. What the screen and the
// files show stays as one block after the other leaves them: bytes read
// ahead count only once their records are written (blockTaken), a failed
// read is shown at the steps' next read as a failed block read is, and
// whatever stops the blocks (an event, a record the steps must take, the
// element's end) drops what was read ahead.
class ElementSweep {
public:
    ElementSweep(ProgramContext& context, ConversionState& state, BinaryRecordCodec& codec,
                 RecordSteps& steps)
        : context_(context), state_(state), codec_(codec), steps_(steps),
          output_(pageBuffer(carryBytes + blockBytes)), carry_(pageBuffer(carryBytes)),
          sink_(output_.get()) {}
    ElementSweep(const ElementSweep&) = delete;
    ElementSweep& operator=(const ElementSweep&) = delete;
    // Reading ahead may outlive the sweep: its buffers are the channels',
    // and whatever uses the channels next stops it. Nothing here touches
    // them on the way out, when a stop unwinds the program thread after the
    // host has taken the channels over.
    ~ElementSweep() = default;

    // Records from the present positions, as many as one block of the input
    // holds whole; 0 when the steps must take the next one.
    std::uint64_t block() {
        const std::int64_t position = channelPosition(state_.inputPosition);
        std::uint8_t* input = nullptr;
        std::size_t length = 0;
        bool taken = false;
        if (startAhead(position)) {
            const AheadBlock got = takeAheadBlock(context_.channels, position);
            if (got.length < 0 ||
                got.offset - static_cast<std::int64_t>(carried_) != position - 1) {
                dropAhead();
                return 0;
            }
            // Every buffer has room for the carried bytes in front.
            taken = got.bytes != nullptr;
            input = taken ? got.bytes - carried_ : carry_.get();
            if (taken) {
                std::memcpy(input, carry_.get(), carried_);
            }
            length = carried_ + static_cast<std::size_t>(got.length);
            carried_ = 0;
        } else {
            if (!inLine_) {
                inLine_ = pageBuffer(blockBytes);
            }
            input = inLine_.get();
            const std::int64_t read = readBlock(context_.channels, inputChannel, position, input,
                                                static_cast<std::int64_t>(blockBytes));
            length = read > 0 ? static_cast<std::size_t>(read) : 0;
        }
        if (length == 0) {
            return 0;
        }
        const std::uint64_t first = codec_.recordsDone();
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
            writeUpTo(input, at);
            const std::uint64_t record = codec_.recordsDone() + 1;
            steps_.nameList(record, count);
            namedThrough_ = record;
            if (eventWaiting(context_)) {
                return codec_.recordsDone() - first;
            }
            codec_.letStoppedRecordThrough();
        }
        writeUpTo(input, at);
        // The rest of the block begins the next one (its buffer goes back
        // to the reading thread at the next take).
        const std::size_t rest = length - at;
        if (taken && readingAhead(context_.channels)) {
            if (at > 0 && rest <= carryBytes && !codec_.finished()) {
                std::memcpy(carry_.get(), input + at, rest);
                carried_ = rest;
            } else {
                dropAhead();
            }
        }
        return codec_.recordsDone() - first;
    }

    // The steps take the next record: what was read ahead is not used.
    void dropAhead() {
        stopReadingAhead(context_.channels);
        carried_ = 0;
        aheadOwn_ = false;
    }

    std::uint64_t namedThrough() const { return namedThrough_; }

private:
    // Reading ahead runs from the present position: still from before, or
    // started now. False where it cannot run: the blocks are then read in
    // line.
    bool startAhead(std::int64_t position) {
        if (aheadOwn_ && readingAhead(context_.channels)) {
            return true;
        }
        carried_ = 0;
        aheadOwn_ =
            aheadAllowed_ && startReadingAhead(context_.channels, inputChannel, position,
                                               static_cast<std::int64_t>(blockBytes), carryBytes);
        return aheadOwn_;
    }

    // The converted bytes of the block up to its offset end go to the
    // output in one transfer. When that fails, the steps make the writes
    // again value by value from the bytes read, and raise at their own step
    // what the transfer met; the file then holds what they wrote.
    void writeUpTo(const std::uint8_t* input, std::size_t end) {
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
            const std::uint8_t* given = input + written_;
            for (std::uint64_t record = writtenRecords_ + 1; given < input + end; ++record) {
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
    // A block read in line, where reading ahead does not run; the output of
    // one block, converted and written on this thread.
    PageBuffer inLine_;
    PageBuffer output_;
    PageBuffer carry_;
    std::size_t carried_ = 0; // bytes in carry_, just before the next block read ahead
    // A reading thread helps only when it can run beside this one.
    bool aheadAllowed_ = processorsAllowed() > 1;
    // This sweep started the reading ahead that runs (one an earlier
    // element left running reads from elsewhere).
    bool aheadOwn_ = false;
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
        sweep.dropAhead();
        const std::uint64_t record = codec->recordsDone() + 1;
        const std::uint8_t* fromChannel = nullptr;
        if (!steps.takeRecord(record, fromChannel, record <= sweep.namedThrough())) {
            return false;
        }
        codec->recordsTakenElsewhere(1);
    }
    return true;
}
