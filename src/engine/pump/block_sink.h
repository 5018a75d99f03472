// The converter's output as the pump collects it: blocks of pumpBlockBytes
// filled in turn and handed to a BlockWriter when full. Every block but the
// last is full to its last byte, whatever sizes the converter writes in
// (a record may start in one block and end in the next), so that every write
// of a file covers whole pages at an offset that is a multiple of the block,
// as a plain copy's writes do. A write that ends inside a page leaves that
// page for the next write to fill again, and every later write then starts
// inside a page, its copy out of the buffer misaligned to the file's pages.
// With a hold-back, the first blocks (up to that many bytes) are kept until
// the conversion is known to succeed, so that a stream reader gets nothing of
// a file that fails early; past it, blocks stream on.
#pragma once

#include "engine/pump/block_writer.h"
#include "engine/stream/element_codec.h"

#include <cstddef>
#include <vector>

class BlockSink final : public OutputSink {
public:
    BlockSink(BlockWriter& writer, std::size_t holdBack);

    // The rest of the block; when less than bytes is left, room that runs on
    // into the block's spill.
    std::span<std::uint8_t> room(std::size_t bytes) override;
    // A block that this fills is handed over; what ran on into its spill is
    // moved to the start of the next.
    void wrote(std::size_t bytes) override;

    // Sends everything written, held blocks first, and waits until the
    // system has taken it all.
    void flush();

    // Blocks are handed to writer from here on. The writer before holds no
    // block (it wrote each block as it took it) and may go.
    void changeWriter(BlockWriter& writer) { writer_ = &writer; }

private:
    void handOver();

    BlockWriter* writer_;
    std::size_t holdBack_;
    bool holding_;
    std::size_t heldBytes_ = 0;
    std::vector<Block> held_;
    Block current_; // less than pumpBlockBytes written, between calls
};
