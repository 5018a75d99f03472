// convertBytes and readLayout: the StreamConverter on bytes in memory.

#include "library/engine_mapping.h"
#include "library/growable_output.h"

#include "converter/stream/element_codec.h"
#include "files/memory/huge_pages.h"
#include "files/memory/page_buffer.h"
#include "files/pump/descriptor_calls.h"
#include "files/pump/file_ends.h"

#include <algorithm>
#include <array>
#include <memory>

namespace plyswap {

namespace {

// The output vector grows by at least this much at a time: the zeros a
// resize writes are then still in the cache when the converter overwrites
// them.
constexpr std::size_t growthStep = 256 * 1024;

// The input is fed in slices of this size, between which the stop flag is
// looked at and progress told.
constexpr std::size_t sliceBytes = 4 * 1024 * 1024;

// Room in the caller's memory, asked for more only when it runs out.
class GrowingSink final : public OutputSink {
public:
    explicit GrowingSink(detail::GrowableOutput& output)
        : output_(output), memory_(output.memory()) {}

    std::span<std::uint8_t> room(std::size_t bytes) override {
        if (memory_.size() - used_ < bytes) {
            memory_ = output_.grow(used_ + bytes);
        }
        return memory_.subspan(used_);
    }
    void wrote(std::size_t bytes) override { used_ += bytes; }
    std::size_t used() const { return used_; }

private:
    detail::GrowableOutput& output_;
    std::span<std::uint8_t> memory_;
    std::size_t used_ = 0;
};

// convertBytes' vector. Its capacity is reserved, and advised, before
// anything is written to it: otherwise its first touch, a 4 KiB page at a
// time, costs more than the conversion. Its size follows the output a
// step at a time.
class VectorOutput final : public detail::GrowableOutput {
public:
    VectorOutput(std::vector<std::uint8_t>& bytes, std::size_t likely)
        : bytes_(bytes), likely_(likely) {}

    std::span<std::uint8_t> memory() override { return bytes_; }
    std::span<std::uint8_t> grow(std::size_t bytes) override {
        if (bytes > bytes_.capacity()) {
            reserveAdvised(std::max({bytes, likely_, 2 * bytes_.capacity()}));
        }
        bytes_.resize(std::min(bytes_.capacity(), std::max(bytes, bytes_.size() + growthStep)));
        return bytes_;
    }

private:
    // vector::reserve would copy the bytes so far into the new memory before
    // it could be advised.
    void reserveAdvised(std::size_t capacity) {
        std::vector<std::uint8_t> larger;
        larger.reserve(capacity);
        preferHugePages(larger.data(), larger.capacity());
        larger.assign(bytes_.begin(), bytes_.end());
        bytes_.swap(larger);
    }

    std::vector<std::uint8_t>& bytes_;
    std::size_t likely_; // the first capacity
};

// Output nobody keeps: the header is all readLayout wants.
class DiscardSink final : public OutputSink {
public:
    std::span<std::uint8_t> room(std::size_t) override {
        return {scratch_->data(), scratch_->size()};
    }
    void wrote(std::size_t) override {}

private:
    std::unique_ptr<std::array<std::uint8_t, maxRoomRequest>> scratch_ =
        std::make_unique<std::array<std::uint8_t, maxRoomRequest>>();
};

// A header longer than this is refused by readLayout rather than read on.
constexpr std::uint64_t longestHeader = 16 * 1024 * 1024;

// Feeds a piece of the header's bytes line by line, stopping as soon as the
// header has ended, so that no byte of the body is looked at (a damaged
// body is no concern of the layout). Gives the bytes it fed.
std::size_t feedHeaderLines(StreamConverter& converter, std::span<const std::uint8_t> piece,
                            OutputSink& sink) {
    std::size_t done = 0;
    while (done < piece.size() && !converter.headerDone()) {
        const auto* begin = piece.data() + done;
        const auto* end = piece.data() + piece.size();
        const auto* feed = std::find(begin, end, std::uint8_t{'\n'});
        const std::size_t length = static_cast<std::size_t>(feed - begin) + (feed != end ? 1 : 0);
        converter.feed({begin, length}, sink);
        done += length;
    }
    return done;
}

// The layout once the converter has been fed everything there is.
Layout layoutAtEnd(StreamConverter& converter, std::uint64_t bytesSeen, OutputSink& sink) {
    if (!converter.headerDone()) {
        if (bytesSeen >= longestHeader) {
            throw Error("the header does not end within its first " +
                        std::to_string(longestHeader / (1024 * 1024)) + " MiB");
        }
        converter.finish(sink); // says what is missing
        throw Error("the file ends inside its header");
    }
    return detail::publicLayout(converter.layout());
}

} // namespace

namespace detail {

std::size_t likelyOutputBytes(std::size_t inputBytes) {
    return inputBytes + 4096;
}

std::size_t convertBytesInto(std::span<const std::uint8_t> input, GrowableOutput& output,
                             const Options& options) {
    PumpFigures figures;
    figures.totalBytes = static_cast<std::int64_t>(input.size());
    return withFinalProgress(options, figures, [&] {
        return withPublicErrors({}, [&] {
            StreamConverter converter(streamTarget(options.target));
            GrowingSink sink(output);
            std::uint64_t nextReport = progressStep;
            for (std::size_t done = 0; done < input.size();) {
                checkStop(options.stop);
                const std::size_t length = std::min(sliceBytes, input.size() - done);
                converter.feed(input.subspan(done, length), sink);
                done += length;
                figures.bytesRead = done;
                figures.bytesWritten = sink.used();
                if (options.progress && done >= nextReport && done < input.size()) {
                    nextReport = done + progressStep;
                    options.progress(publicProgress(figures));
                }
            }
            checkStop(options.stop);
            converter.finish(sink);
            figures.bytesWritten = sink.used();
            return sink.used();
        });
    });
}

} // namespace detail

std::vector<std::uint8_t> convertBytes(std::span<const std::uint8_t> input,
                                       const Options& options) {
    std::vector<std::uint8_t> output;
    VectorOutput memory(output, detail::likelyOutputBytes(input.size()));
    output.resize(detail::convertBytesInto(input, memory, options));
    return output;
}

Layout readLayout(std::span<const std::uint8_t> bytes) {
    return detail::withPublicErrors({}, [&] {
        StreamConverter converter(StreamTarget::flip);
        DiscardSink sink;
        const std::size_t seen = feedHeaderLines(
            converter, bytes.first(std::min<std::size_t>(bytes.size(), longestHeader)), sink);
        return layoutAtEnd(converter, seen, sink);
    });
}

Layout readLayout(const std::filesystem::path& file) {
    return detail::withPublicErrors({file, {}}, [&] {
        const InputFileEnd from(file);
        StreamConverter converter(StreamTarget::flip);
        DiscardSink sink;
        constexpr std::size_t blockBytes = 64 * 1024;
        const PageBytes block = allocatePageBytes(blockBytes);
        std::uint64_t seen = 0;
        while (!converter.headerDone() && seen < longestHeader) {
            const std::size_t got = readSome(from.descriptor(), block.get(), blockBytes, nullptr);
            if (got == 0) {
                break;
            }
            seen += feedHeaderLines(converter, {block.get(), got}, sink);
        }
        return layoutAtEnd(converter, seen, sink);
    });
}

} // namespace plyswap
