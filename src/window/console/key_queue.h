// KeyQueue: the keyboard ring inside a 256-byte system-data block, laid out
// like the PC's: head at 0x1A, tail at 0x1C, 16 two-byte slots from 0x1E, at
// most 15 entries. Single producer (the window thread appends), single
// consumer (the program thread reads): the producer fills a slot and then
// publishes tail with release; the consumer acquires tail, reads the slot and
// then publishes head.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

struct KeyQueue {
    static constexpr std::uint8_t headOffset = 0x1A;
    static constexpr std::uint8_t tailOffset = 0x1C;
    static constexpr std::uint8_t firstSlot = 0x1E; // 30
    static constexpr std::uint8_t pastLastSlot = 0x3E; // 62

    KeyQueue();
    // Empties the queue: head = tail = 0x1E.
    void reset();

    // Producer side: appends the pair, or drops it when the queue is full.
    // Returns false when dropped.
    bool append(std::uint8_t character, std::uint8_t scanCode);

    std::uint8_t head() const;
    std::uint8_t tail() const;

    // The whole block; only the offsets above carry meaning.
    std::array<std::atomic<std::uint8_t>, 256> block;
};

static_assert(std::atomic<std::uint8_t>::is_always_lock_free);
