// What the two ASCII fuzz targets share: the headers they try (one picked by
// an input byte), a sink that keeps the output, a whole conversion through
// the streaming engine in pieces of a chosen size, and threads for the text
// codecs that split even the smallest piece.
#pragma once

#include "engine/stream/stream_converter.h"
#include "engine/stream/work_threads.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace asciifuzz {

// The element and property lines of each layout tried; the element counts
// are written in by the targets where they say {count}.
inline const std::vector<std::string>& layouts() {
    static const std::vector<std::string> table = {
        "element vertex {count}\nproperty float x\nproperty float y\nproperty float z\n"
        "property uchar red\nproperty uchar green\nproperty uchar blue\n",
        "element face {count}\nproperty list uchar int vertex_indices\n",
        "element v {count}\nproperty char a\nproperty uchar b\nproperty short c\n"
        "property ushort d\nproperty int e\nproperty uint f\nproperty float g\nproperty double h\n",
        "element e {count}\nproperty list int8 float64 a\nproperty list uint16 int16 b\n"
        "property list int32 uint32 c\n",
        "element nothing 3\nelement x {count}\nproperty double d\nelement y 2\nproperty list char "
        "uint8 z\n",
    };
    return table;
}

inline std::string withCount(std::string lines, std::uint64_t count) {
    const std::size_t at = lines.find("{count}");
    return lines.replace(at, 7, std::to_string(count));
}

class StringSink final : public OutputSink {
public:
    std::span<std::uint8_t> room(std::size_t bytes) override {
        room_.resize(bytes);
        return room_;
    }
    void wrote(std::size_t bytes) override {
        output.append(reinterpret_cast<const char*>(room_.data()), bytes);
    }
    std::string output;

private:
    std::vector<std::uint8_t> room_;
};

struct Outcome {
    bool ok = false;
    std::string output;
    std::string problem;
};

// Three threads for the codecs, kept for the whole fuzzing run.
inline ParallelWork& threads() {
    static WorkThreads work(3, 1);
    return work;
}

// work: threads for the text codecs, or none.
inline Outcome convert(const std::string& input, StreamTarget target, std::size_t piece,
                       ParallelWork* work = nullptr) {
    StringSink sink;
    StreamConverter converter(target);
    converter.setWork(work);
    Outcome outcome;
    piece = std::max<std::size_t>(piece, 1);
    try {
        for (std::size_t at = 0; at < input.size(); at += piece) {
            const std::size_t size = std::min(piece, input.size() - at);
            converter.feed({reinterpret_cast<const std::uint8_t*>(input.data()) + at, size}, sink);
        }
        converter.finish(sink);
        outcome.ok = true;
    } catch (const PlyContentError& error) {
        outcome.problem = error.what();
    }
    outcome.output = std::move(sink.output);
    return outcome;
}

} // namespace asciifuzz
