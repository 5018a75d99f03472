// A file system held in memory for the fuzz targets: each file is a byte
// vector that the channels read and write through the ordinary ByteFile
// interface, so a whole conversion runs without touching the disk. Two opens
// of one name reach the same bytes and report the same identity, as two
// handles on one real file do.
#pragma once

#include "window/files/byte_file.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fuzzfiles {

struct MemoryFile {
    std::vector<std::uint8_t> bytes;
    std::uint64_t inode = 0;
    std::int64_t reads = 0;
    std::int64_t writes = 0;
    std::size_t largest = 0; // the most bytes the file ever held
    // Writes stop at this size and then fail, as on a full disk.
    std::int64_t sizeLimit = std::numeric_limits<std::int64_t>::max();
    // Runs before every read of at least a page: the body's block reads,
    // not the header's byte reads nor a small buffer's refills.
    std::function<void()> beforeBlockRead;
};

class MemoryByteFile final : public ByteFile {
public:
    explicit MemoryByteFile(std::shared_ptr<MemoryFile> file) : file_(std::move(file)) {}

    TransferResult readAt(std::int64_t offset, std::uint8_t* buffer, std::int64_t length) override {
        ++file_->reads;
        if (offset < 0 || length < 0) {
            return {0, FileFault::positionRefused};
        }
        if (length >= 4096 && file_->beforeBlockRead) {
            file_->beforeBlockRead();
        }
        const auto size = static_cast<std::int64_t>(file_->bytes.size());
        const std::int64_t count = std::clamp<std::int64_t>(size - offset, 0, length);
        std::copy_n(file_->bytes.begin() + offset, count, buffer);
        return {count, FileFault::none};
    }

    TransferResult writeAt(std::int64_t offset, const std::uint8_t* buffer,
                           std::int64_t length) override {
        ++file_->writes;
        if (offset < 0 || length < 0) {
            return {0, FileFault::positionRefused};
        }
        const std::int64_t count = std::clamp<std::int64_t>(file_->sizeLimit - offset, 0, length);
        const auto end = static_cast<std::size_t>(offset + count);
        if (count > 0 && file_->bytes.size() < end) {
            file_->bytes.resize(end, 0); // a gap reads back as zero bytes
            file_->largest = std::max(file_->largest, end);
        }
        std::copy_n(buffer, count, file_->bytes.begin() + offset);
        return {count, count < length ? FileFault::other : FileFault::none};
    }

    void close() override {}

    FileIdentity identity() const override { return {true, 1, file_->inode}; }

private:
    std::shared_ptr<MemoryFile> file_;
};

class MemoryFileSystem final : public FileSystem {
public:
    // The named file, created empty when missing.
    MemoryFile& file(const std::string& name) { return *entry(name); }
    // A file that starts with the given bytes.
    void put(const std::string& name, std::vector<std::uint8_t> bytes) {
        MemoryFile& stored = file(name);
        stored.largest = bytes.size();
        stored.bytes = std::move(bytes);
    }
    bool exists(const std::string& name) const { return files_.count(name) != 0; }

    OpenResult open(const std::string& name, FileAccess, FileUse) override {
        return {std::make_unique<MemoryByteFile>(entry(name)), FileFault::none};
    }

private:
    std::shared_ptr<MemoryFile>& entry(const std::string& name) {
        auto& slot = files_[name];
        if (!slot) {
            slot = std::make_shared<MemoryFile>();
            slot->inode = ++lastInode_;
        }
        return slot;
    }

    std::map<std::string, std::shared_ptr<MemoryFile>> files_;
    std::uint64_t lastInode_ = 0;
};

} // namespace fuzzfiles
