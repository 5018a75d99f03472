// Fuzz target: an arbitrary binary body to ASCII and back. The first byte
// picks the layout and the byte order, the second the size of the pieces;
// the rest is the body, cut to its whole records (the header's count is
// theirs) with every NaN made the one NaN text reads as, since a NaN's
// payload has no text. Properties: binary -> ASCII -> the same order gives
// the input byte for byte; -> the other order -> ASCII gives the same text;
// the text codecs on three threads give the same bytes both ways.
#include "engine/ply/ply_layout.h"
#include "fuzz/support/ascii_fuzz_support.h"
#include "fuzz/support/check.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

// Walks at most `most` whole records of element in body from at, as a binary body of the
// order big; NaNs are made the quiet NaN of their size. Stops before the
// first record the body does not hold whole (or whose list count is
// negative) and gives the records walked.
std::uint64_t wholeRecords(const PlyElement& element, std::uint64_t most, std::string& body,
                           std::size_t& at, bool big) {
    auto read = [&](std::size_t offset, int size) {
        std::uint64_t value = 0;
        for (int i = 0; i < size; ++i) {
            const auto byte = static_cast<std::uint8_t>(body[offset + static_cast<std::size_t>(i)]);
            value |= static_cast<std::uint64_t>(byte) << (8 * (big ? size - 1 - i : i));
        }
        return value;
    };
    auto write = [&](std::size_t offset, int size, std::uint64_t value) {
        for (int i = 0; i < size; ++i) {
            body[offset + static_cast<std::size_t>(i)] =
                static_cast<char>(value >> (8 * (big ? size - 1 - i : i)));
        }
    };
    auto canonical = [&](std::size_t offset, PlyType type) {
        if (type == PlyType::float32 &&
            std::isnan(std::bit_cast<float>(static_cast<std::uint32_t>(read(offset, 4))))) {
            write(offset, 4, 0x7fc00000u);
        }
        if (type == PlyType::float64 && std::isnan(std::bit_cast<double>(read(offset, 8)))) {
            write(offset, 8, 0x7ff8000000000000u);
        }
    };
    std::uint64_t records = 0;
    for (; records < most; ++records) {
        std::size_t offset = at;
        for (const PlyProperty& property : element.properties) {
            std::uint64_t items = 1;
            if (property.isList) {
                const int countSize = plyTypeSize(property.countType);
                if (body.size() - offset < static_cast<std::size_t>(countSize)) {
                    return records;
                }
                items = read(offset, countSize);
                const bool signedCount = property.countType == PlyType::int8 ||
                                         property.countType == PlyType::int16 ||
                                         property.countType == PlyType::int32;
                if (signedCount && (items >> (8 * countSize - 1)) != 0) {
                    return records;
                }
                offset += static_cast<std::size_t>(countSize);
            }
            const auto size = static_cast<std::size_t>(plyTypeSize(property.type));
            if ((body.size() - offset) / size < items) {
                return records;
            }
            for (std::uint64_t i = 0; i < items; ++i) {
                canonical(offset, property.type);
                offset += size;
            }
        }
        at = offset;
    }
    return records;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const auto& layouts = asciifuzz::layouts();
    const std::size_t layout = data[0] % layouts.size();
    const bool big = (data[0] / layouts.size()) % 2 != 0;
    const std::size_t piece = 1 + data[1];
    std::string body(reinterpret_cast<const char*>(data) + 2, size - 2);

    // The layout's counts: its one counted element gets the whole records
    // the body holds after the elements before it.
    PlyHeaderReader reader;
    const std::string lines = asciifuzz::withCount(layouts[layout], 0);
    for (std::size_t start = 0; start < lines.size();) {
        const std::size_t end = lines.find('\n', start);
        reader.readLine(std::string_view(lines).substr(start, end - start));
        start = end + 1;
    }
    reader.endHeader();
    PlyLayout shape = reader.layout();
    std::size_t at = 0;
    std::uint64_t count = 0;
    bool whole = true;
    for (PlyElement& element : shape.elements) {
        if (element.count == 0) {
            count = wholeRecords(element, 1000, body, at, big);
        } else {
            whole = whole && wholeRecords(element, element.count, body, at, big) == element.count;
        }
    }
    if (!whole) {
        return 0;
    }
    body.resize(at);
    const std::string format = big ? "binary_big_endian" : "binary_little_endian";
    const std::string input = "ply\nformat " + format + " 1.0\n" +
                              asciifuzz::withCount(layouts[layout], count) + "end_header\n" + body;

    const asciifuzz::Outcome text = asciifuzz::convert(input, StreamTarget::ascii, piece);
    FUZZ_REQUIRE(text.ok, "a whole binary body does not convert to text: " + text.problem);
    const asciifuzz::Outcome back =
        asciifuzz::convert(text.output, big ? StreamTarget::big : StreamTarget::little, piece);
    FUZZ_REQUIRE(back.ok, "the text made does not convert back: " + back.problem);
    FUZZ_REQUIRE(back.output == input, "binary to text and back changed the bytes");
    const asciifuzz::Outcome other =
        asciifuzz::convert(text.output, big ? StreamTarget::little : StreamTarget::big, piece);
    FUZZ_REQUIRE(other.ok, "the text made does not convert to the other order: " + other.problem);
    const asciifuzz::Outcome again = asciifuzz::convert(other.output, StreamTarget::ascii, piece);
    FUZZ_REQUIRE(again.ok && again.output == text.output,
                 "text to the other order and back changed the text");

    ParallelWork& threads = asciifuzz::threads();
    const asciifuzz::Outcome spreadText =
        asciifuzz::convert(input, StreamTarget::ascii, piece, &threads);
    FUZZ_REQUIRE(spreadText.ok && spreadText.output == text.output,
                 "the text written on threads differs: " + spreadText.problem);
    const asciifuzz::Outcome spreadBack = asciifuzz::convert(
        text.output, big ? StreamTarget::big : StreamTarget::little, piece, &threads);
    FUZZ_REQUIRE(spreadBack.ok && spreadBack.output == input,
                 "the text read on threads differs: " + spreadBack.problem);
    return 0;
}
