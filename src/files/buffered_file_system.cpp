#include "files/buffered_file_system.h"

#include "files/memory/page_buffer.h"
#include "files/work_thread.h"

#include <algorithm>
#include <cstring>
#include <deque>

// One open file's buffers, shared by every handle on it. The file as the
// handles see it is the system's file with the unwritten run laid over it.
struct BufferedFileSystem::SharedFile {
    SharedFile(const FileIdentity& fileIdentity, std::int64_t bufferBytes)
        : identity(fileIdentity), capacity(bufferBytes),
          aheadCapacity(2 * bufferBytes + bufferBytes / aheadSlackShare) {}
    // No job may still fill a room that goes with the file.
    ~SharedFile() {
        if (worker) {
            worker->takeAll();
        }
    }
    SharedFile(const SharedFile&) = delete;
    SharedFile& operator=(const SharedFile&) = delete;

    // The read-ahead holds two write buffers, so that a whole next run of
    // written bytes can be converted from it while the last one goes to the
    // system, whatever record the conversion stands in; and a little more.
    // Each run ends at a value of the record the steps take, somewhere in
    // it, so from one run to the next the conversion moves a buffer give or
    // take part of a record: were the read-ahead exactly two buffers, the
    // second run would often find it a few bytes short, and the refill would
    // move a whole buffer of bytes still held to its front. With the slack
    // the second run is served, and the refill keeps only the slack's bytes.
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

    // The work that fills the runs to come, and the handle that asked for
    // it; the work fills their rooms on the work thread. That thread is made
    // the first time work is asked for and lives until the file is closed:
    // one thread for a whole conversion, however many element passes ask
    // for work in turn.
    WorkWhileWriting* work = nullptr;
    const ByteFile* workOwner = nullptr;
    std::unique_ptr<WorkThread> worker;
    // The rooms of the runs to come given to the work, oldest first, one
    // for each job out; the thread fills them until the job is taken back.
    struct RunAhead {
        PageBytes bytes;
        std::int64_t start = 0;
    };
    std::deque<RunAhead> runsAhead;
    // Buffers of a run's size that nothing uses now.
    std::vector<PageBytes> freeRuns;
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

// A run at least this full goes to the system while the work thread does the
// file's work; smaller ones are not worth the wake-up.
constexpr std::int64_t overlappedRunShare = 2; // half of the buffer

// Gives the work the room of the run that starts at start, behind the jobs
// out; false when the thread takes no more.
bool giveRunAhead(SharedFile& shared, std::int64_t start, bool follows) {
    PageBytes bytes;
    if (shared.freeRuns.empty()) {
        bytes = allocatePageBytes(static_cast<std::size_t>(shared.capacity));
    } else {
        bytes = std::move(shared.freeRuns.back());
        shared.freeRuns.pop_back();
    }
    if (!shared.worker->give(*shared.work, start, {bytes.get(), shared.capacity}, follows)) {
        shared.freeRuns.push_back(std::move(bytes));
        return false;
    }
    shared.runsAhead.push_back({std::move(bytes), start});
    return true;
}

// Waits for every job out and lets the runs they filled go. forget: the work
// is told, so that it drops what it kept for them.
void letRunsAheadGo(SharedFile& shared, bool forget) {
    if (shared.runsAhead.empty()) {
        return;
    }
    shared.worker->takeAll();
    for (SharedFile::RunAhead& run : shared.runsAhead) {
        shared.freeRuns.push_back(std::move(run.bytes));
    }
    shared.runsAhead.clear();
    if (forget && shared.work != nullptr) {
        shared.work->forget();
    }
}

// The read-ahead is filled up once it holds less than this share of a
// buffer from where the program reads.
constexpr std::int64_t refillShare = 2; // half of the buffer

// Hands the full run over, as handOver does, before the next run starts at
// nextStart. When the file has work, the next run's room was given to the
// work earlier and is filled by now, or soon: it becomes the run the program
// writes into, and the one just written goes back to the work as the room
// of the run after the last one it has; the work thread keeps filling while
// this thread gives the system the run and goes on. The write stays here,
// where its result is awaited in any case: the thread that writes goes from
// run to run, and finds the next one filled, without waiting to be woken.
// The first run, and any run that does not start where the work expected
// it, is given to the work now and waited for.
FileFault handOverWhileWorking(SharedFile& shared, std::int64_t nextStart) {
    if (shared.work == nullptr || !shared.worker ||
        shared.pendingLength < shared.capacity / overlappedRunShare) {
        return handOver(shared);
    }
    if (!shared.runsAhead.empty() && shared.runsAhead.front().start != nextStart) {
        letRunsAheadGo(shared, true);
    }
    if (shared.runsAhead.empty() && !giveRunAhead(shared, nextStart, false)) {
        return handOver(shared);
    }
    const FileFault fault = handOver(shared);
    const bool follows = shared.worker->takeOldest();
    // The next run takes the buffer the work filled; the one just written
    // is free again.
    shared.freeRuns.push_back(std::move(shared.pending));
    shared.pending = std::move(shared.runsAhead.front().bytes);
    shared.runsAhead.pop_front();
    if (!follows) {
        // The jobs behind it have nothing to follow on from.
        letRunsAheadGo(shared, false);
        return fault;
    }
    while (shared.worker->jobsOut() < WorkThread::jobDepth) {
        const std::int64_t start =
            (shared.runsAhead.empty() ? nextStart : shared.runsAhead.back().start) +
            shared.capacity;
        if (!giveRunAhead(shared, start, true)) {
            break;
        }
    }
    return fault;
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
    // While the file has work, a run ends where its room ends: a block that
    // reaches past that is split there, so that the next run starts where
    // the work filled it.
    if (shared.work != nullptr && shared.worker && shared.pendingLength > 0 &&
        &file == shared.pendingVia && length < shared.capacity && offset >= shared.pendingStart &&
        offset <= runEnd) {
        const std::int64_t end = shared.pendingStart + shared.capacity;
        if (offset < end && offset + length > end) {
            const std::int64_t head = end - offset;
            const TransferResult first = writeThrough(shared, file, offset, bytes, head);
            if (first.fault != FileFault::none || first.bytes < head) {
                return first;
            }
            const TransferResult rest =
                writeThrough(shared, file, end, bytes + head, length - head);
            return {head + rest.bytes, rest.fault};
        }
    }
    // A block as large as the buffer goes straight to the file, after the
    // bytes held; so does any block once the held bytes failed to go over.
    if (length >= shared.capacity) {
        return writeDirect(shared, file, offset, bytes, length, handOver(shared));
    }
    if (shared.pendingLength > 0 && !joinsRun(shared, offset, length)) {
        const FileFault fault = handOverWhileWorking(shared, offset);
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

    // No job is left out meanwhile: a flush comes before the program waits
    // or stops, and what the work fills must not change under it then.
    FileFault flush() override {
        if (!file_) {
            return FileFault::none;
        }
        letRunsAheadGo(*shared_, true);
        return handOver(*shared_);
    }

    void close() override {
        if (!file_) {
            return;
        }
        setWorkWhileWriting(nullptr);
        handOver(*shared_);
        file_->close();
        file_.reset();
        shared_.reset();
    }

    FileIdentity identity() const override { return file_ ? file_->identity() : FileIdentity{}; }

    // What a read would serve from the read-ahead: no written bytes may
    // wait at or after the offset. A read-ahead that holds less than half a
    // write buffer from the offset on, short of the file's end, is filled up
    // first, so that sweeps move runs of a buffer or so at a time.
    MemoryRun heldBytes(std::int64_t offset) override {
        return heldBytesReaching(offset, shared_ ? shared_->capacity / refillShare : 0);
    }

    MemoryRun heldBytesReaching(std::int64_t offset, std::int64_t atLeast) override {
        if (!file_) {
            return {};
        }
        SharedFile& shared = *shared_;
        if (shared.pendingLength > 0 && shared.pendingStart + shared.pendingLength > offset) {
            return {};
        }
        const std::int64_t wanted = std::clamp<std::int64_t>(atLeast, 1, shared.aheadCapacity);
        const bool covered =
            shared.aheadValid && offset >= shared.aheadStart &&
            (shared.aheadReachesEnd || shared.aheadStart + shared.aheadLength - offset >= wanted);
        if (!covered && fillAhead(shared, *file_, offset).fault != FileFault::none) {
            // The read that meets the fault raises it.
            shared.aheadValid = false;
            return {};
        }
        const std::int64_t aheadEnd = shared.aheadStart + shared.aheadLength;
        if (!shared.aheadValid || offset < shared.aheadStart || offset >= aheadEnd) {
            return {};
        }
        return {shared.aheadBuffer.get() + (offset - shared.aheadStart), aheadEnd - offset};
    }

    // Only room that extends the waiting run. The read-ahead of the same
    // file is let go: it would have to see the bytes put there.
    MemoryRun roomAt(std::int64_t offset) override {
        if (!file_) {
            return {};
        }
        SharedFile& shared = *shared_;
        shared.aheadValid = false;
        if (shared.pendingLength > 0 && (offset != shared.pendingStart + shared.pendingLength ||
                                         shared.pendingVia != file_.get())) {
            return {};
        }
        if (!shared.pending) {
            shared.pending = allocatePageBytes(static_cast<std::size_t>(shared.capacity));
        }
        return {shared.pending.get() + shared.pendingLength,
                shared.capacity - shared.pendingLength};
    }

    void keepWritten(std::int64_t offset, std::int64_t length) override {
        if (!file_ || length <= 0) {
            return;
        }
        SharedFile& shared = *shared_;
        if (shared.pendingLength == 0) {
            shared.pendingStart = offset;
        }
        shared.pendingLength += length;
        shared.pendingVia = file_.get();
    }

    void setWorkWhileWriting(WorkWhileWriting* work) override {
        if (!file_) {
            return;
        }
        SharedFile& shared = *shared_;
        if (work != nullptr) {
            if (work != shared.work) {
                letRunsAheadGo(shared, true);
            }
            shared.work = work;
            shared.workOwner = this;
            if (!shared.worker && WorkThread::worthHaving()) {
                shared.worker = std::make_unique<WorkThread>();
            }
        } else if (shared.workOwner == this) {
            letRunsAheadGo(shared, false);
            shared.work = nullptr;
            shared.workOwner = nullptr;
        }
    }

    std::unique_ptr<ByteFile> sideReader() override {
        return file_ ? file_->sideReader() : nullptr;
    }

    // Taken as a read-ahead only where one would be used: no written bytes
    // wait at or after the offset.
    void offerRead(std::int64_t offset, const std::uint8_t* bytes, std::int64_t length) override {
        if (!file_ || length <= 0) {
            return;
        }
        SharedFile& shared = *shared_;
        if (shared.pendingLength > 0 && shared.pendingStart + shared.pendingLength > offset) {
            return;
        }
        if (!shared.aheadBuffer) {
            shared.aheadBuffer = allocatePageBytes(static_cast<std::size_t>(shared.aheadCapacity));
        }
        const std::int64_t kept = std::min(length, shared.aheadCapacity);
        std::memcpy(shared.aheadBuffer.get(), bytes, static_cast<std::size_t>(kept));
        shared.aheadValid = true;
        shared.aheadStart = offset;
        shared.aheadLength = kept;
        shared.aheadReachesEnd = false;
    }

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
