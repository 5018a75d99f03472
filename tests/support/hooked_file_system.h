// Files of another file system (by default the plain one, a system call
// per transfer) whose reads first run a hook on the reading thread: the
// hook may do anything there (cut the file short, run out of memory, hold
// the thread) and may make the read fail with a fault instead of reading.
// Writes may run a hook of their own, on the writing thread, before they
// are made.
#pragma once

#include "window/files/byte_file.h"

#include <cstdint>
#include <functional>
#include <string>

class HookedFileSystem final : public FileSystem {
public:
    // The hook's view of a read about to be made.
    struct Read {
        const std::string& name; // as the file was opened
        std::int64_t offset;
        std::int64_t length;
    };
    // Gives FileFault::none to let the read go to the file.
    using ReadHook = std::function<FileFault(const Read&)>;

    explicit HookedFileSystem(FileSystem& underlying = unbufferedPosixFileSystem())
        : underlying_(underlying) {}

    OpenResult open(const std::string& name, FileAccess access, FileUse use) override;

    ReadHook beforeRead;
    // Given the offset and the length of the write.
    std::function<void(std::int64_t, std::int64_t)> beforeWrite;

private:
    FileSystem& underlying_;
};

// A hook for the reads of the body, not the header's: reads of more than
// a few bytes (the header is read a byte at a time).
inline bool isBodyRead(const HookedFileSystem::Read& read) {
    return read.length > 16;
}
