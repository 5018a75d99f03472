// Blocks filled by the converter and handed on when full.

#include "engine/pump/block_sink.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

static_assert(pumpBlockSpill >= OutputSink::maxRoomRequest,
              "any room asked for fits in a block's spill");

BlockSink::BlockSink(BlockWriter& writer, std::size_t holdBack)
    : writer_(&writer), holdBack_(holdBack), holding_(holdBack > 0), current_(Block::fresh()) {}

// Between calls length is below pumpBlockBytes, so the span is never empty. With 10 bytes left and
// 64 asked for, it runs 54 bytes into the spill.
std::span<std::uint8_t> BlockSink::room(std::size_t bytes) {
    if (bytes > maxRoomRequest) {
        throw std::length_error("room asked beyond the bound");
    }
    const std::size_t end = std::max(pumpBlockBytes, current_.length + bytes);
    return {current_.bytes.get() + current_.length, end - current_.length};
}

void BlockSink::wrote(std::size_t bytes) {
    current_.length += bytes;
    if (current_.length < pumpBlockBytes) {
        return;
    }
    const std::size_t spilled = current_.length - pumpBlockBytes;
    current_.length = pumpBlockBytes;
    // The full block's spill stays readable until the next hand-over.
    const std::uint8_t* const spill = current_.bytes.get() + pumpBlockBytes;
    handOver();
    // Copied only now, as handOver supplies the next block. DirectWriter gives back the same
    // memory, but wrote out only the part before the spill.
    std::memcpy(current_.bytes.get(), spill, spilled);
    current_.length = spilled;
}

void BlockSink::handOver() {
    if (current_.length == 0) {
        return;
    }
    if (holding_) {
        heldBytes_ += current_.length;
        held_.push_back(std::move(current_));
        // Exactly holdBack_ bytes are still held; the block that goes beyond releases them all,
        // itself last.
        if (heldBytes_ <= holdBack_) {
            current_ = Block::fresh();
            return;
        }
        // Past the hold-back: what was held goes first, then everything streams.
        holding_ = false;
        for (Block& block : held_) {
            current_ = writer_->exchange(std::move(block));
        }
        held_.clear();
        return;
    }
    current_ = writer_->exchange(std::move(current_));
}

// Ends the holding even if the hold-back was never reached; current_ goes last because its bytes
// are the newest.
void BlockSink::flush() {
    holding_ = false;
    for (Block& block : held_) {
        writer_->exchange(std::move(block));
    }
    held_.clear();
    if (current_.length > 0) {
        current_ = writer_->exchange(std::move(current_));
    }
    // A writer thread may still be busy; its failed write is rethrown here.
    writer_->drain();
}
