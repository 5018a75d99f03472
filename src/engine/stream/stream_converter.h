// A whole PLY file converted as it streams past, in pieces of any size: the
// header copied with only its format line (line 2) rewritten, then each
// element's records by its codec, then whatever follows the last element.
// Pure computation: it reads no file and keeps nothing that grows with the
// input (a header line may not pass maxHeaderLineBytes).
#pragma once

#include "engine/ply/ply_layout.h"
#include "engine/stream/element_codec.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

enum class StreamTarget { flip, little, big, ascii };

class StreamConverter {
public:
    explicit StreamConverter(StreamTarget target);
    ~StreamConverter();
    StreamConverter(const StreamConverter&) = delete;
    StreamConverter& operator=(const StreamConverter&) = delete;

    // Converts the next piece of the input into out. Throws PlyContentError
    // as soon as the input cannot be a convertible PLY file.
    void feed(std::span<const std::uint8_t> input, OutputSink& out);
    // The input has ended: throws PlyContentError when the file is not whole
    // (no end_header line, a body that ends early, ...).
    void finish(OutputSink& out);

    // The header has been read: layout() is complete.
    bool headerDone() const;
    const PlyLayout& layout() const;
    // Only once headerDone(): the output is the input byte for byte (already
    // in the encoding asked for), so the rest may be copied by other means
    // as long as the body is still checked.
    bool copiesUnchanged() const;
    PlyFormat outputFormat() const;

    // Threads the text codecs may spread each piece over (nullptr: the
    // calling thread alone, as by default); may change between calls and
    // must outlive its use. The output and messages stay the same.
    void setWork(ParallelWork* work);
    // Only once headerDone(): the body is converted between text and binary,
    // where threads pay.
    bool convertsText() const;

    std::uint64_t bytesRead() const;
    std::uint64_t bytesWritten() const;
    // Bytes after the last element that the output has no place for (a
    // binary input written as ASCII).
    std::uint64_t trailingBytesDropped() const;

    static constexpr std::size_t maxHeaderLineBytes = 64 * 1024;

    struct State;

private:
    std::unique_ptr<State> state_;
};
