// What the streaming engine's tests share: an output sink in memory, a whole
// input converted in pieces of one size, the same input converted by the
// window's engine, and PLY files written from a description of their
// elements.
#pragma once

#include "engine/ply/ply_layout.h"
#include "engine/stream/parallel_work.h"
#include "engine/stream/stream_converter.h"

#include <cstdint>
#include <string>
#include <vector>

namespace streamtest {

// Gathers the output; each room is exactly as large as asked plus `extra`,
// so that the engine meets rooms of many sizes.
class StringSink final : public OutputSink {
public:
    explicit StringSink(std::size_t extra = 0) : extra_(extra) {}
    std::span<std::uint8_t> room(std::size_t bytes) override;
    void wrote(std::size_t bytes) override;

    std::string bytes;
    std::size_t largestRoomAsked = 0;

private:
    std::size_t extra_;
    std::vector<std::uint8_t> room_;
};

struct Outcome {
    bool ok = false;
    std::string output;
    std::string problem;
    std::uint64_t trailingDropped = 0; // bytes after the last element, left out
};

// The input fed in pieces of pieceSize bytes (all at once when 0), into
// rooms roomExtra bytes larger than asked, with the text codecs' work
// shared out when work is given.
Outcome streamConvert(const std::string& input, StreamTarget target, std::size_t pieceSize = 0,
                      std::size_t roomExtra = 0, ParallelWork* work = nullptr);
// The window's engine, headless, every error ending the run: each byte
// order becomes the other.
Outcome engineConvert(const std::string& input);

struct ElementSpec {
    std::string name;
    std::uint64_t count = 0;
    std::vector<std::string> properties;         // the words after "property"
    std::vector<std::uint64_t> listCounts = {3}; // the counts lists take, in turn
};

// A whole file: "ply", the format line (as given), comments, the elements,
// "end_header", each line ending with lineEnd, then a body of made-up
// values in the format's byte order, then `trailing`.
std::string plyFile(const std::string& formatLine, const std::vector<ElementSpec>& elements,
                    const std::string& lineEnd = "\n", const std::string& trailing = "");

} // namespace streamtest
