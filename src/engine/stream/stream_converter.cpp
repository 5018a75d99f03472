// The whole file in pieces: the header (HeaderStream), then one codec per
// element in header order, then what follows the last element: copied when
// the output has a place for it (binary to binary, or a text body kept as
// it is), else counted and left out; after a text body converted to
// binary, only blanks and line ends. A text body kept as it is with no
// codec to check it is copied to the end as well.
#include "engine/stream/stream_converter.h"

#include "engine/stream/ascii/ascii_reader_codec.h"
#include "engine/stream/header_stream.h"
#include "engine/stream/output_room.h"

#include <string>

namespace {

bool isBinary(PlyFormat format) {
    return format == PlyFormat::binaryBigEndian || format == PlyFormat::binaryLittleEndian;
}

// Counts what the conversion writes on its way to the caller's sink.
class CountingSink final : public OutputSink {
public:
    CountingSink(OutputSink& sink, std::uint64_t& written) : sink_(sink), written_(written) {}
    std::span<std::uint8_t> room(std::size_t bytes) override { return sink_.room(bytes); }
    void wrote(std::size_t bytes) override {
        sink_.wrote(bytes);
        written_ += bytes;
    }

private:
    OutputSink& sink_;
    std::uint64_t& written_;
};

} // namespace

struct StreamConverter::State {
    explicit State(StreamTarget target) : header(target) {}

    enum class Phase : std::uint8_t { header, body, rest, failed };

    HeaderStream header;
    Phase phase = Phase::header;
    bool unchanged = false;  // the output is the input byte for byte
    bool restCopied = true;  // what follows the body goes to the output
    bool restBlank = false;  // what follows a text body converted may only be blank
    std::size_t element = 0; // the element the codec converts
    std::unique_ptr<ElementCodec> codec;
    BodyPlace place;
    std::uint64_t read = 0;
    std::uint64_t written = 0;
    std::uint64_t dropped = 0;
    std::string failure; // why an earlier call failed

    const PlyLayout& layout() const { return header.layout(); }

    void startBody() {
        const PlyFormat from = layout().format;
        const PlyFormat to = header.outputFormat();
        unchanged = from == to;
        restCopied = isBinary(from) == isBinary(to);
        restBlank = !isBinary(from) && isBinary(to);
        place.headerLines = header.lines();
        // A text body kept as it is needs no codec to be copied.
        if (unchanged && !isBinary(from) && !elementCodecAvailable(from, to)) {
            phase = Phase::rest;
            return;
        }
        if (!elementCodecAvailable(from, to)) {
            throw PlyContentError("conversion to/from ASCII is not available");
        }
        phase = Phase::body;
        element = 0;
        nextCodec();
    }

    // Makes the codec of the element at `element` or, past any that need no
    // bytes, of a later one; the rest follows the last.
    void nextCodec() {
        const std::vector<PlyElement>& elements = layout().elements;
        for (; element < elements.size(); ++element) {
            codec =
                makeElementCodec(elements[element], layout().format, header.outputFormat(), place);
            if (!codec->finished()) {
                return;
            }
        }
        codec.reset();
        phase = Phase::rest;
    }

    void feed(std::span<const std::uint8_t> input, OutputSink& out) {
        read += input.size();
        std::size_t at = 0;
        if (phase == Phase::header) {
            at = header.read(input, out);
            if (header.done()) {
                startBody();
            }
        }
        while (phase == Phase::body && at < input.size()) {
            at += codec->convert(input.subspan(at), out);
            if (codec->finished()) {
                ++element;
                nextCodec();
            }
        }
        if (phase == Phase::rest && at < input.size()) {
            if (restBlank) {
                // Blanks after the last value separate nothing: neither
                // copied nor counted as left out.
                checkAsciiTail(input.subspan(at), place);
            } else if (restCopied) {
                OutputRoom room(out);
                room.put(input.subspan(at));
                room.handOver();
            } else {
                dropped += input.size() - at;
            }
        }
    }

    void finish(OutputSink& out) {
        if (phase == Phase::header) {
            header.finish();
        }
        if (phase == Phase::body) {
            codec->endInput(out);
            if (codec->finished()) {
                ++element;
                nextCodec();
            }
        }
        if (phase == Phase::body && layout().format == PlyFormat::ascii) {
            throw PlyContentError("the body ends in element " + layout().elements[element].name +
                                  " record " + std::to_string(codec->recordsDone() + 1));
        }
        if (phase == Phase::body) {
            throw PlyContentError(plyProblem::bodyEndsEarly(layout().elements[element].name,
                                                            codec->recordsDone() + 1, read));
        }
    }
};

StreamConverter::StreamConverter(StreamTarget target) : state_(std::make_unique<State>(target)) {}

StreamConverter::~StreamConverter() = default;

void StreamConverter::feed(std::span<const std::uint8_t> input, OutputSink& out) {
    State& state = *state_;
    if (state.phase == State::Phase::failed) {
        throw PlyContentError(state.failure);
    }
    CountingSink counted(out, state.written);
    try {
        state.feed(input, counted);
    } catch (const PlyContentError& error) {
        state.phase = State::Phase::failed;
        state.failure = error.what();
        throw;
    } catch (...) {
        state.phase = State::Phase::failed;
        state.failure = "the conversion failed earlier";
        throw;
    }
}

void StreamConverter::finish(OutputSink& out) {
    State& state = *state_;
    if (state.phase == State::Phase::failed) {
        throw PlyContentError(state.failure);
    }
    CountingSink counted(out, state.written);
    try {
        state.finish(counted);
    } catch (const PlyContentError& error) {
        state.phase = State::Phase::failed;
        state.failure = error.what();
        throw;
    }
}

bool StreamConverter::headerDone() const {
    return state_->header.done();
}

const PlyLayout& StreamConverter::layout() const {
    return state_->layout();
}

bool StreamConverter::copiesUnchanged() const {
    return state_->header.done() && state_->unchanged;
}

PlyFormat StreamConverter::outputFormat() const {
    return state_->header.outputFormat();
}

void StreamConverter::setWork(ParallelWork* work) {
    state_->place.work = work;
}

bool StreamConverter::convertsText() const {
    const PlyFormat from = layout().format;
    const PlyFormat to = outputFormat();
    return from != to && (from == PlyFormat::ascii || to == PlyFormat::ascii);
}

std::uint64_t StreamConverter::bytesRead() const {
    return state_->read;
}

std::uint64_t StreamConverter::bytesWritten() const {
    return state_->written;
}

std::uint64_t StreamConverter::trailingBytesDropped() const {
    return state_->dropped;
}
