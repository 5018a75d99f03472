// Byte reversal one value at a time: the path every processor runs, and the
// one for the short tails the wide shuffles cannot reach without touching
// bytes past the end of a run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Writes count values of size bytes each (1, 2, 4 or 8) from from into to,
// each with its bytes reversed; 1-byte values are copied.
inline void swapValuesScalar(const std::uint8_t* from, std::uint8_t* to, std::size_t count,
                             int size) {
    switch (size) {
    case 2:
        for (std::size_t i = 0; i < count; ++i) {
            std::uint16_t v;
            std::memcpy(&v, from + 2 * i, 2);
            v = __builtin_bswap16(v);
            std::memcpy(to + 2 * i, &v, 2);
        }
        return;
    case 4:
        for (std::size_t i = 0; i < count; ++i) {
            std::uint32_t v;
            std::memcpy(&v, from + 4 * i, 4);
            v = __builtin_bswap32(v);
            std::memcpy(to + 4 * i, &v, 4);
        }
        return;
    case 8:
        for (std::size_t i = 0; i < count; ++i) {
            std::uint64_t v;
            std::memcpy(&v, from + 8 * i, 8);
            v = __builtin_bswap64(v);
            std::memcpy(to + 8 * i, &v, 8);
        }
        return;
    default:
        // Mostly a single count byte: no call for it.
        if (count == 1) {
            *to = *from;
        } else if (count > 0) {
            std::memcpy(to, from, count);
        }
        return;
    }
}
