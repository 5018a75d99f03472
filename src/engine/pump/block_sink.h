// The converter's output as the pump collects it: blocks of pumpBlockBytes
// filled in turn and handed to a BlockWriter when full. With a hold-back,
// the first blocks (up to that many bytes) are kept until the conversion is
// known to succeed, so that a stream reader gets nothing of a file that
// fails early; past it, blocks stream on.
#pragma once

#include "engine/pump/block_writer.h"
#include "engine/stream/element_codec.h"

#include <cstddef>
#include <vector>

class BlockSink final : public OutputSink {
public:
    BlockSink(BlockWriter& writer, std::size_t holdBack);

    std::span<std::uint8_t> room(std::size_t bytes) override;
    void wrote(std::size_t bytes) override;

    // Sends everything written, held blocks first, and waits until the
    // system has taken it all.
    void flush();

private:
    void handOver();

    BlockWriter& writer_;
    std::size_t holdBack_;
    bool holding_;
    std::size_t heldBytes_ = 0;
    std::vector<Block> held_;
    Block current_;
};
