// Fuzz target: arbitrary bytes as the body of a well-formed ASCII header,
// converted to binary through the streaming engine. The first byte picks the
// layout and its record count, the second the target order and the size of
// the pieces; the rest is the body. Properties: no crash and no hang; the
// same outcome and message whole and in pieces, and on three threads, and
// the same output when it succeeds; a failure names a
// place; a success writes no more than eight bytes per two bytes of text
// (the shortest value and its separator) and gives a binary body that
// converts back to text and again to the same binary.
#include "fuzz/support/ascii_fuzz_support.h"
#include "fuzz/support/check.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const auto& layouts = asciifuzz::layouts();
    const std::size_t layout = data[0] % layouts.size();
    const std::uint64_t count = data[0] / layouts.size() % 8;
    const StreamTarget target = (data[1] & 1) != 0 ? StreamTarget::big : StreamTarget::little;
    const std::size_t piece = 1 + (data[1] >> 1);
    const std::string header =
        "ply\nformat ascii 1.0\n" + asciifuzz::withCount(layouts[layout], count) + "end_header\n";
    const std::string body(reinterpret_cast<const char*>(data) + 2, size - 2);
    const std::string input = header + body;

    const asciifuzz::Outcome whole = asciifuzz::convert(input, target, input.size());
    const asciifuzz::Outcome cut = asciifuzz::convert(input, target, piece);
    // What a failed conversion wrote before it failed depends on the pieces.
    FUZZ_REQUIRE(whole.ok == cut.ok && whole.problem == cut.problem &&
                     (!whole.ok || whole.output == cut.output),
                 "pieces of " + std::to_string(piece) + " changed the outcome: '" + whole.problem +
                     "' against '" + cut.problem + "'");
    const asciifuzz::Outcome spread =
        asciifuzz::convert(input, target, piece, &asciifuzz::threads());
    FUZZ_REQUIRE(whole.ok == spread.ok && whole.problem == spread.problem &&
                     (!whole.ok || whole.output == spread.output),
                 "threads changed the outcome: '" + whole.problem + "' against '" + spread.problem +
                     "'");
    if (!whole.ok) {
        FUZZ_REQUIRE(whole.problem.rfind("line ", 0) == 0 ||
                         whole.problem.rfind("the body ends in element ", 0) == 0,
                     "a message that names no place: " + whole.problem);
        return 0;
    }
    const std::size_t headerOut = whole.output.find("end_header\n") + 11;
    FUZZ_REQUIRE(whole.output.size() - headerOut <= 4 * (body.size() + 1),
                 "more output than the text justifies");
    // The binary made converts to text and back to itself, NaNs aside: the
    // reader gives every "nan" the same bits, so only a payload or sign read
    // from the text ("-nan", "nan(5)") could differ, and the text then holds
    // "nan" with something more.
    const asciifuzz::Outcome text = asciifuzz::convert(whole.output, StreamTarget::ascii, piece);
    FUZZ_REQUIRE(text.ok, "the binary made does not convert to text: " + text.problem);
    const asciifuzz::Outcome back = asciifuzz::convert(text.output, target, piece);
    FUZZ_REQUIRE(back.ok, "the text made does not convert back: " + back.problem);
    std::string lower = body;
    for (char& c : lower) {
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    const bool oddNan =
        lower.find("-nan") != std::string::npos || lower.find("nan(") != std::string::npos;
    if (!oddNan) {
        FUZZ_REQUIRE(back.output == whole.output, "binary to text and back changed the bytes");
    }
    return 0;
}
