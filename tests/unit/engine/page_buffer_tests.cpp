// Every buffer handed to the system starts on a page boundary, wherever it
// is made: the allocation helper, containers using its allocator, and the
// pump's blocks, fresh and recycled.
#include "engine/memory/page_buffer.h"
#include "engine/pump/block_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

bool onPage(const void* bytes) {
    return reinterpret_cast<std::uintptr_t>(bytes) % ioBufferAlignment == 0;
}

TEST(PageBuffer, EveryWayABufferIsMadeStartsOnAPage) {
    for (std::size_t size : {std::size_t{1}, std::size_t{16}, std::size_t{4096},
                             std::size_t{256 * 1024}, std::size_t{3 << 20}}) {
        SCOPED_TRACE(size);
        const PageBytes bytes = allocatePageBytes(size);
        EXPECT_TRUE(onPage(bytes.get()));
        std::vector<std::uint8_t, PageAllocator<std::uint8_t>> vector(size);
        EXPECT_TRUE(onPage(vector.data()));
    }
    // Blocks come back recycled as well as new.
    for (int round = 0; round < 2; ++round) {
        std::vector<Block> blocks;
        for (int i = 0; i < 8; ++i) {
            blocks.push_back(Block::fresh());
            EXPECT_TRUE(onPage(blocks.back().bytes.get())) << "round " << round << " block " << i;
        }
    }
}

} // namespace
