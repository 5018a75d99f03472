// The push-streaming converter of the C interface: the StreamConverter fed
// by the caller, its output handed to a write callback or kept in a buffer
// the caller empties.

#include "library/c_objects.h"

#include "engine/stream/element_codec.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

using namespace plyswap::library;

// Output goes to the caller's callback in blocks of this size (page
// aligned), and at the end of each feed.
constexpr std::size_t callbackBlock = 256 * 1024;
// std::aligned_alloc wants a size that is a multiple of the alignment; callbackBlock is 64 pages
// of 4096 bytes.
constexpr std::size_t pageBytes = 4096;

struct FreeAligned {
    void operator()(std::uint8_t* block) const { std::free(block); }
};

// Hands whole blocks to the write callback.
class CallbackSink final : public OutputSink {
public:
    CallbackSink(std::uint8_t* block, plyswap_write_fn write, void* data)
        : block_(block), write_(write), data_(data) {}

    // With 262000 bytes used, 144 are free: a request for 200 flushes first and then gets the
    // whole block of 262144. A single request must not exceed callbackBlock, as the block does not
    // grow.
    std::span<std::uint8_t> room(std::size_t bytes) override {
        if (callbackBlock - used_ < bytes) {
            flush();
        }
        return {block_ + used_, callbackBlock - used_};
    }
    void wrote(std::size_t bytes) override { used_ += bytes; }
    void flush() {
        if (used_ != 0) {
            const std::size_t size = used_;
            // Cleared before the call, so that the same bytes are not handed over twice if the
            // callback fails.
            used_ = 0;
            if (write_(data_, block_, size) != 0) {
                throw CallbackFailed();
            }
        }
    }

private:
    std::uint8_t* block_;
    plyswap_write_fn write_;
    void* data_;
    std::size_t used_ = 0;
};

// Appends to the converter's output buffer: bytes [0, end) of buffer are
// output, the rest is room.
class BufferSink final : public OutputSink {
public:
    BufferSink(std::vector<std::uint8_t>& buffer, std::size_t& end) : buffer_(buffer), end_(end) {}

    std::span<std::uint8_t> room(std::size_t bytes) override {
        if (buffer_.size() - end_ < bytes) {
            // Grows to at least double, so that many small appends do not copy the output again
            // and again; for an empty buffer, where doubling gives 0, the first term decides.
            // Resizing may move the bytes, which ends earlier spans and pointers from
            // plyswap_converter_output.
            buffer_.resize(std::max(end_ + std::max(bytes, maxRoomRequest), 2 * buffer_.size()));
        }
        return {buffer_.data() + end_, buffer_.size() - end_};
    }
    void wrote(std::size_t bytes) override { end_ += bytes; }

private:
    std::vector<std::uint8_t>& buffer_;
    // Refers to the converter's pendingEnd, so the count outlives this sink, which exists for one
    // step.
    std::size_t& end_;
};

} // namespace

struct plyswap_converter {
    explicit plyswap_converter(const CallSettings& settings)
        : call(settings), engine(settings.target), progress(pumpProgress(settings)) {}

    CallSettings call;
    StreamConverter engine;
    std::function<void(const PumpFigures&)> progress;
    std::uint64_t nextReport = progressStep;
    // The header's layout, made once it has been read.
    std::unique_ptr<plyswap_layout> layout;
    // The write callback's block, made on its first use.
    std::unique_ptr<std::uint8_t, FreeAligned> block;
    // Output converted with no callback: bytes [pendingStart, pendingEnd)
    // are the caller's to take.
    std::vector<std::uint8_t> pending;
    // The order 0 <= pendingStart <= pendingEnd <= pending.size() must hold.
    std::size_t pendingStart = 0;
    std::size_t pendingEnd = 0;
    // A failure or finish ends what the converter may do.
    bool ended = false;

    // Runs one step of the conversion into the sink the caller chose.
    template <typename Step> void run(plyswap_write_fn write, void* data, Step&& step) {
        if (ended) {
            throw UsageFault("the converter has already ended");
        }
        try {
            if (write != nullptr) {
                if (!block) {
                    // Kept for later calls. Each successful call flushes at its end, so no output
                    // waits in the block between calls.
                    block.reset(
                        static_cast<std::uint8_t*>(std::aligned_alloc(pageBytes, callbackBlock)));
                    if (!block) {
                        throw std::bad_alloc();
                    }
                }
                CallbackSink sink(block.get(), write, data);
                step(static_cast<OutputSink&>(sink));
                sink.flush();
            } else {
                // Bytes the caller has not taken move to the front before new ones are added: with
                // pendingStart 300 and pendingEnd 1000, 700 bytes move and pendingEnd becomes 700.
                // std::copy allows the overlap because the destination begins before the source.
                if (pendingStart > 0) {
                    std::copy(pending.begin() + static_cast<std::ptrdiff_t>(pendingStart),
                              pending.begin() + static_cast<std::ptrdiff_t>(pendingEnd),
                              pending.begin());
                    pendingEnd -= pendingStart;
                    pendingStart = 0;
                }
                BufferSink sink(pending, pendingEnd);
                step(static_cast<OutputSink&>(sink));
            }
            // Any piece may complete the header, so this is tried after each step until it
            // succeeds. The layout is made once, so pointers to it stay valid until the converter
            // is freed.
            if (!layout && engine.headerDone()) {
                layout = std::make_unique<plyswap_layout>();
                fillLayout(*layout, engine.layout());
            }
        } catch (...) {
            // A failed step may have used part of its input, so the conversion cannot be resumed;
            // later calls get the UsageFault above.
            ended = true;
            throw;
        }
    }

    PumpFigures figures() const {
        PumpFigures made;
        made.bytesRead = engine.bytesRead();
        made.bytesWritten = engine.bytesWritten();
        return made;
    }
};

extern "C" {

int plyswap_converter_new(const plyswap_options* options, plyswap_converter** converter,
                          plyswap_error** error) {
    return guarded(error, {}, [&] {
        if (converter == nullptr) {
            throw UsageFault("no place for the converter");
        }
        *converter = new plyswap_converter(readOptions(options));
    });
}

int plyswap_converter_feed(plyswap_converter* converter, const void* piece, size_t size,
                           plyswap_write_fn write, void* writeData, plyswap_error** error) {
    return guarded(error, {}, [&] {
        if (converter == nullptr || (piece == nullptr && size != 0)) {
            throw UsageFault("no converter or no piece given");
        }
        converter->run(write, writeData, [&](OutputSink& sink) {
            // Checked inside run, so that a stop ends the converter like any other failure of a
            // step.
            checkStop(converter->call);
            converter->engine.feed({static_cast<const std::uint8_t*>(piece), size}, sink);
        });
        if (converter->progress && converter->engine.bytesRead() >= converter->nextReport) {
            // Counted from the bytes read so far and not from the previous mark: if progressStep
            // were 100, a first piece of 350 bytes would give one report, with the next due at
            // 450.
            converter->nextReport = converter->engine.bytesRead() + progressStep;
            converter->progress(converter->figures());
        }
    });
}

int plyswap_converter_finish(plyswap_converter* converter, plyswap_write_fn write, void* writeData,
                             plyswap_report** report, plyswap_error** error) {
    return guarded(error, {}, [&] {
        if (converter == nullptr) {
            throw UsageFault("no converter given");
        }
        converter->run(write, writeData, [&](OutputSink& sink) {
            checkStop(converter->call);
            converter->engine.finish(sink);
        });
        // Refuses further feeds. Output still pending can be taken with plyswap_converter_output
        // and plyswap_converter_consume, which do not look at ended.
        converter->ended = true;
        const StreamConverter& engine = converter->engine;
        handOver(report, makeReport(engine.layout(), engine.outputFormat(), converter->figures(),
                                    engine.copiesUnchanged(), engine.trailingBytesDropped()));
    });
}

// The bytes stay the converter's: the pointer holds until the next feed or finish, which may move
// them, or until the converter is freed.
void plyswap_converter_output(const plyswap_converter* converter, const void** bytes,
                              size_t* size) {
    *bytes = converter->pending.data() + converter->pendingStart;
    *size = converter->pendingEnd - converter->pendingStart;
}

void plyswap_converter_consume(plyswap_converter* converter, size_t size) {
    // Asking for more than is there takes everything: with 700 bytes pending, a size of 1000 moves
    // the start by 700.
    converter->pendingStart += std::min(size, converter->pendingEnd - converter->pendingStart);
    if (converter->pendingStart == converter->pendingEnd) {
        converter->pendingStart = 0;
        converter->pendingEnd = 0;
    }
}

// Looks at the layout and not at the engine, so once this gives 1, plyswap_converter_layout is not
// null.
int plyswap_converter_header_done(const plyswap_converter* converter) {
    return converter->layout ? 1 : 0;
}

const plyswap_layout* plyswap_converter_layout(const plyswap_converter* converter) {
    return converter->layout.get();
}

int plyswap_converter_output_format(const plyswap_converter* converter) {
    return converter->layout ? publicFormat(converter->engine.outputFormat()) : -1;
}

uint64_t plyswap_converter_bytes_read(const plyswap_converter* converter) {
    return converter->engine.bytesRead();
}

uint64_t plyswap_converter_bytes_written(const plyswap_converter* converter) {
    return converter->engine.bytesWritten();
}

void plyswap_converter_free(plyswap_converter* converter) {
    delete converter;
}

} // extern "C"
