// The header of a PLY file as it streams past: split into lines at each line
// feed, each read by the header grammar and copied, except line 2, which
// becomes the output's format line. A line may not pass
// StreamConverter::maxHeaderLineBytes, and the first one is refused as soon
// as its first bytes cannot begin a "ply" line, so that no input makes it
// hold more.
#pragma once

#include "engine/ply/ply_layout.h"
#include "engine/stream/output_room.h"
#include "engine/stream/stream_converter.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// The encoding a file of format input is converted into.
PlyFormat streamOutputFormat(PlyFormat input, StreamTarget target);
// The output's line 2 for a file of that format, without its line feed
// ("format binary_little_endian 1.0"); empty for an unknown format.
std::string_view formatLineText(PlyFormat format);

class HeaderStream {
public:
    explicit HeaderStream(StreamTarget target) : target_(target) {}

    // Reads header bytes from the start of input and writes the output's
    // header; gives the bytes read: all of them unless the header ends
    // within input. Throws PlyContentError for a header that cannot be
    // converted.
    std::size_t read(std::span<const std::uint8_t> input, OutputSink& out);
    // The input ended: throws unless the header is complete.
    void finish() const;

    bool done() const { return reader_.ended(); }
    // Lines read so far, end_header included.
    std::uint64_t lines() const { return lineNumber_ - 1; }
    const PlyLayout& layout() const { return reader_.layout(); }
    // Known once line 2 is read; unknown before.
    PlyFormat outputFormat() const { return outputFormat_; }

private:
    // Where the first line stands: spaces, then "ply" or "end_header" (the
    // word at wordAt), then spaces and one carriage return at most.
    enum class FirstLine : std::uint8_t { leading, word, trailing, carriageReturn };

    void firstLineBytes(const std::uint8_t* bytes, std::size_t length);
    void completeLine(OutputRoom& room);

    StreamTarget target_;
    PlyHeaderReader reader_;
    PlyFormat outputFormat_ = PlyFormat::unknown;
    std::string line_; // the line being read, without its line feed
    std::uint64_t lineNumber_ = 1;
    FirstLine firstLine_ = FirstLine::leading;
    const char* word_ = nullptr;
    std::size_t wordAt_ = 0;
};
