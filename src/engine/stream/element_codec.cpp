// The codec of each pair of body formats, as a table: a codec for another
// pair is one more row.
#include "engine/stream/element_codec.h"

#include "engine/stream/ascii/ascii_reader_codec.h"
#include "engine/stream/ascii/ascii_writer_codec.h"
#include "engine/stream/binary_codec.h"

namespace {

using CodecMaker = std::unique_ptr<ElementCodec> (*)(const PlyElement& element, PlyFormat from,
                                                     PlyFormat to, BodyPlace& place);

// A maker is handed the pair again when called, so one function can serve several rows:
// makeBinaryCodec reverses values when from and to differ and copies them when they are equal.
struct CodecRow {
    PlyFormat from;
    PlyFormat to;
    CodecMaker make;
};

// No pair appears twice, so the order of rows does not matter. ascii to ascii has no row and is
// therefore refused.
constexpr CodecRow codecRows[] = {
    {PlyFormat::binaryBigEndian, PlyFormat::binaryLittleEndian, makeBinaryCodec},
    {PlyFormat::binaryLittleEndian, PlyFormat::binaryBigEndian, makeBinaryCodec},
    {PlyFormat::binaryBigEndian, PlyFormat::binaryBigEndian, makeBinaryCodec},
    {PlyFormat::binaryLittleEndian, PlyFormat::binaryLittleEndian, makeBinaryCodec},
    {PlyFormat::ascii, PlyFormat::binaryLittleEndian, makeAsciiReaderCodec},
    {PlyFormat::ascii, PlyFormat::binaryBigEndian, makeAsciiReaderCodec},
    {PlyFormat::binaryBigEndian, PlyFormat::ascii, makeAsciiWriterCodec},
    {PlyFormat::binaryLittleEndian, PlyFormat::ascii, makeAsciiWriterCodec},
};

// The pointer leads into the constant table, so it stays valid and nobody frees it; nullptr means
// no row matches.
const CodecRow* rowFor(PlyFormat from, PlyFormat to) {
    for (const CodecRow& row : codecRows) {
        if (row.from == from && row.to == to) {
            return &row;
        }
    }
    return nullptr;
}

} // namespace

bool elementCodecAvailable(PlyFormat from, PlyFormat to) {
    return rowFor(from, to) != nullptr;
}

// The binary codecs keep a reference to element, so it must outlive the codec returned.
std::unique_ptr<ElementCodec> makeElementCodec(const PlyElement& element, PlyFormat from,
                                               PlyFormat to, BodyPlace& place) {
    const CodecRow* row = rowFor(from, to);
    if (row == nullptr) {
        throw PlyContentError("conversion to/from ASCII is not available");
    }
    return row->make(element, from, to, place);
}

// Only builds the text; the caller throws it, as HeaderStream does in a PlyContentError.
std::string plyProblem::notPly() {
    return "not a PLY file: the first line is not 'ply'";
}

std::string plyProblem::bodyEndsEarly(std::string_view element, std::uint64_t record,
                                      std::uint64_t afterByte) {
    // The view is copied into a string because operator+ does not join a literal and a
    // string_view.
    return "the body ends early: in element '" + std::string(element) + "', record " +
           std::to_string(record) + ", after byte " + std::to_string(afterByte);
}
