// FixedText: a byte buffer whose length is fixed when it is made (1 or 4 bytes
// here), the buffer of every file read and write. Stored inline, so making
// and copying one never allocates.
#pragma once

#include "window/text/text_value.h"

#include <array>
#include <cassert>
#include <cstdint>
#include <string_view>

class FixedText {
public:
    static constexpr std::int32_t maxLength = 16;

    // Starts as zero bytes.
    explicit FixedText(std::int32_t length) : length_(length) {
        assert(length >= 0 && length <= maxLength && "FixedText holds at most 16 bytes");
    }

    std::int32_t length() const { return length_; }
    std::uint8_t* data() { return bytes_.data(); }
    const std::uint8_t* data() const { return bytes_.data(); }
    std::string_view view() const {
        return {reinterpret_cast<const char*>(bytes_.data()), static_cast<std::size_t>(length_)};
    }
    // Wherever a text is expected, the buffer stands for all of its bytes.
    TextValue text() const { return TextValue(view()); }

    bool operator==(const FixedText&) const = default;

private:
    std::int32_t length_;
    std::array<std::uint8_t, maxLength> bytes_{};
};
