// The pump's output blocks: whatever sizes the converter asks room for and
// writes, every block handed to the writer but the last is full, and the
// blocks in order are the bytes written, held back or not, whether the
// writer gives back the block it took (as the writing thread does) or
// another (as a writer thread does).
#include "engine/pump/block_sink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Keeps a copy of each block's bytes as it is handed over.
class RecordingWriter final : public BlockWriter {
public:
    explicit RecordingWriter(bool givesBackSame) : givesBackSame_(givesBackSame) {}

    Block exchange(Block full) override {
        blocks.emplace_back(full.bytes.get(), full.bytes.get() + full.length);
        if (givesBackSame_) {
            full.length = 0;
            return full;
        }
        return Block::fresh();
    }
    void drain() override {}
    void abandon() override {}
    std::uint64_t bytesSent() const override { return 0; }

    std::vector<Bytes> blocks;

private:
    bool givesBackSame_;
};

std::uint8_t patternByte(std::size_t at) {
    return static_cast<std::uint8_t>((at * 7 + at / 251) % 256);
}

// How the converter writes: it asks for `asked` bytes of room and writes
// `written` bytes (at most the room given), then again, until `total`.
struct Pattern {
    const char* name;
    std::size_t asked;
    std::size_t written; // 0: all the room given
    std::size_t total;
};

TEST(BlockSink, EveryBlockButTheLastIsFullAndTheBytesKeepTheirOrder) {
    const std::size_t block = pumpBlockBytes;
    const Pattern patterns[] = {
        {"records of 13 bytes through a room as large as may be asked", OutputSink::maxRoomRequest,
         13, 3 * block + 1000},
        {"all the room given, asked at the bound", OutputSink::maxRoomRequest, 0, 4 * block + 7},
        {"values of 8 bytes, asked one at a time", 8, 8, 2 * block + 5},
        {"single bytes", 1, 1, block + 3},
        {"exactly a block", OutputSink::maxRoomRequest, 0, 2 * block},
        {"less than a block", 100, 0, 1000},
    };
    for (const Pattern& pattern : patterns) {
        for (const bool givesBackSame : {true, false}) {
            for (const std::size_t holdBack : {std::size_t{0}, block + block / 2}) {
                SCOPED_TRACE(std::string(pattern.name) +
                             (givesBackSame ? ", same block back" : "") + ", hold-back " +
                             std::to_string(holdBack));
                RecordingWriter writer(givesBackSame);
                {
                    BlockSink sink(writer, holdBack);
                    std::size_t at = 0;
                    while (at < pattern.total) {
                        const std::size_t asked = std::min(pattern.asked, pattern.total - at);
                        const std::span<std::uint8_t> room = sink.room(asked);
                        ASSERT_GE(room.size(), asked);
                        std::size_t count = pattern.written == 0 ? room.size() : pattern.written;
                        count = std::min({count, room.size(), pattern.total - at});
                        for (std::size_t i = 0; i < count; ++i) {
                            room[i] = patternByte(at + i);
                        }
                        sink.wrote(count);
                        at += count;
                        if (holdBack > 0 && at <= holdBack) {
                            EXPECT_TRUE(writer.blocks.empty()) << "sent within the hold-back";
                        }
                    }
                    sink.flush();
                }
                ASSERT_FALSE(writer.blocks.empty());
                Bytes all;
                for (std::size_t i = 0; i < writer.blocks.size(); ++i) {
                    if (i + 1 < writer.blocks.size()) {
                        EXPECT_EQ(writer.blocks[i].size(), block) << "block " << i;
                    }
                    all.insert(all.end(), writer.blocks[i].begin(), writer.blocks[i].end());
                }
                ASSERT_EQ(all.size(), pattern.total);
                for (std::size_t i = 0; i < all.size(); ++i) {
                    if (all[i] != patternByte(i)) {
                        ADD_FAILURE() << "byte " << i << " differs";
                        break;
                    }
                }
            }
        }
    }
}

TEST(BlockSink, RoomBeyondTheBoundIsRefused) {
    RecordingWriter writer(true);
    BlockSink sink(writer, 0);
    EXPECT_THROW(sink.room(OutputSink::maxRoomRequest + 1), std::length_error);
}

} // namespace
