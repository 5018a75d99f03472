#include "window/files/buffered_file_system.h"

#include "engine/memory/page_buffer.h"

#include <algorithm>
#include <cstring>

// One open file's buffers, shared by every handle on it. The file as the
// handles see it is the system's file with the unwritten run laid over it.
struct BufferedFileSystem::SharedFile {
    SharedFile(const FileIdentity& fileIdentity, std::int64_t bufferBytes)
        : identity(fileIdentity), capacity(bufferBytes),
          aheadCapacity(2 * bufferBytes + bufferBytes / aheadSlackShare) {}
    SharedFile(const SharedFile&) = delete;
    SharedFile& operator=(const SharedFile&) = delete;

    // The read-ahead holds two write buffers' worth and a little more, so
    // that the refill that moves the bytes still held to its front moves
    // only a few.
    static constexpr std::int64_t aheadSlackShare = 16;

    FileIdentity identity;
    std::int64_t capacity;
    std::int64_t aheadCapacity;

    // Bytes of the file as the system holds them, from aheadStart on, read
    // into a buffer of their own with plain reads. When aheadReachesEnd is
    // set the file ends right after them. Bytes read are the file's real
    // bytes: a file cut short later simply ends sooner at the next read.
    PageBytes aheadBuffer;
    bool aheadValid = false;
    std::int64_t aheadStart = 0;
    std::int64_t aheadLength = 0;
    bool aheadReachesEnd = false;

    // Written bytes not yet handed to the system: one unbroken run.
    PageBytes pending;
    std::int64_t pendingStart = 0;
    std::int64_t pendingLength = 0;
    // A handle that may write; whoever wrote last. Every handle hands the
    // run over before it closes, so this one is open while bytes wait.
    ByteFile* pendingVia = nullptr;
};

namespace {

using SharedFile = BufferedFileSystem::SharedFile;

void copyBytes(std::uint8_t* to, const std::uint8_t* from, std::int64_t length) {
    // The conversion moves one or four bytes at a time, millions of times:
    // a plain loop beats a library call for those.
    constexpr std::int64_t smallBlock = 16;
    if (length <= smallBlock) {
        for (std::int64_t i = 0; i < length; ++i) {
            to[i] = from[i];
        }
        return;
    }
    std::memcpy(to, from, static_cast<std::size_t>(length));
}

// The run is dropped whatever happens: bytes that failed to go over are
// lost, as they would be had they been written at once, and the bytes that
// did reach the system stay in the file.
FileFault settleHandOver(SharedFile& shared, const TransferResult& result, std::int64_t length) {
    shared.pendingLength = 0;
    shared.pendingVia = nullptr;
    if (result.fault == FileFault::none && result.bytes == length) {
        return FileFault::none;
    }
    // The read-ahead took the written bytes in; the file did not.
    shared.aheadValid = false;
    return result.fault != FileFault::none ? result.fault : FileFault::other;
}

FileFault handOver(SharedFile& shared) {
    if (shared.pendingLength == 0) {
        return FileFault::none;
    }
    const TransferResult result =
        shared.pendingVia->writeAt(shared.pendingStart, shared.pending.get(), shared.pendingLength);
    return settleHandOver(shared, result, shared.pendingLength);
}

// Keeps the read-ahead equal to what the file will hold once the written
// bytes are handed over.
void noteWritten(SharedFile& shared, std::int64_t offset, const std::uint8_t* bytes,
                 std::int64_t length) {
    if (!shared.aheadValid) {
        return;
    }
    const std::int64_t end = offset + length;
    const std::int64_t aheadEnd = shared.aheadStart + shared.aheadLength;
    if (shared.aheadReachesEnd && end > aheadEnd) {
        shared.aheadValid = false; // the file grows: its end is no longer known
        return;
    }
    const std::int64_t from = std::max(offset, shared.aheadStart);
    const std::int64_t to = std::min(end, aheadEnd);
    if (from < to) {
        copyBytes(shared.aheadBuffer.get() + (from - shared.aheadStart), bytes + (from - offset),
                  to - from);
    }
}

// Served from the read-ahead when it holds the whole block, or all of the
// file that there is from the offset on.
bool readFromAhead(const SharedFile& shared, std::int64_t offset, std::uint8_t* buffer,
                   std::int64_t length, TransferResult& result) {
    if (!shared.aheadValid || offset < shared.aheadStart) {
        return false;
    }
    const std::int64_t aheadEnd = shared.aheadStart + shared.aheadLength;
    const std::int64_t available = std::max<std::int64_t>(aheadEnd - offset, 0);
    if (available < length && !shared.aheadReachesEnd) {
        return false;
    }
    const std::int64_t delivered = std::min(available, length);
    copyBytes(buffer, shared.aheadBuffer.get() + (offset - shared.aheadStart), delivered);
    result = {delivered, FileFault::none};
    return true;
}

// Makes the read-ahead start at offset and reach a buffer further, or the
// end of the file, with plain reads. What it already holds from offset on
// moves to the front of the buffer and is not read again; only the rest is
// asked for. Written bytes that wait at or after offset must have gone to
// the system first. Gives the read's result: the bytes now held from offset
// on, and the fault that cut them short, if any.
TransferResult fillAhead(SharedFile& shared, ByteFile& file, std::int64_t offset) {
    if (!shared.aheadBuffer) {
        shared.aheadBuffer = allocatePageBytes(static_cast<std::size_t>(shared.aheadCapacity));
    }
    std::uint8_t* buffer = shared.aheadBuffer.get();
    std::int64_t kept = 0;
    const std::int64_t aheadEnd = shared.aheadStart + shared.aheadLength;
    if (shared.aheadValid && offset >= shared.aheadStart && offset <= aheadEnd) {
        kept = aheadEnd - offset;
        if (kept > 0 && offset > shared.aheadStart) {
            std::memmove(buffer, buffer + (offset - shared.aheadStart),
                         static_cast<std::size_t>(kept));
        }
        if (shared.aheadReachesEnd) {
            shared.aheadStart = offset;
            shared.aheadLength = kept;
            return {kept, FileFault::none};
        }
    }
    const std::int64_t asked = shared.aheadCapacity - kept;
    const TransferResult read = file.readAt(offset + kept, buffer + kept, asked);
    shared.aheadValid = true;
    shared.aheadStart = offset;
    shared.aheadLength = kept + read.bytes;
    shared.aheadReachesEnd = read.fault == FileFault::none && read.bytes < asked;
    return {shared.aheadLength, read.fault};
}

TransferResult readThrough(SharedFile& shared, ByteFile& file, std::int64_t offset,
                           std::uint8_t* buffer, std::int64_t length) {
    if (length <= 0) {
        return {};
    }
    // The common case first: a small block wholly inside the read-ahead,
    // with no written bytes waiting at or after it.
    if (shared.aheadValid && offset >= shared.aheadStart &&
        offset + length <= shared.aheadStart + shared.aheadLength &&
        (shared.pendingLength == 0 || shared.pendingStart + shared.pendingLength <= offset)) {
        copyBytes(buffer, shared.aheadBuffer.get() + (offset - shared.aheadStart), length);
        return {length, FileFault::none};
    }
    // Written bytes at or after the block decide what it holds, and where
    // the file ends: let the system have them first.
    if (shared.pendingLength > 0 && shared.pendingStart + shared.pendingLength > offset) {
        const FileFault fault = handOver(shared);
        if (fault != FileFault::none) {
            return {0, fault};
        }
    }
    TransferResult result;
    if (readFromAhead(shared, offset, buffer, length, result)) {
        return result;
    }
    // A block of half a buffer or more goes straight into the caller's
    // memory: copying it through the read-ahead would cost more than the
    // read saves.
    if (length >= shared.capacity / 2 && length > 1) {
        return file.readAt(offset, buffer, length);
    }
    const TransferResult filled = fillAhead(shared, file, offset);

    // The block is the start of the fill, so it fares as a read of its own
    // would: complete, cut short by the end, or cut short by the same fault.
    const std::int64_t delivered = std::min(filled.bytes, length);
    copyBytes(buffer, shared.aheadBuffer.get(), delivered);
    if (delivered == length) {
        return {length, FileFault::none};
    }
    return {delivered, filled.fault};
}

// A block joins the run when it overlaps or touches it and the whole still
// fits; anything else sends the run to the system first.
bool joinsRun(const SharedFile& shared, std::int64_t offset, std::int64_t length) {
    const std::int64_t runEnd = shared.pendingStart + shared.pendingLength;
    return offset >= shared.pendingStart && offset <= runEnd &&
           offset + length - shared.pendingStart <= shared.capacity;
}

// Writes a block to the file at once. A failed hand-over just before it
// does not cost it its bytes: it is still made, as it would have been
// without a buffer, and the hand-over's fault is reported as its own.
TransferResult writeDirect(SharedFile& shared, ByteFile& file, std::int64_t offset,
                           const std::uint8_t* bytes, std::int64_t length,
                           FileFault handOverFault) {
    const TransferResult result = file.writeAt(offset, bytes, length);
    if (result.fault == FileFault::none && result.bytes == length) {
        noteWritten(shared, offset, bytes, length);
    } else {
        shared.aheadValid = false;
    }
    if (handOverFault != FileFault::none) {
        return {result.bytes, handOverFault};
    }
    return result;
}

TransferResult writeThrough(SharedFile& shared, ByteFile& file, std::int64_t offset,
                            const std::uint8_t* bytes, std::int64_t length) {
    if (length <= 0) {
        return {};
    }
    // The common case first: the block extends the waiting run through the
    // same handle, the run still fits, and no read-ahead needs to see it.
    const std::int64_t runEnd = shared.pendingStart + shared.pendingLength;
    if (shared.pendingLength > 0 && offset == runEnd && &file == shared.pendingVia &&
        runEnd + length - shared.pendingStart <= shared.capacity && !shared.aheadValid) {
        copyBytes(shared.pending.get() + shared.pendingLength, bytes, length);
        shared.pendingLength += length;
        return {length, FileFault::none};
    }
    // A block as large as the buffer goes straight to the file, after the
    // bytes held; so does any block once the held bytes failed to go over.
    if (length >= shared.capacity) {
        return writeDirect(shared, file, offset, bytes, length, handOver(shared));
    }
    if (shared.pendingLength > 0 && !joinsRun(shared, offset, length)) {
        const FileFault fault = handOver(shared);
        if (fault != FileFault::none) {
            return writeDirect(shared, file, offset, bytes, length, fault);
        }
    }

    if (!shared.pending) {
        shared.pending = allocatePageBytes(static_cast<std::size_t>(shared.capacity));
    }
    if (shared.pendingLength == 0) {
        shared.pendingStart = offset;
    }
    copyBytes(shared.pending.get() + (offset - shared.pendingStart), bytes, length);
    shared.pendingLength = std::max(shared.pendingLength, offset + length - shared.pendingStart);
    shared.pendingVia = &file;
    noteWritten(shared, offset, bytes, length);
    return {length, FileFault::none};
}

class BufferedByteFile final : public ByteFile {
public:
    BufferedByteFile(std::shared_ptr<SharedFile> shared, std::unique_ptr<ByteFile> file)
        : shared_(std::move(shared)), file_(std::move(file)) {}
    // A handle dropped without a close still hands its bytes over.
    ~BufferedByteFile() override { close(); }

    TransferResult readAt(std::int64_t offset, std::uint8_t* buffer, std::int64_t length) override {
        if (!file_) {
            return {0, FileFault::other};
        }
        return readThrough(*shared_, *file_, offset, buffer, length);
    }

    TransferResult writeAt(std::int64_t offset, const std::uint8_t* buffer,
                           std::int64_t length) override {
        if (!file_) {
            return {0, FileFault::other};
        }
        return writeThrough(*shared_, *file_, offset, buffer, length);
    }

    FileFault flush() override {
        if (!file_) {
            return FileFault::none;
        }
        return handOver(*shared_);
    }

    void close() override {
        if (!file_) {
            return;
        }
        handOver(*shared_);
        file_->close();
        file_.reset();
        shared_.reset();
    }

    FileIdentity identity() const override { return file_ ? file_->identity() : FileIdentity{}; }

private:
    std::shared_ptr<SharedFile> shared_;
    std::unique_ptr<ByteFile> file_;
};

} // namespace

BufferedFileSystem::BufferedFileSystem(FileSystem& underlying, std::size_t bufferBytes)
    : underlying_(underlying), bufferBytes_(std::max<std::size_t>(bufferBytes, 1)) {}

OpenResult BufferedFileSystem::open(const std::string& name, FileAccess access, FileUse use) {
    OpenResult opened = underlying_.open(name, access, use);
    if (!opened.file) {
        return opened;
    }
    return {adopt(std::move(opened.file)), FileFault::none};
}

std::unique_ptr<ByteFile> BufferedFileSystem::adopt(std::unique_ptr<ByteFile> file) {
    const FileIdentity identity = file->identity();
    // Pipes and devices act on every transfer as it happens; they are not
    // buffered.
    if (!identity.regularFile) {
        return file;
    }

    std::erase_if(openFiles_, [](const auto& file) { return file.expired(); });
    std::shared_ptr<SharedFile> shared;
    for (const auto& known : openFiles_) {
        auto candidate = known.lock();
        if (candidate && candidate->identity.sameFileAs(identity)) {
            shared = std::move(candidate);
            break;
        }
    }
    if (!shared) {
        shared = std::make_shared<SharedFile>(identity, static_cast<std::int64_t>(bufferBytes_));
        openFiles_.push_back(shared);
    }
    return std::make_unique<BufferedByteFile>(std::move(shared), std::move(file));
}

FileSystem& posixFileSystem() {
    static BufferedFileSystem system(unbufferedPosixFileSystem());
    return system;
}
