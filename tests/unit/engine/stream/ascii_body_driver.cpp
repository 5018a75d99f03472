/*
 * Drives a whole body through one codec per element, in the layout's order, and returns the output
 * with the first error's text. The shared loop in run cuts the body into pieces, hands each codec
 * what its predecessor left over, and moves on when a codec reports that it has finished. The two
 * directions differ in the codec they build and in what they do with leftover bytes and the end of
 * the body. One BodyPlace lives through the whole run and is passed to every codec, so position
 * carries over from one element to the next.
 */
#include "unit/engine/stream/ascii_body_driver.h"

#include "engine/stream/ascii/ascii_reader_codec.h"
#include "engine/stream/ascii/ascii_writer_codec.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// Room of exactly the size asked, so that every hand-over is exercised.
class StringSink final : public OutputSink {
public:
    std::span<std::uint8_t> room(std::size_t bytes) override {
        // The filler makes a byte that is claimed but not written show up in the result. A new
        // request overwrites the earlier room.
        room_.assign(bytes, 0xEE);
        return room_;
    }
    void wrote(std::size_t bytes) override {
        text.append(reinterpret_cast<const char*>(room_.data()), bytes);
    }

    std::string text;

private:
    std::vector<std::uint8_t> room_;
};

std::span<const std::uint8_t> bytesOf(const std::string& text, std::size_t at, std::size_t size) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()) + at, size};
}

template <typename MakeCodec, typename Ending>
BodyResult run(const PlyLayout& layout, const std::string& body, std::size_t piece,
               ParallelWork* work, MakeCodec makeCodec, Ending onEnd) {
    StringSink sink;
    BodyPlace place;
    place.work = work;
    try {
        std::size_t element = 0;
        std::unique_ptr<ElementCodec> codec;
        // Leaves codec at the next element that still wants input, or null after the last one.
        // Elements already finished when built, such as those with no records, are passed over
        // here.
        auto next = [&] {
            while (element < layout.elements.size()) {
                codec = makeCodec(layout.elements[element], place);
                if (!codec->finished()) {
                    return;
                }
                ++element;
            }
            codec.reset();
        };
        next();
        for (std::size_t at = 0; at < body.size();) {
            const std::size_t size = std::min(piece, body.size() - at);
            std::size_t used = 0;
            while (codec && used < size) {
                // Each call must take at least one byte or finish the element, or this loop would
                // not end.
                used += codec->convert(bytesOf(body, at + used, size - used), sink);
                if (codec->finished()) {
                    ++element;
                    next();
                }
            }
            // The rest is empty while a codec is still active; it holds bytes only after the last
            // element.
            onEnd(nullptr, bytesOf(body, at + used, size - used), place, sink);
            at += size;
        }
        // A final value may have no separator after it, so the codec learns of the end before the
        // body is judged incomplete.
        if (codec) {
            onEnd(codec.get(), {}, place, sink);
            if (codec->finished()) {
                ++element;
                next();
            }
        }
        if (codec) {
            return {sink.text, "the body ends in element " + layout.elements[element].name +
                                   " record " + std::to_string(codec->recordsDone() + 1)};
        }
    } catch (const PlyContentError& error) {
        // Output written before the error is kept.
        return {sink.text, error.what()};
    }
    return {sink.text, ""};
}

} // namespace

BodyResult binaryToAscii(const PlyLayout& layout, const std::string& body, std::size_t piece,
                         ParallelWork* work) {
    return run(
        layout, body, piece, work,
        [&](const PlyElement& element, BodyPlace& place) {
            return std::make_unique<AsciiWriterCodec>(element, layout.format, &place);
        },
        [](ElementCodec*, std::span<const std::uint8_t>, BodyPlace&, OutputSink&) {});
}

BodyResult asciiToBinary(const PlyLayout& layout, const std::string& body, PlyFormat to,
                         std::size_t piece, std::uint64_t headerLines, ParallelWork* work) {
    return run(
        layout, body, piece, work,
        [&](const PlyElement& element, BodyPlace& place) {
            place.headerLines = headerLines;
            return std::make_unique<AsciiReaderCodec>(element, to, place);
        },
        [](ElementCodec* codec, std::span<const std::uint8_t> rest, BodyPlace& place,
           OutputSink& sink) {
            if (codec != nullptr) {
                // The cast holds because this run's factory builds only AsciiReaderCodec.
                static_cast<AsciiReaderCodec*>(codec)->endInput(sink);
            }
            checkAsciiTail(rest, place);
        });
}

PlyLayout layoutOf(std::initializer_list<std::string_view> lines) {
    PlyHeaderReader reader;
    for (std::string_view line : lines) {
        reader.readLine(line);
    }
    reader.endHeader();
    return reader.layout();
}
