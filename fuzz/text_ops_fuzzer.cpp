// Fuzz target: the text operations on arbitrary bytes, columns and counts,
// each result compared with a reference written straight from the clamping
// rules, with exact (64-bit) arithmetic for the column sums. The input is a
// program of operations on four texts, so that results feed later operations
// and a text may be both target and source of one overwrite.
#include "fuzz/support/check.h"
#include "fuzz/support/quiet_dialog.h"
#include "window/errors/runtime_error.h"
#include "window/text/fixed_text.h"
#include "window/text/text_value.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using fuzzcheck::printable;

// Runs a random program of text operations twice, once on TextValue objects and once on plain
// strings, and stops at the first disagreement. Four slots are kept in step: after each operation
// texts[i] and model[i] must hold the same bytes, since later operations take them as operands.
// The reference functions compute in 64 bits what the 32-bit columns and counts select. The error
// state is shared by all operations, so each one that may raise an error clears it before the next
// begins.
constexpr std::size_t textLimit = 1 << 16;

// Columns count from 1, and a start before column 1 uses up part of the count. With start -2 and
// count 5 the range is columns -2 to 2, so the count becomes 5 - 2 - 1 = 2 and columns 1 and 2 are
// returned. 32-bit arguments cannot overflow these sums.
std::string referenceSubstring(const std::string& text, std::int64_t start, std::int64_t count) {
    const auto length = static_cast<std::int64_t>(text.size());
    if (start <= 0) {
        count = count + start - 1;
        start = 1;
    }
    if (count <= 0 || start > length) {
        return {};
    }
    // Also taken when the range ends exactly at the last byte, where the new count equals the old
    // one.
    if (start + count > length) {
        count = length - start + 1;
    }
    return text.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(count));
}

void referenceOverwrite(std::string& target, std::int64_t start, std::int64_t count,
                        const std::string& sourceText) {
    // The copy matters when both arguments are the same string. Writing "abc" over itself at
    // column 2 for 2 must give "aab"; reading from the changing target would give "aaa".
    const std::string source = sourceText; // as if through a separate buffer
    const auto length = static_cast<std::int64_t>(target.size());
    std::int64_t skip = 0;
    if (start <= 0) {
        // Source bytes that would fall before column 1 are passed over, not shifted right. With
        // start -2 and count 5, skip is 3 and the count 2, so the source's 4th and 5th bytes land
        // on columns 1 and 2.
        skip = 1 - start;
        count = count + start - 1;
        start = 1;
    }
    if (count <= 0 || start > length) {
        return;
    }
    if (start + count - 1 > length) {
        count = length - start + 1;
    }
    const auto sourceLength = static_cast<std::int64_t>(source.size());
    // The whole source falls before column 1, so the target stays unchanged.
    if (skip >= sourceLength) {
        return;
    }
    // A source shorter than the range leaves the rest of the target as it was, with no padding.
    // The target's length never changes.
    count = std::min(count, sourceLength - skip);
    for (std::int64_t i = 0; i < count; ++i) {
        target[static_cast<std::size_t>(start - 1 + i)] =
            source[static_cast<std::size_t>(skip + i)];
    }
}

// Only the space character is removed; tabs and zero bytes stay. For a text of spaces alone, i
// reaches the size, where substr still gives the empty string.
std::string trimmedStart(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') {
        ++i;
    }
    return text.substr(i);
}

// Stops at n = 0, so an empty text or one of spaces alone gives an empty result without reading
// before the first byte.
std::string trimmedEnd(const std::string& text) {
    std::size_t n = text.size();
    while (n > 0 && text[n - 1] == ' ') {
        --n;
    }
    return text.substr(0, n);
}

// Columns and counts: mostly near the texts' lengths, where the clamping
// decides, sometimes anywhere in the 32-bit range.
std::int32_t column(FuzzedDataProvider& input) {
    // Six of the eight choices fall in -6 to 40, around the start and end of short texts. The
    // other two reach values whose sum no longer fits in 32 bits, such as INT32_MAX + INT32_MAX.
    switch (input.ConsumeIntegralInRange<int>(0, 7)) {
    case 0:
        return input.ConsumeIntegral<std::int32_t>();
    case 1:
        return input.PickValueInArray({INT32_MIN, INT32_MIN + 1, -1, INT32_MAX - 1, INT32_MAX});
    default:
        return input.ConsumeIntegralInRange<std::int32_t>(-6, 40);
    }
}

std::string describe(const char* operation, const std::string& text, std::int64_t start,
                     std::int64_t count) {
    return std::string(operation) + " of \"" + printable(text) + "\" at " + std::to_string(start) +
           " for " + std::to_string(count);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    FuzzedDataProvider input(bytes, size);
    HostFlags flags;
    fuzzcheck::QuietDialog dialog;
    ErrorState errors(flags, dialog);
    std::array<TextValue, 4> texts;
    std::array<std::string, 4> model;

    // Each round uses up input for its choices, so the loop ends with the data. Once the data runs
    // out in mid-round the provider returns fallback values, and that last operation still runs in
    // full.
    while (input.remaining_bytes() > 0) {
        const int op = input.ConsumeIntegralInRange<int>(0, 9);
        const std::size_t a = input.ConsumeIntegralInRange<std::size_t>(0, 3);
        const std::size_t b = input.ConsumeIntegralInRange<std::size_t>(0, 3);
        switch (op) {
        case 0: { // new bytes
            // The view carries its length, so zero bytes inside the text are kept.
            model[a] = input.ConsumeRandomLengthString(300);
            texts[a] = TextValue(std::string_view(model[a]));
            break;
        }
        case 1: { // substring
            const std::int32_t start = column(input);
            const std::int32_t count = column(input);
            // The result is complete before slot b is written, so a and b may be the same slot.
            const TextValue result = substring(texts[a], start, count);
            const std::string expected = referenceSubstring(model[a], start, count);
            FUZZ_REQUIRE(result.bytes() == expected, describe("substring", model[a], start, count) +
                                                         " is \"" + printable(result.bytes()) +
                                                         "\", expected \"" + printable(expected) +
                                                         "\"");
            texts[b] = result;
            model[b] = expected;
            break;
        }
        case 2: { // overwriteSubstring, b may be a itself
            const std::int32_t start = column(input);
            const std::int32_t count = column(input);
            // About one round in sixteen starts with an error pending. The model is then left
            // alone, which requires overwriteSubstring to leave its target alone too.
            const bool pending = input.ConsumeIntegralInRange<int>(0, 15) == 0;
            // Kept because the model changes before the checks: the length check needs the old
            // size, and when a equals b the message needs the source as it was.
            const std::string before = model[a];
            if (pending) {
                raiseError(errors, errorNumber::illegalFunctionCall);
            } else {
                referenceOverwrite(model[a], start, count, model[b]);
            }
            overwriteSubstring(errors, texts[a], start, count, texts[b]);
            // Clears the error whether it was raised here or by the call; left pending, it would
            // disturb the next overwrite and the checks for no error in later operations.
            errors.pendingError.store(0);
            FUZZ_REQUIRE(texts[a].length() == static_cast<std::int32_t>(before.size()),
                         "overwriteSubstring changed the length");
            FUZZ_REQUIRE(texts[a].bytes() == model[a],
                         describe("overwriteSubstring", before, start, count) + " with \"" +
                             printable(a == b ? before : model[b]) + "\" gives \"" +
                             printable(texts[a].bytes()) + "\", expected \"" + printable(model[a]) +
                             "\"" + (pending ? " (an error was pending)" : ""));
            break;
        }
        case 3: { // trims
            const TextValue leading = trimLeading(texts[a]);
            const TextValue trailing = trimTrailing(texts[a]);
            FUZZ_REQUIRE(leading.bytes() == trimmedStart(model[a]) &&
                             trailing.bytes() == trimmedEnd(model[a]),
                         "trim of \"" + printable(model[a]) + "\"");
            // The order of the trims must not matter, also for a text of spaces alone, which
            // either order empties.
            const TextValue both = trimLeading(trimTrailing(texts[a]));
            FUZZ_REQUIRE(both == trimTrailing(trimLeading(texts[a])),
                         "the two trims do not commute");
            texts[b] = both;
            model[b] = trimmedEnd(trimmedStart(model[a]));
            break;
        }
        case 4: { // concatenate, both forms
            const std::string expected = model[a] + model[b];
            // Tested before any joining. With a equal to b each round doubles the text, so 300
            // bytes would pass this limit after eight rounds (76,800).
            if (expected.size() > textLimit) {
                break;
            }
            const TextValue copied = concatenate(texts[a], texts[b]);
            // The second form gives up its left operand, so it works on a copy; texts[a] stays
            // whole for the slot update and both forms start from the same bytes.
            TextValue moved = texts[a];
            moved = concatenate(std::move(moved), texts[b]);
            FUZZ_REQUIRE(copied.bytes() == expected && moved.bytes() == expected,
                         "concatenate of \"" + printable(model[a]) + "\" and \"" +
                             printable(model[b]) + "\"");
            texts[a] = copied;
            model[a] = expected;
            break;
        }
        case 5: { // comparisons
            const bool same = model[a] == model[b];
            // Comparison results are numbers: -1 for true and 0 for false. Both functions are
            // checked, so they must be exact opposites.
            FUZZ_REQUIRE(textEquals(texts[a], texts[b]) == (same ? -1 : 0) &&
                             textDiffers(texts[a], texts[b]) == (same ? 0 : -1),
                         "comparison of \"" + printable(model[a]) + "\" and \"" +
                             printable(model[b]) + "\"");
            break;
        }
        case 6: { // assignText into a text and into a fixed buffer
            // With a equal to b this assigns a text to itself, which must keep its bytes.
            assignText(texts[b], texts[a]);
            model[b] = model[a];
            FUZZ_REQUIRE(texts[b].bytes() == model[b], "assignText into a text");
            const auto length = input.ConsumeIntegralInRange<std::int32_t>(0, FixedText::maxLength);
            FixedText fixed(length);
            assignText(fixed, texts[a]);
            // A fixed buffer always holds exactly its length: "abc" becomes "ab" in 2 bytes and
            // "abc" plus two spaces in 5. A length of 0 gives an empty buffer.
            std::string expected = model[a].substr(0, static_cast<std::size_t>(length));
            expected.resize(static_cast<std::size_t>(length), ' ');
            FUZZ_REQUIRE(std::string(fixed.view()) == expected && fixed.text().bytes() == expected,
                         "assignText of \"" + printable(model[a]) + "\" into " +
                             std::to_string(length) + " bytes gives \"" +
                             printable(std::string(fixed.view())) + "\"");
            break;
        }
        case 7: { // firstByteValue
            const std::int32_t value = firstByteValue(errors, texts[a]);
            const std::int32_t raised = errors.pendingError.load();
            errors.pendingError.store(0);
            if (model[a].empty()) {
                // The value 0 alone is ambiguous, as a text starting with a zero byte gives it
                // too; only the raised error 5 marks the empty text.
                FUZZ_REQUIRE(value == 0 && raised == 5, "firstByteValue of the empty text");
            } else {
                // The cast keeps the byte unsigned: 0xE9 must come back as 233, not as a negative
                // number where char is signed.
                FUZZ_REQUIRE(value == static_cast<std::uint8_t>(model[a][0]) && raised == 0,
                             "firstByteValue of \"" + printable(model[a]) + "\"");
            }
            break;
        }
        case 8: { // oneByteText
            // Either any 32-bit value or one from -2 to 257, which makes both edges of 0-255
            // likely.
            const std::int32_t value = input.ConsumeBool() ? input.ConsumeIntegral<std::int32_t>()
                                                           : input.ConsumeIntegralInRange(-2, 257);
            const TextValue result = oneByteText(errors, value);
            const std::int32_t raised = errors.pendingError.load();
            errors.pendingError.store(0);
            if (value < 0 || value > 255) {
                // A refused value must give an empty text and error 5. That result is not stored,
                // so slot b keeps its former text and model.
                FUZZ_REQUIRE(result.empty() && raised == 5,
                             "oneByteText of " + std::to_string(value) + " outside 0-255");
            } else {
                FUZZ_REQUIRE(result.length() == 1 && result.at(1) == value && raised == 0,
                             "oneByteText of " + std::to_string(value));
                texts[b] = result;
                model[b] = std::string(1, static_cast<char>(value));
            }
            break;
        }
        default: { // the byte-string view and 1-based access agree
            // Runs to the real text's length and reads the model at c - 1, which stays in range
            // because the two lengths agree after every operation. An empty text makes no checks.
            for (std::int32_t c = 1; c <= texts[a].length(); ++c) {
                FUZZ_REQUIRE(texts[a].at(c) == static_cast<std::uint8_t>(
                                                   model[a][static_cast<std::size_t>(c - 1)]),
                             "at() of \"" + printable(model[a]) + "\"");
            }
            break;
        }
        }
    }
    return 0;
}
