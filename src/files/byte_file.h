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

// Bytes held in memory by a buffered file, for moving many small blocks at
// once instead of one transfer each.
struct MemoryRun {
    std::uint8_t* bytes = nullptr;
    std::int64_t length = 0;
};

// Work done on another thread for the runs of written bytes to come, while
// the program thread hands full runs to the system and goes on. Each job is
// the room of one run, starting at file offset start, and may be filled
// ahead of time: only the bytes later named by keepWritten count, so what
// it fills is used only if those writes land there. While a file has work,
// its runs are exactly as long as the room given, one after the other: a
// write that reaches past the end of a run is split there, and the next run
// starts at that end. A job runs while the program thread does anything
// else, so the work touches none of what that thread uses (the channels
// included), reads other files only through a handle of its own, never the
// file being written, and raises nothing. follows: the run comes straight
// after the run of the job before, and that job returned true. The result:
// whether the job after this one can follow on from where this one ended.
class WorkWhileWriting {
public:
    virtual bool run(std::int64_t start, MemoryRun room, bool follows) = 0;
    // Whatever the jobs done so far left for later will not be used: the
    // runs they filled were let go. Called on the program thread, with no
    // job out.
    virtual void forget() {}

protected:
    ~WorkWhileWriting() = default;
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

    // The bytes of the file from offset on that are held in memory, exactly
    // as readAt would deliver them; empty when a real read is needed.
    virtual MemoryRun heldBytes(std::int64_t /*offset*/) { return {}; }
    // The same, read ahead first where needed so that at least atLeast bytes
    // are held (as far as the file and the read-ahead's size allow).
    virtual MemoryRun heldBytesReaching(std::int64_t offset, std::int64_t /*atLeast*/) {
        return heldBytes(offset);
    }
    // Room in memory for bytes written from offset on, taken by the file as
    // writeAt would take them once keepWritten names them; empty when a
    // real write is needed.
    virtual MemoryRun roomAt(std::int64_t /*offset*/) { return {}; }
    virtual void keepWritten(std::int64_t /*offset*/, std::int64_t /*length*/) {}
    // Work to do on another thread for the runs of this file's written
    // bytes to come; null for none, which waits for any job still out. The
    // write's result is still the result of the transfer that handed the
    // run over.
    virtual void setWorkWhileWriting(WorkWhileWriting* /*work*/) {}
    // A handle of its own on the same file, unbuffered, for reading on
    // another thread while this one is in use; null where there is none.
    virtual std::unique_ptr<ByteFile> sideReader() { return nullptr; }
    // The file's bytes at offset, as a read of this handle would give them
    // now, read through another handle: kept to serve the reads that come
    // next, in place of a read ahead. Ignored where reads are not buffered.
    virtual void offerRead(std::int64_t /*offset*/, const std::uint8_t* /*bytes*/,
                           std::int64_t /*length*/) {}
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
