// The read, convert and write loop, and the kernel copy of a body that is
// already in the encoding asked for.

#include "engine/pump/conversion_pump.h"

#include "engine/pump/block_sink.h"
#include "engine/pump/block_writer.h"
#include "engine/pump/descriptor_calls.h"
#include "engine/pump/processors_allowed.h"
#include "engine/stream/work_threads.h"
#include "engine/system/read_ahead.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>

namespace {

// Small inputs are read and written on the converting thread: a second
// thread would cost more to start than it saves.
constexpr std::int64_t smallestThreadedInput = 4 * static_cast<std::int64_t>(pumpBlockBytes);

// A second thread of the conversion's own pays: never on one processor,
// nor for a small input.
bool secondThreadPays(const PumpSettings& settings) {
    return settings.writerThread &&
           (settings.totalBytes < 0 || settings.totalBytes >= smallestThreadedInput) &&
           !onlyOneProcessor();
}

// Threads a text conversion spreads a block over, at most: past this the
// parts of a block grow too small to pay for their hand-over, and each
// thread's buffers add to the memory.
constexpr std::size_t mostTextThreads = 8;

// Each kernel copy moves at most this much, so that a stop and progress are
// looked at as often as in the converting loop.
constexpr std::size_t kernelCopyStep = 8 * 1024 * 1024;

// The body's length when every element's records have one size (no lists)
// in a binary body; nothing when that cannot be told from the layout alone.
std::optional<std::uint64_t> fixedBodyBytes(const PlyLayout& layout) {
    if (layout.format != PlyFormat::binaryBigEndian &&
        layout.format != PlyFormat::binaryLittleEndian) {
        return std::nullopt;
    }
    constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t total = 0;
    for (const PlyElement& element : layout.elements) {
        std::uint64_t record = 0;
        for (const PlyProperty& property : element.properties) {
            if (property.isList) {
                return std::nullopt;
            }
            record += static_cast<std::uint64_t>(plyTypeSize(property.type));
        }
        if (record != 0 && element.count > (most - total) / record) {
            return std::nullopt;
        }
        total += record * element.count;
    }
    return total;
}

// Where the body starts within a piece of input that holds the whole
// end_header line: just after its line feed; nothing when the line does not
// lie wholly in the piece.
std::optional<std::size_t> bodyStartIn(std::string_view piece) {
    static constexpr std::string_view endLine = "\nend_header";
    for (std::size_t at = piece.find(endLine); at != std::string_view::npos;
         at = piece.find(endLine, at + 1)) {
        std::size_t after = at + endLine.size();
        if (after < piece.size() && piece[after] == '\r') {
            ++after;
        }
        if (after < piece.size() && piece[after] == '\n') {
            return after + 1;
        }
    }
    return std::nullopt;
}

class Pump {
public:
    Pump(int input, int output, const PumpSettings& settings, PumpFigures& figures)
        : input_(input), output_(output), settings_(settings), figures_(figures),
          converter_(settings.target), writer_(makeBlockWriter(output, false, settings.stop)),
          sink_(*writer_, settings.holdBack), block_(Block::fresh()) {
        figures_.totalBytes = settings.totalBytes;
    }

    PumpReport run() {
        try {
            return convert();
        } catch (...) {
            // What was sent before the failure is all that will be: the
            // figures say so. Nothing more is read either.
            readAhead_.reset();
            writer_->abandon();
            noteWritten();
            throw;
        }
    }

private:
    PumpReport convert() {
        bool copied = false;
        for (;;) {
            checkStop(settings_.stop);
            const std::span<const std::uint8_t> piece = nextPiece();
            if (piece.empty()) {
                break;
            }
            const bool headerWasDone = converter_.headerDone();
            converter_.feed(piece, sink_);
            figures_.bytesRead += piece.size();
            noteWritten();
            if (!headerWasDone && converter_.headerDone()) {
                startWorkThreads();
                if (converter_.copiesUnchanged() && settings_.copyInKernel && copyRest(piece)) {
                    copied = true;
                    break;
                }
                startSecondThread();
            }
            tellProgress();
        }
        if (!copied) {
            converter_.finish(sink_);
            sink_.flush();
            noteWritten();
        }
        PumpReport report;
        report.layout = converter_.layout();
        report.outputFormat = converter_.outputFormat();
        report.trailingBytesDropped = converter_.trailingBytesDropped();
        report.copiedUnchanged = converter_.copiesUnchanged();
        return report;
    }

    // The next piece of the input, read ahead or read here; empty at its end.
    std::span<const std::uint8_t> nextPiece() {
        if (readAhead_) {
            return readAhead_->next();
        }
        if (settings_.inputMayWait) {
            awaitInput(input_, settings_.stop);
        }
        return {block_.bytes.get(),
                readSome(input_, block_.bytes.get(), pumpBlockBytes, settings_.stop)};
    }

    // The header is known (and read on this thread, so that a body copied
    // by the kernel starts where it ends): the body gets a second thread
    // where that pays. A binary body of a regular file is read ahead (see
    // ReadAhead). An input whose reads may wait on another process (a pipe,
    // a terminal) is read on this thread, which alone can end such a wait
    // when the conversion fails or is stopped; so is a text body, whose
    // conversion keeps every processor busy: a reading thread would take
    // turns with its work threads (a whole text conversion took a few per
    // cent longer). Those have their output written by a writer thread.
    void startSecondThread() {
        if (!secondThreadPays(settings_)) {
            return;
        }
        const bool readsMayWait = settings_.inputMayWait || settings_.totalBytes < 0;
        if (!readsMayWait && !converter_.convertsText()) {
            try {
                std::uint8_t* buffers[ReadAhead::ringBlocks];
                for (std::size_t index = 0; index < ReadAhead::ringBlocks; ++index) {
                    if (!aheadBlocks_[index].bytes) {
                        aheadBlocks_[index] = Block::fresh();
                    }
                    buffers[index] = aheadBlocks_[index].bytes.get();
                }
                const int input = input_;
                const std::atomic<bool>* stop = settings_.stop;
                readAhead_ = std::make_unique<ReadAhead>(
                    [input, stop](std::uint8_t* bytes, std::size_t length) {
                        return readSome(input, bytes, length, stop);
                    },
                    buffers, pumpBlockBytes);
            } catch (const std::system_error&) {
                // No thread to be had (a process at its limit): read on this one.
            }
            return;
        }
        // What the converting thread wrote so far stays counted.
        writtenHere_ += writer_->bytesSent();
        writer_ = makeBlockWriter(output_, true, settings_.stop);
        sink_.changeWriter(*writer_);
    }

    // Text conversions spread each block over the processors allowed, when
    // there are several and the input is not small.
    void startWorkThreads() {
        const std::size_t processors =
            std::min(settings_.processors != 0 ? settings_.processors : processorsAllowed(),
                     mostTextThreads);
        if (processors > 1 && converter_.convertsText() &&
            (settings_.totalBytes < 0 || settings_.totalBytes >= smallestThreadedInput)) {
            work_ = std::make_unique<WorkThreads>(processors);
            converter_.setWork(work_.get());
        }
    }

    void noteWritten() {
        figures_.bytesWritten = writer_->bytesSent() + writtenHere_.load(std::memory_order_relaxed);
    }

    void tellProgress() {
        if (settings_.progress && figures_.bytesRead >= nextReport_) {
            nextReport_ = figures_.bytesRead + progressStep;
            settings_.progress(figures_);
        }
    }

    // The header is done and the output is the input byte for byte: the
    // rest of the file is copied as cp copies, when its length shows that
    // the body is whole (the records' sizes tell it when no element has a
    // list). Otherwise false, and the converter goes on checking the body.
    bool copyRest(std::span<const std::uint8_t> piece) {
        const std::size_t pieceLength = piece.size();
        const std::optional<std::uint64_t> body = fixedBodyBytes(converter_.layout());
        if (!body || settings_.totalBytes < 0) {
            return false;
        }
        const std::optional<std::size_t> start =
            bodyStartIn(std::string_view(reinterpret_cast<const char*>(piece.data()), pieceLength));
        if (!start) {
            return false;
        }
        const std::uint64_t bodyStart = figures_.bytesRead - pieceLength + *start;
        const auto total = static_cast<std::uint64_t>(settings_.totalBytes);
        if (total < bodyStart || total - bodyStart < *body) {
            return false; // short: the converter says where it ends
        }
        // The converter may still hold the start of a record the piece cut
        // off: those input bytes, not yet written, lie at the piece's end.
        const std::uint64_t pieceStart = figures_.bytesRead - pieceLength;
        const std::uint64_t converted = converter_.bytesWritten();
        if (converted < pieceStart || converted > figures_.bytesRead) {
            return false;
        }
        sink_.flush();
        const auto held = static_cast<std::size_t>(figures_.bytesRead - converted);
        writeAll(output_, piece.data() + (pieceLength - held), held, settings_.stop, &writtenHere_);
        noteWritten();
        bool inKernel = true;
        for (;;) {
            checkStop(settings_.stop);
            std::size_t got = 0;
            if (inKernel) {
                const std::int64_t copied = copyInKernel(input_, output_, kernelCopyStep);
                if (copied < 0) {
                    inKernel = false;
                    continue;
                }
                got = static_cast<std::size_t>(copied);
                writtenHere_ += got;
            } else {
                got = readSome(input_, block_.bytes.get(), pumpBlockBytes, settings_.stop);
                writeAll(output_, block_.bytes.get(), got, settings_.stop, &writtenHere_);
            }
            if (got == 0) {
                break;
            }
            figures_.bytesRead += got;
            noteWritten();
            tellProgress();
        }
        if (figures_.bytesRead < bodyStart + *body) {
            throw PlyContentError("the input became shorter while it was copied");
        }
        return true;
    }

    int input_;
    int output_;
    const PumpSettings& settings_;
    PumpFigures& figures_;
    StreamConverter converter_;
    std::unique_ptr<WorkThreads> work_; // the converter's helpers, once the header tells
    // Written by this thread until startSecondThread may hand that over.
    std::unique_ptr<BlockWriter> writer_;
    BlockSink sink_;
    Block block_; // the input read on this thread: the header's, and all of it without ReadAhead
    // The body read ahead into the blocks, once the header is known (see
    // startSecondThread). Last: its thread is ended first when the pump
    // goes, and before its blocks.
    Block aheadBlocks_[ReadAhead::ringBlocks];
    std::unique_ptr<ReadAhead> readAhead_;
    std::uint64_t nextReport_ = progressStep;
    // Bytes this thread wrote itself, past the writer: a record's start, a
    // body copied unchanged and the blocks it wrote before a writer thread
    // took over. Written and read by the converting thread
    // alone; atomic only because writeAll counts into an atomic.
    std::atomic<std::uint64_t> writtenHere_{0};
};

} // namespace

PumpReport pumpConversion(int input, int output, const PumpSettings& settings,
                          PumpFigures& figures) {
    Pump pump(input, output, settings, figures);
    return pump.run();
}
