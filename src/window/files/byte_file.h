// The operating system's side of a file channel, behind small interfaces so
// that tests can put an in-memory file that fails on demand in its place.
// Program thread only (and the exit path once that thread has stopped).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

// What a failed system call amounts to, in the classes that channel errors
// are mapped from.
enum class FileFault {
    none,
    pathNotFound,    // a missing directory component
    accessDenied,    // permission, read-only file system, busy text file, lock
    deviceMissing,   // no such device or address
    positionRefused, // the offset cannot be used (too large, or not seekable)
    other,           // anything else
};

struct TransferResult {
    std::int64_t bytes = 0;            // transferred before the end or the fault
    FileFault fault = FileFault::none; // none when the call itself succeeded
};

// Which file an open handle refers to. Two handles with equal identities
// reach the same bytes, whatever names they were opened under.
struct FileIdentity {
    bool regularFile = false; // device and inode mean something only when set
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    bool sameFileAs(const FileIdentity& other) const {
        return regularFile && other.regularFile && device == other.device && inode == other.inode;
    }
};

class ByteFile {
public:
    virtual ~ByteFile() = default;
    // Transfers up to length bytes at the zero-based offset; short only at
    // the end of the file or on a fault.
    virtual TransferResult readAt(std::int64_t offset, std::uint8_t* buffer,
                                  std::int64_t length) = 0;
    virtual TransferResult writeAt(std::int64_t offset, const std::uint8_t* buffer,
                                   std::int64_t length) = 0;
    // Hands any written bytes still held to the system.
    virtual FileFault flush() { return FileFault::none; }
    // Hands any written bytes still held to the system (a fault there is
    // only reported by flush), then releases the handle.
    virtual void close() = 0;
    virtual FileIdentity identity() const { return {}; }
};

enum class FileAccess { readWrite, readOnly, writeOnly };

// What the opener means to do with the file, where that changes how it is
// opened and closed.
enum class FileUse {
    // Opened, or created empty when missing; closed as it is.
    readAndWrite,
    // A missing file reads as an empty one and is not created (unless it is
    // written to): a mistyped name leaves no file behind. A missing folder
    // is still refused.
    input,
    // Opened, or created empty when missing; when closed, cut just past the
    // furthest byte written through this handle, so that nothing of an
    // older, longer file stays after the new bytes. A file nothing was
    // written to keeps its length, and so does one that another handle of
    // the same file system reached while it was open (a conversion in
    // place): cutting it could lose input bytes not yet rewritten.
    output,
};

struct OpenResult {
    std::unique_ptr<ByteFile> file; // null on failure
    FileFault fault = FileFault::none;
};

class FileSystem {
public:
    virtual ~FileSystem() = default;
    // Opens the file, creating it empty when missing unless it is an input;
    // never truncates at the open.
    virtual OpenResult open(const std::string& name, FileAccess access, FileUse use) = 0;
};

// The real file system of this machine, with a bounded read-ahead and
// write-behind per open file.
FileSystem& posixFileSystem();
// The same with no buffering at all: one system call per transfer.
FileSystem& unbufferedPosixFileSystem();
