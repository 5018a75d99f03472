// plyswap_convert_bytes, _into and _grow, and plyswap_read_layout_*: the
// StreamConverter on bytes in memory.

#include "library/c_objects.h"

#include "engine/memory/huge_pages.h"
#include "engine/memory/page_buffer.h"
#include "engine/pump/descriptor_calls.h"
#include "engine/pump/file_ends.h"
#include "engine/stream/element_codec.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>

namespace {

using namespace plyswap::library;

// The input is fed in slices of this size, between which the stop flag is
// looked at and progress told.
constexpr std::size_t sliceBytes = 4 * 1024 * 1024;

// Room in the caller's memory, asked for more only when it runs out.
class GrowingSink final : public OutputSink {
public:
    GrowingSink(plyswap_grow_fn grow, void* data) : grow_(grow), data_(data) {}

    std::span<std::uint8_t> room(std::size_t bytes) override {
        if (capacity_ - used_ < bytes) {
            std::size_t capacity = 0;
            void* memory = grow_(data_, used_, used_ + bytes, &capacity);
            if (memory == nullptr || capacity < used_ + bytes) {
                throw CallbackFailed();
            }
            memory_ = static_cast<std::uint8_t*>(memory);
            capacity_ = capacity;
        }
        return {memory_ + used_, capacity_ - used_};
    }
    void wrote(std::size_t bytes) override { used_ += bytes; }
    std::size_t used() const { return used_; }

private:
    plyswap_grow_fn grow_;
    void* data_;
    std::uint8_t* memory_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t used_ = 0;
};

// The caller's buffer. A room request larger than what is left of it (a
// text record asks for more than it writes) is given scratch memory, whose
// bytes are copied into the buffer when they fit after all; once they do
// not, what follows is only counted, so that the caller learns the size the
// whole output needs.
class FixedSink final : public OutputSink {
public:
    FixedSink(std::uint8_t* buffer, std::size_t capacity) : buffer_(buffer), capacity_(capacity) {}

    std::span<std::uint8_t> room(std::size_t bytes) override {
        inScratch_ = full_ || capacity_ - used_ < bytes;
        if (!inScratch_) {
            return {buffer_ + used_, capacity_ - used_};
        }
        if (!scratch_) {
            scratch_ = std::make_unique<std::array<std::uint8_t, maxRoomRequest>>();
        }
        return {scratch_->data(), scratch_->size()};
    }
    void wrote(std::size_t bytes) override {
        if (inScratch_ && !full_) {
            if (capacity_ - used_ >= bytes) {
                std::copy_n(scratch_->data(), bytes, buffer_ + used_);
            } else {
                full_ = true;
            }
        }
        used_ += bytes;
    }
    std::size_t used() const { return used_; }
    bool full() const { return full_; }

private:
    std::uint8_t* buffer_;
    std::size_t capacity_;
    std::size_t used_ = 0;
    bool inScratch_ = false; // the last room given was the scratch memory
    bool full_ = false;
    std::unique_ptr<std::array<std::uint8_t, maxRoomRequest>> scratch_;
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

// Converts the whole input into sink, slice by slice; gives the report.
std::unique_ptr<plyswap_report> convertAll(std::span<const std::uint8_t> input, OutputSink& sink,
                                           const CallSettings& call, PumpFigures& figures) {
    figures.totalBytes = static_cast<std::int64_t>(input.size());
    StreamConverter converter(call.target);
    const auto progress = pumpProgress(call);
    std::uint64_t nextReport = progressStep;
    for (std::size_t done = 0; done < input.size();) {
        checkStop(call);
        const std::size_t length = std::min(sliceBytes, input.size() - done);
        converter.feed(input.subspan(done, length), sink);
        done += length;
        figures.bytesRead = done;
        figures.bytesWritten = converter.bytesWritten();
        if (progress && done >= nextReport && done < input.size()) {
            nextReport = done + progressStep;
            progress(figures);
        }
    }
    checkStop(call);
    converter.finish(sink);
    figures.bytesWritten = converter.bytesWritten();
    return makeReport(converter.layout(), converter.outputFormat(), figures,
                      converter.copiesUnchanged(), converter.trailingBytesDropped());
}

std::span<const std::uint8_t> inputOf(const void* input, std::size_t size) {
    if (input == nullptr && size != 0) {
        throw UsageFault("no input given");
    }
    return {static_cast<const std::uint8_t*>(input), size};
}

// A one-shot conversion in memory: options read, work run, the last
// progress told.
template <typename Work>
int inMemory(const plyswap_options* options, plyswap_error** error, Work&& work) {
    PumpFigures figures;
    CallSettings call;
    bool started = false;
    const int status = guarded(error, {}, [&] {
        call = readOptions(options);
        started = true;
        work(call, figures);
    });
    if (started) {
        finalProgress(call, figures);
    }
    return status;
}

// plyswap_convert_bytes' memory, from malloc: reserved at the likely size
// (and advised) before anything is written, grown by realloc when that was
// too little.
struct MallocGrowth {
    std::size_t likely = 0;
    void* memory = nullptr;
    bool failed = false; // realloc found no memory

    static void* grow(void* data, std::size_t, std::size_t needed, std::size_t* capacity) {
        auto& self = *static_cast<MallocGrowth*>(data);
        const std::size_t size = self.memory == nullptr ? std::max(needed, self.likely)
                                                        : std::max(needed, 2 * *capacity);
        void* larger = std::realloc(self.memory, size);
        if (larger == nullptr) {
            self.failed = true;
            return nullptr;
        }
        if (self.memory == nullptr) {
            preferHugePages(larger, size);
        }
        self.memory = larger;
        *capacity = size;
        return larger;
    }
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
std::unique_ptr<plyswap_layout> layoutAtEnd(StreamConverter& converter, std::uint64_t bytesSeen,
                                            OutputSink& sink) {
    if (!converter.headerDone()) {
        if (bytesSeen >= longestHeader) {
            throw PlyContentError("the header does not end within its first " +
                                  std::to_string(longestHeader / (1024 * 1024)) + " MiB");
        }
        converter.finish(sink); // says what is missing
        throw PlyContentError("the file ends inside its header");
    }
    auto layout = std::make_unique<plyswap_layout>();
    fillLayout(*layout, converter.layout());
    return layout;
}

} // namespace

extern "C" {

size_t plyswap_likely_output_size(size_t inputSize) {
    return inputSize + 4096;
}

int plyswap_convert_grow(const void* input, size_t inputSize, plyswap_grow_fn grow, void* growData,
                         size_t* written, const plyswap_options* options, plyswap_report** report,
                         plyswap_error** error) {
    return inMemory(options, error, [&](const CallSettings& call, PumpFigures& figures) {
        if (grow == nullptr || written == nullptr) {
            throw UsageFault("no output given");
        }
        GrowingSink sink(grow, growData);
        auto made = convertAll(inputOf(input, inputSize), sink, call, figures);
        *written = sink.used();
        handOver(report, std::move(made));
    });
}

int plyswap_convert_bytes(const void* input, size_t inputSize, void** output, size_t* outputSize,
                          const plyswap_options* options, plyswap_report** report,
                          plyswap_error** error) {
    MallocGrowth growth{plyswap_likely_output_size(inputSize)};
    return inMemory(options, error, [&](const CallSettings& call, PumpFigures& figures) {
        if (output == nullptr || outputSize == nullptr) {
            throw UsageFault("no output given");
        }
        try {
            GrowingSink sink(&MallocGrowth::grow, &growth);
            auto made = convertAll(inputOf(input, inputSize), sink, call, figures);
            if (growth.memory == nullptr) {
                growth.memory = std::malloc(1); // an empty output is still memory to free
                if (growth.memory == nullptr) {
                    throw std::bad_alloc();
                }
            }
            *output = growth.memory;
            *outputSize = sink.used();
            handOver(report, std::move(made));
        } catch (const CallbackFailed&) {
            std::free(growth.memory);
            if (growth.failed) {
                throw std::bad_alloc();
            }
            throw; // the progress callback asked to end
        } catch (...) {
            std::free(growth.memory);
            throw;
        }
    });
}

void plyswap_bytes_free(void* bytes) {
    std::free(bytes);
}

int plyswap_convert_into(const void* input, size_t inputSize, void* output, size_t capacity,
                         size_t* written, const plyswap_options* options, plyswap_report** report,
                         plyswap_error** error) {
    return inMemory(options, error, [&](const CallSettings& call, PumpFigures& figures) {
        if ((output == nullptr && capacity != 0) || written == nullptr) {
            throw UsageFault("no output given");
        }
        FixedSink sink(static_cast<std::uint8_t*>(output), capacity);
        auto made = convertAll(inputOf(input, inputSize), sink, call, figures);
        *written = sink.used();
        if (sink.full()) {
            throw NoRoom();
        }
        handOver(report, std::move(made));
    });
}

int plyswap_read_layout_bytes(const void* bytes, size_t size, plyswap_layout** layout,
                              plyswap_error** error) {
    return guarded(error, {}, [&] {
        if (layout == nullptr) {
            throw UsageFault("no layout asked for");
        }
        const auto input = inputOf(bytes, size);
        StreamConverter converter(StreamTarget::flip);
        DiscardSink sink;
        const std::size_t seen = feedHeaderLines(
            converter, input.first(std::min<std::size_t>(input.size(), longestHeader)), sink);
        *layout = layoutAtEnd(converter, seen, sink).release();
    });
}

int plyswap_read_layout_file(const char* file, plyswap_layout** layout, plyswap_error** error) {
    FileNames names;
    try {
        names.input = file != nullptr ? file : "";
    } catch (...) {
        return failedWith(error, {});
    }
    return guarded(error, names, [&] {
        if (file == nullptr || layout == nullptr) {
            throw UsageFault("no file or no layout given");
        }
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
        *layout = layoutAtEnd(converter, seen, sink).release();
    });
}

} // extern "C"
