// A list's item count as a binary body holds it: an unsigned number of the
// count's size (1 to 8 bytes) in the body's byte order. The one reading of
// a count that every binary pass shares.
#pragma once

#include <cstdint>

inline std::uint64_t readListCount(const std::uint8_t* at, unsigned size, bool bigEndian) {
    std::uint64_t value = 0;
    for (unsigned i = 0; i < size; ++i) {
        value = (value << 8) | at[bigEndian ? i : size - 1 - i];
    }
    return value;
}
