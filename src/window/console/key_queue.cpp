#include "window/console/key_queue.h"

namespace {

// Slots run from 0x1E to 0x3C; the offset after the last one is the first.
std::uint8_t nextSlot(std::uint8_t offset) {
    const auto next = static_cast<std::uint8_t>(offset + 2);
    return next == KeyQueue::pastLastSlot ? KeyQueue::firstSlot : next;
}

} // namespace

KeyQueue::KeyQueue() {
    for (auto& byte : block) {
        byte.store(0, std::memory_order_relaxed);
    }
    reset();
}

void KeyQueue::reset() {
    block[headOffset].store(firstSlot, std::memory_order_release);
    block[tailOffset].store(firstSlot, std::memory_order_release);
}

bool KeyQueue::append(std::uint8_t character, std::uint8_t scanCode) {
    // Only this side writes tail, so its own last store is current.
    const std::uint8_t slot = block[tailOffset].load(std::memory_order_relaxed);
    const std::uint8_t next = nextSlot(slot);
    // Acquire pairs with the consumer's release of head: the slot about to be
    // reused has been read in full before it is overwritten.
    if (next == block[headOffset].load(std::memory_order_acquire)) {
        return false; // one slot stays free so that full differs from empty
    }
    block[slot].store(character, std::memory_order_relaxed);
    block[slot + 1].store(scanCode, std::memory_order_relaxed);
    block[tailOffset].store(next, std::memory_order_release);
    return true;
}

std::uint8_t KeyQueue::head() const {
    return block[headOffset].load(std::memory_order_acquire);
}

std::uint8_t KeyQueue::tail() const {
    return block[tailOffset].load(std::memory_order_acquire);
}
