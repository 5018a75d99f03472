#include "window/text/text_value.h"

#include "window/errors/runtime_error.h"
#include "window/text/fixed_text.h"

#include <algorithm>
#include <cstring>

namespace {

// A run of bytes given as a 0-based offset and a length, both within the text.
struct ByteRun {
    std::size_t offset = 0;
    std::size_t length = 0;
};

// The columns arrive as any 32-bit values; the clamping sums are done in 64
// bits so that no combination of them can overflow.
ByteRun clampRun(std::int64_t length, std::int64_t start, std::int64_t count) {
    // Columns before column 1 count against the requested run.
    if (start <= 0) {
        count += start - 1;
        start = 1;
    }
    if (count <= 0 || start > length) {
        return {};
    }
    count = std::min(count, length - start + 1);
    return {static_cast<std::size_t>(start - 1), static_cast<std::size_t>(count)};
}

std::string_view trimmedStart(std::string_view bytes) {
    const std::size_t first = bytes.find_first_not_of(' ');
    return first == std::string_view::npos ? std::string_view{} : bytes.substr(first);
}

std::string_view trimmedEnd(std::string_view bytes) {
    const std::size_t last = bytes.find_last_not_of(' ');
    return last == std::string_view::npos ? std::string_view{} : bytes.substr(0, last + 1);
}

} // namespace

TextValue substring(const TextValue& text, std::int32_t start, std::int32_t count) {
    const ByteRun run = clampRun(text.length(), start, count);
    return TextValue(text.view().substr(run.offset, run.length));
}

void overwriteSubstring(ErrorState& errors, TextValue& target, std::int32_t start,
                        std::int32_t count, const TextValue& source) {
    if (errorPending(errors)) {
        return;
    }
    // Source bytes that would land before column 1 are skipped, so the rest of
    // the source still lines up with the columns it was meant for.
    const std::int64_t skip = start <= 0 ? 1 - std::int64_t{start} : 0;
    ByteRun run = clampRun(target.length(), start, count);
    if (run.length == 0) {
        return;
    }
    const std::int64_t sourceLength = source.length();
    if (skip >= sourceLength) {
        return;
    }
    run.length = std::min(run.length, static_cast<std::size_t>(sourceLength - skip));
    // memmove, because source may be target itself.
    std::memmove(target.bytes().data() + run.offset,
                 source.bytes().data() + static_cast<std::size_t>(skip), run.length);
}

TextValue trimLeading(const TextValue& text) {
    return TextValue(trimmedStart(text.view()));
}

TextValue trimTrailing(const TextValue& text) {
    return TextValue(trimmedEnd(text.view()));
}

std::int32_t firstByteValue(ErrorState& errors, const TextValue& text) {
    if (text.empty()) {
        raiseError(errors, errorNumber::illegalFunctionCall);
        return 0;
    }
    return text.at(1);
}

TextValue oneByteText(ErrorState& errors, std::int32_t value) {
    if (value < 0 || value > 255) {
        raiseError(errors, errorNumber::illegalFunctionCall);
        return {};
    }
    return TextValue(std::string(1, static_cast<char>(value)));
}

TextValue concatenate(const TextValue& a, const TextValue& b) {
    std::string joined;
    joined.reserve(a.bytes().size() + b.bytes().size());
    joined.append(a.bytes()).append(b.bytes());
    return TextValue(std::move(joined));
}

TextValue concatenate(TextValue&& a, const TextValue& b) {
    // std::string grows geometrically, so appending one byte at a time to the
    // same text costs amortised constant time per byte.
    a.bytes().append(b.bytes());
    return std::move(a);
}

std::int32_t textEquals(const TextValue& a, const TextValue& b) {
    return a.view() == b.view() ? -1 : 0;
}

std::int32_t textDiffers(const TextValue& a, const TextValue& b) {
    return a.view() != b.view() ? -1 : 0;
}

void assignText(TextValue& target, const TextValue& source) {
    target = source;
}

void assignText(FixedText& target, const TextValue& source) {
    // Byte loops: the buffers hold one or four bytes, and this runs for
    // every value of a mesh, where a library call costs more than the copy.
    const std::size_t length = static_cast<std::size_t>(target.length());
    const std::size_t copied = std::min(length, source.bytes().size());
    const char* from = source.bytes().data();
    std::uint8_t* to = target.data();
    for (std::size_t i = 0; i < copied; ++i) {
        to[i] = static_cast<std::uint8_t>(from[i]);
    }
    for (std::size_t i = copied; i < length; ++i) {
        to[i] = ' ';
    }
}
