// An in-memory FileSystem for the channel tests: files are byte vectors, and
// each file can be told to refuse opens, reads or writes with any fault, so
// that every error number can be reached without a real disk.
#pragma once

#include "window/files/byte_file.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace filetest {

struct MemoryFile {
    std::vector<std::uint8_t> bytes;
    // Permission: an open asking for a refused kind of access fails.
    bool mayRead = true;
    bool mayWrite = true;
    // Writes stop at this size and then fail with sizeFault, as on a full
    // disk; with FileFault::none they simply come up short.
    std::int64_t sizeLimit = std::numeric_limits<std::int64_t>::max();
    FileFault sizeFault = FileFault::other;
    // When set, every read fails at once with it.
    FileFault readFault = FileFault::none;
    std::uint64_t inode = 0;
    // Run at the start of every read and every write, on whichever thread
    // makes it.
    std::function<void()> beforeRead;
    std::function<void()> beforeWrite;
    // Handles open now, and whether two ever were at once.
    int openHandles = 0;
    bool openedTwice = false;
    int readCalls = 0;
    int writeCalls = 0;
    std::int64_t largestWrite = 0;

    std::string text() const { return std::string(bytes.begin(), bytes.end()); }
};

struct OpenRecord {
    std::string name;
    FileAccess access;
    FileUse use;
};

class MemoryFileSystem;

class MemoryByteFile final : public ByteFile {
public:
    MemoryByteFile(MemoryFileSystem& system, std::string name, std::shared_ptr<MemoryFile> file,
                   FileAccess access, FileUse use)
        : system_(system), name_(std::move(name)), file_(std::move(file)), access_(access),
          use_(use) {
        file_->openedTwice = file_->openedTwice || file_->openHandles > 0;
        ++file_->openHandles;
    }
    ~MemoryByteFile() override { close(); }

    TransferResult readAt(std::int64_t offset, std::uint8_t* buffer, std::int64_t length) override {
        MemoryFile& file = *file_;
        if (file.beforeRead) {
            file.beforeRead();
        }
        ++file.readCalls;
        if (access_ == FileAccess::writeOnly) {
            return {0, FileFault::other};
        }
        if (file.readFault != FileFault::none) {
            return {0, file.readFault};
        }
        const std::int64_t size = static_cast<std::int64_t>(file.bytes.size());
        const std::int64_t count = std::clamp<std::int64_t>(size - offset, 0, length);
        if (count > 0) {
            std::copy_n(file.bytes.begin() + offset, count, buffer);
        }
        return {count, FileFault::none};
    }

    TransferResult writeAt(std::int64_t offset, const std::uint8_t* buffer,
                           std::int64_t length) override {
        MemoryFile& file = *file_;
        if (file.beforeWrite) {
            file.beforeWrite();
        }
        ++file.writeCalls;
        file.largestWrite = std::max(file.largestWrite, length);
        if (access_ == FileAccess::readOnly) {
            return {0, FileFault::other};
        }
        const std::int64_t count = std::clamp<std::int64_t>(file.sizeLimit - offset, 0, length);
        if (count > 0) {
            // A gap before the block reads back as zero bytes.
            const std::size_t end = static_cast<std::size_t>(offset + count);
            if (file.bytes.size() < end) {
                file.bytes.resize(end, 0);
            }
            std::copy_n(buffer, count, file.bytes.begin() + offset);
            writtenEnd_ = std::max(writtenEnd_, offset + count);
        }
        return {count, count < length ? file.sizeFault : FileFault::none};
    }

    void close() override;

    FileIdentity identity() const override { return {true, 1, file_->inode}; }

private:
    MemoryFileSystem& system_;
    std::string name_;
    std::shared_ptr<MemoryFile> file_;
    FileAccess access_;
    FileUse use_;
    bool closed_ = false;
    std::int64_t writtenEnd_ = -1;
};

class MemoryFileSystem final : public FileSystem {
public:
    std::map<std::string, std::shared_ptr<MemoryFile>> files;
    // Refusals by name, one for each attempt: read and write, read, write.
    std::map<std::string, std::array<FileFault, 3>> refusals;
    std::vector<OpenRecord> opens;
    std::vector<std::string> closes;

    // The named file, made empty when it does not exist yet.
    MemoryFile& file(const std::string& name) {
        auto& entry = files[name];
        if (!entry) {
            entry = std::make_shared<MemoryFile>();
            entry->inode = ++lastInode_;
        }
        return *entry;
    }

    // An input that is missing reads as empty and is not made; an output is
    // cut at its close as the real files are (see FileUse).
    OpenResult open(const std::string& name, FileAccess access, FileUse use) override {
        opens.push_back({name, access, use});
        if (auto refused = refusals.find(name); refused != refusals.end()) {
            const FileFault fault = refused->second[static_cast<std::size_t>(access)];
            if (fault != FileFault::none) {
                return {nullptr, fault};
            }
        }
        if (use == FileUse::input && files.count(name) == 0) {
            return {std::make_unique<MemoryByteFile>(*this, name, std::make_shared<MemoryFile>(),
                                                     access, use),
                    FileFault::none};
        }
        MemoryFile& target = file(name);
        const bool wantsRead = access != FileAccess::writeOnly;
        const bool wantsWrite = access != FileAccess::readOnly;
        if ((wantsRead && !target.mayRead) || (wantsWrite && !target.mayWrite)) {
            return {nullptr, FileFault::accessDenied};
        }
        return {std::make_unique<MemoryByteFile>(*this, name, files[name], access, use),
                FileFault::none};
    }

private:
    std::uint64_t lastInode_ = 0;
};

inline void MemoryByteFile::close() {
    if (!closed_) {
        closed_ = true;
        system_.closes.push_back(name_);
        if (use_ == FileUse::output && writtenEnd_ >= 0 && !file_->openedTwice) {
            file_->bytes.resize(static_cast<std::size_t>(writtenEnd_));
        }
        if (--file_->openHandles == 0) {
            file_->openedTwice = false;
        }
    }
}

} // namespace filetest
