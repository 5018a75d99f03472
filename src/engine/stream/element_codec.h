// The conversion of one element's records from the input's encoding into the
// output's, fed the body in pieces of any size. Each codec keeps what a piece
// cut off (part of a value, a record, a token) so that the next piece goes on
// where this one stopped; nothing it keeps grows with the file.
#pragma once

#include "engine/ply/ply_layout.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

// A file that is not a PLY file the conversion can read: a header outside
// the grammar, or a body the header does not describe. The message names the
// place, in the words a user reads ("header line 5: unknown type 'quad'",
// "line 12, element vertex record 3, property x: 'abc' is not a number").
class PlyContentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The words of the problems that more than one face reports.
namespace plyProblem {
std::string notPly();
// A binary body shorter than its header says: where it ended.
std::string bodyEndsEarly(std::string_view element, std::uint64_t record, std::uint64_t afterByte);
} // namespace plyProblem

// Where converted bytes go: room at the write position, handed over to
// whoever writes it out when full.
class OutputSink {
public:
    virtual ~OutputSink() = default;
    // At least bytes (at most maxRoomRequest) of contiguous room; may hand
    // what was written before over first.
    virtual std::span<std::uint8_t> room(std::size_t bytes) = 0;
    // The first bytes of the last room given are written.
    virtual void wrote(std::size_t bytes) = 0;

    static constexpr std::size_t maxRoomRequest = 64 * 1024;
};

class ParallelWork;

// What every codec of one body shares: the input's line count (ASCII), the
// element being read, for messages.
struct BodyPlace {
    std::uint64_t line = 1; // 1-based line of an ASCII body, counted from the header's end
    std::uint64_t headerLines =
        0; // lines the header took, so that messages count from the file's start
    // Threads the text codecs may spread a piece over (output and messages
    // the same as on one); none: the calling thread alone. May be set or
    // cleared between pieces.
    ParallelWork* work = nullptr;
};

class ElementCodec {
public:
    virtual ~ElementCodec() = default;
    // Converts what it can of input into out and gives the input bytes it
    // consumed: all of them, unless the element's last record ends inside
    // input (then the bytes up to that end). Throws PlyContentError for a body
    // the header does not describe.
    virtual std::size_t convert(std::span<const std::uint8_t> input, OutputSink& out) = 0;
    // Every record of the element is converted.
    virtual bool finished() const = 0;
    // Whole records converted so far: where a body that ends early ended.
    virtual std::uint64_t recordsDone() const = 0;
    // The input has ended: a codec that waits for the end of a value it has
    // begun (a number of a text body, cut by the end of the last piece)
    // converts it now.
    virtual void endInput(OutputSink& out) { (void)out; }
};

// The codec for element in a body of format from, written as format to
// (both known, and different unless a plain copy is wanted).
// Throws PlyContentError when there is no codec for the pair.
std::unique_ptr<ElementCodec> makeElementCodec(const PlyElement& element, PlyFormat from,
                                               PlyFormat to, BodyPlace& place);
// Whether makeElementCodec has a codec for the pair.
bool elementCodecAvailable(PlyFormat from, PlyFormat to);
