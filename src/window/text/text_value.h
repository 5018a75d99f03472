// TextValue: a length-counted string of 8-bit bytes with value semantics.
// Any byte, 0 included, may occur. Columns are 1-based and every operation
// clamps them rather than failing. Safe to use from any thread on its own copy.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct ErrorState;
class FixedText;

class TextValue {
public:
    TextValue() = default;
    // A literal in the program stands for exactly its bytes.
    TextValue(const char* literal) : bytes_(literal) {}
    explicit TextValue(std::string_view bytes) : bytes_(bytes) {}
    explicit TextValue(std::string&& bytes) : bytes_(std::move(bytes)) {}

    std::int32_t length() const { return static_cast<std::int32_t>(bytes_.size()); }
    bool empty() const { return bytes_.empty(); }
    std::string_view view() const { return bytes_; }
    const std::string& bytes() const { return bytes_; }
    std::string& bytes() { return bytes_; }
    // 1-based byte access; column must lie within the text.
    std::uint8_t at(std::int32_t column) const {
        return static_cast<std::uint8_t>(bytes_[static_cast<std::size_t>(column - 1)]);
    }

    bool operator==(const TextValue&) const = default;

private:
    std::string bytes_;
};

// count bytes from column start; columns before 1 count against the run.
TextValue substring(const TextValue& text, std::int32_t start, std::int32_t count);

// Replaces bytes of target in place; its length never changes. Does nothing
// while an error is pending.
void overwriteSubstring(ErrorState& errors, TextValue& target, std::int32_t start,
                        std::int32_t count, const TextValue& source);

// Only byte 32 counts as a space.
TextValue trimLeading(const TextValue& text);
TextValue trimTrailing(const TextValue& text);

// The value of the first byte; raises 5 and gives 0 for the empty text.
std::int32_t firstByteValue(ErrorState& errors, const TextValue& text);

// The one-byte text of value; raises 5 and gives the empty text outside 0-255.
TextValue oneByteText(ErrorState& errors, std::int32_t value);

TextValue concatenate(const TextValue& a, const TextValue& b);
// Same result; reuses a's storage, so growing a line byte by byte stays linear.
TextValue concatenate(TextValue&& a, const TextValue& b);

// -1 for true, 0 for false.
std::int32_t textEquals(const TextValue& a, const TextValue& b);
std::int32_t textDiffers(const TextValue& a, const TextValue& b);

void assignText(TextValue& target, const TextValue& source);
// Pads with spaces or cuts to the buffer's fixed length.
void assignText(FixedText& target, const TextValue& source);
