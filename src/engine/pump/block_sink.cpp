// Blocks filled by the converter and handed on when full.

#include "engine/pump/block_sink.h"

BlockSink::BlockSink(BlockWriter& writer, std::size_t holdBack)
    : writer_(writer), holdBack_(holdBack), holding_(holdBack > 0), current_(Block::fresh()) {}

std::span<std::uint8_t> BlockSink::room(std::size_t bytes) {
    if (pumpBlockBytes - current_.length < bytes) {
        handOver();
    }
    return {current_.bytes.get() + current_.length, pumpBlockBytes - current_.length};
}

void BlockSink::wrote(std::size_t bytes) {
    current_.length += bytes;
}

void BlockSink::handOver() {
    if (current_.length == 0) {
        return;
    }
    if (holding_) {
        heldBytes_ += current_.length;
        held_.push_back(std::move(current_));
        if (heldBytes_ <= holdBack_) {
            current_ = Block::fresh();
            return;
        }
        // Past the hold-back: what was held goes first, then everything streams.
        holding_ = false;
        for (Block& block : held_) {
            current_ = writer_.exchange(std::move(block));
        }
        held_.clear();
        return;
    }
    current_ = writer_.exchange(std::move(current_));
}

void BlockSink::flush() {
    holding_ = false;
    for (Block& block : held_) {
        writer_.exchange(std::move(block));
    }
    held_.clear();
    if (current_.length > 0) {
        current_ = writer_.exchange(std::move(current_));
    }
    writer_.drain();
}
