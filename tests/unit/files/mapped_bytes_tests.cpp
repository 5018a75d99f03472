// Mapped windows of files: exactly the bytes asked for as far as the file
// reaches, and a file cut short by someone else while mapped costs a read
// of zeros and a mark on the window, never the program.

#include "files/buffered_file_system.h"
#include "files/byte_file.h"
#include "files/mapped_bytes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Three and a half pages of bytes that tell their own offset.
std::string pattern() {
    std::string bytes(4096 * 3 + 2048, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(i * 7 + i / 251);
    }
    return bytes;
}

class MappedFile : public ::testing::Test {
protected:
    void SetUp() override {
        std::string folder = (fs::temp_directory_path() / "plyswap-mapped-XXXXXX").string();
        ASSERT_NE(::mkdtemp(folder.data()), nullptr);
        folder_ = folder;
        path_ = (folder_ / "file.ply").string();
        std::ofstream(path_, std::ios::binary) << bytes_;
        descriptor_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(descriptor_, 0);
    }
    void TearDown() override {
        if (descriptor_ >= 0) {
            ::close(descriptor_);
        }
        fs::remove_all(folder_);
    }

    const std::string bytes_ = pattern();
    fs::path folder_;
    std::string path_;
    int descriptor_ = -1;
};

TEST_F(MappedFile, AWindowHoldsTheBytesAskedForAsFarAsTheFileReaches) {
    struct Case {
        std::int64_t offset;
        std::int64_t length;
        std::int64_t expected; // bytes in the window; -1: no window
    };
    const auto size = static_cast<std::int64_t>(bytes_.size());
    const Case cases[] = {
        {0, 100, 100},      {4095, 2, 2},        {5000, 8192, 8192},
        {5000, 1 << 20, size - 5000}, {size - 1, 10, 1}, {size, 10, -1},
        {size + 4096, 10, -1},        {100, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("offset " + std::to_string(c.offset) + ", length " + std::to_string(c.length));
        const std::unique_ptr<MappedBytes> window = mapFileBytes(descriptor_, c.offset, c.length);
        if (c.expected < 0) {
            EXPECT_EQ(window, nullptr);
            continue;
        }
        ASSERT_NE(window, nullptr);
        ASSERT_EQ(window->length(), c.expected);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(window->bytes()),
                              static_cast<std::size_t>(window->length())),
                  bytes_.substr(static_cast<std::size_t>(c.offset),
                                static_cast<std::size_t>(c.expected)));
        EXPECT_FALSE(window->damaged());
    }
}

TEST_F(MappedFile, APipeIsNotMapped) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    EXPECT_EQ(mapFileBytes(ends[0], 0, 10), nullptr);
    ::close(ends[0]);
    ::close(ends[1]);
}

// Another process cuts the file to one page while the window still covers
// four: the lost pages read as zeros, the window is marked, and a window
// elsewhere is not.
TEST_F(MappedFile, AFileCutShortUnderItsWindowReadsZerosAndMarksIt) {
    const std::unique_ptr<MappedBytes> window = mapFileBytes(descriptor_, 0, 1 << 20);
    const std::unique_ptr<MappedBytes> other = mapFileBytes(descriptor_, 0, 100);
    ASSERT_NE(window, nullptr);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(::truncate(path_.c_str(), 4096), 0);

    const volatile std::uint8_t* bytes = window->bytes();
    EXPECT_EQ(bytes[100], static_cast<std::uint8_t>(bytes_[100]));
    EXPECT_EQ(bytes[3 * 4096 + 10], 0);
    EXPECT_EQ(bytes[2 * 4096], 0);
    EXPECT_TRUE(window->damaged());
    EXPECT_FALSE(other->damaged());
}

// Through the buffers: bytes held from a window whose file was cut short
// are dropped, and the next read ends where the file now ends.
TEST_F(MappedFile, BufferedReadsSeeTheNewEndOfAFileCutShortUnderThem) {
    BufferedFileSystem files(unbufferedPosixFileSystem(), 4096);
    OpenResult opened = files.open(path_, FileAccess::readOnly);
    ASSERT_NE(opened.file, nullptr);
    ByteFile& file = *opened.file;
    std::vector<std::uint8_t> block(16);
    ASSERT_EQ(file.readAt(0, block.data(), 16).bytes, 16);
    const MemoryRun held = file.heldBytes(16);
    ASSERT_GE(held.length, 3 * 4096);

    ASSERT_EQ(::truncate(path_.c_str(), 5000), 0);
    EXPECT_EQ(static_cast<const volatile std::uint8_t*>(held.bytes)[2 * 4096], 0);

    EXPECT_EQ(file.heldBytes(2 * 4096).length, 0);
    const TransferResult read = file.readAt(4990, block.data(), 16);
    EXPECT_EQ(read.bytes, 10);
    EXPECT_EQ(read.fault, FileFault::none);
    EXPECT_EQ(std::string(block.begin(), block.begin() + 10), bytes_.substr(4990, 10));
    file.close();
}

} // namespace
