#include "window/files/file_channel.h"

#include "window/errors/runtime_error.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>

namespace {

// The program needs only 12 and 13; the bound keeps a stray number from
// growing the table without limit. Numbers above it are never open.
constexpr ChannelNumber highestChannelNumber = 255;

// A bound on the bytes one channel keeps for a reader on the same file.
// The conversion writes at most a few bytes ahead of where it reads; a
// writer that runs further ahead than this is seen as it writes.
constexpr std::int64_t oldByteLimit = std::int64_t{1} << 20;

struct FaultError {
    FileFault fault;
    std::int32_t number;
};

// Why an open failed, as the user is told.
constexpr FaultError openErrors[] = {
    {FileFault::pathNotFound, errorNumber::pathNotFound},
    {FileFault::accessDenied, errorNumber::permissionDenied},
    {FileFault::deviceMissing, errorNumber::deviceUnavailable},
};
constexpr std::int32_t otherOpenError = errorNumber::fileNotFound;

// Why a read or a write failed, as the user is told.
constexpr FaultError transferErrors[] = {
    {FileFault::accessDenied, errorNumber::permissionDenied},
    {FileFault::positionRefused, errorNumber::badFileMode},
};
constexpr std::int32_t otherTransferError = errorNumber::pathFileAccessError;

template <std::size_t size>
std::int32_t errorOf(const FaultError (&table)[size], FileFault fault, std::int32_t otherwise) {
    for (const auto& entry : table) {
        if (entry.fault == fault) {
            return entry.number;
        }
    }
    return otherwise;
}

// Tried in this order; the first that the system grants decides what the
// channel may do.
struct OpenAttempt {
    FileAccess access;
    bool canRead;
    bool canWrite;
};
constexpr OpenAttempt openAttempts[] = {
    {FileAccess::readWrite, true, true},
    {FileAccess::readOnly, true, false},
    {FileAccess::writeOnly, false, true},
};

// The name as the system gets it. The system reads a name only up to its
// first zero byte. Both "\" and "/" separate folders, so that a name typed
// either way finds the same file; nothing else is changed, trailing blanks
// included, and an empty name goes to the system to be refused there.
std::string systemName(const TextValue& name) {
    const std::string_view bytes = name.view();
    std::string result(bytes.substr(0, bytes.find('\0')));
    std::replace(result.begin(), result.end(), '\\', '/');
    return result;
}

FileChannel* openChannelOf(ChannelTable& table, ChannelNumber number) {
    if (number < 1 || static_cast<std::size_t>(number) > table.channels.size()) {
        return nullptr;
    }
    return table.channels[static_cast<std::size_t>(number) - 1].get();
}

// The checks that a read and a write share, in their order. Gives the
// channel, or null once an error has been raised.
FileChannel* transferChannel(ChannelTable& table, ChannelNumber number, std::int64_t position,
                             std::int64_t length, bool forWriting) {
    FileChannel* channel = openChannelOf(table, number);
    if (channel == nullptr) {
        raiseError(table.errors, errorNumber::badFileNameOrNumber);
        return nullptr;
    }
    if (!(forWriting ? channel->canWrite : channel->canRead)) {
        raiseError(table.errors, errorNumber::pathFileAccessError);
        return nullptr;
    }
    if (position < 1) {
        raiseError(table.errors, errorNumber::badRecordNumber);
        return nullptr;
    }
    // A block whose end lies beyond the largest offset there is cannot be
    // reached: the system refuses to go there.
    if (position - 1 > std::numeric_limits<std::int64_t>::max() - length) {
        raiseError(table.errors, errorNumber::badFileMode);
        return nullptr;
    }
    return channel;
}

// Whatever went wrong, the channel ends just past the bytes that moved; a
// refused position leaves it where it was.
void settleTransfer(ChannelTable& table, FileChannel& channel, std::int64_t offset,
                    const TransferResult& result) {
    if (result.fault == FileFault::positionRefused) {
        raiseError(table.errors, errorNumber::badFileMode);
        return;
    }
    channel.position = offset + result.bytes;
    if (result.fault != FileFault::none) {
        raiseError(table.errors, errorOf(transferErrors, result.fault, otherTransferError));
    }
}

void raiseFlushFault(ChannelTable& table, FileFault fault) {
    if (fault != FileFault::none) {
        raiseError(table.errors, errorOf(transferErrors, fault, otherTransferError));
    }
}

// Written bytes still held go to the system first; a failure there is the
// close's failure, but the channel is closed all the same.
void release(ChannelTable& table, std::size_t index) {
    std::unique_ptr<FileChannel> channel = std::move(table.channels[index]);
    const FileFault fault = channel->handle->flush();
    channel->handle->close();
    raiseFlushFault(table, fault);
}

std::int64_t oldEnd(const FileChannel& channel) {
    return channel.oldStart + channel.oldLength;
}

const std::uint8_t* oldAt(const FileChannel& channel, std::int64_t offset) {
    return channel.oldBytes.data() + channel.oldSkip + (offset - channel.oldStart);
}

// Drops the kept bytes before the read frontier: the file as it is now is
// what a read behind it gets.
void dropOldBefore(FileChannel& channel, std::int64_t offset) {
    if (offset <= channel.oldStart) {
        return;
    }
    const std::int64_t dropped = std::min(offset, oldEnd(channel)) - channel.oldStart;
    channel.oldSkip += static_cast<std::size_t>(dropped);
    channel.oldStart += dropped;
    channel.oldLength -= dropped;
    if (channel.oldLength == 0) {
        channel.oldSkip = 0;
        channel.oldStart = offset;
        channel.oldBytes.clear();
    } else if (channel.oldSkip > channel.oldBytes.size() / 2) {
        channel.oldBytes.erase(channel.oldBytes.begin(),
                               channel.oldBytes.begin() +
                                   static_cast<std::ptrdiff_t>(channel.oldSkip));
        channel.oldSkip = 0;
    }
}

// Makes the kept run reach at least to end (or the file's end) by reading
// the file after it: bytes there were written by no other channel yet, so
// the file still holds them as they were, and so do the bytes from from up
// to a run that starts after it. An empty run starts at from. False when
// the run would grow past its bound or the read failed: nothing more is
// kept then.
bool keepOldUpTo(FileChannel& channel, std::int64_t from, std::int64_t end) {
    if (channel.oldReachesEnd && from >= oldEnd(channel)) {
        return true; // past the end the file had: nothing was there to keep
    }
    if (channel.oldLength == 0) {
        channel.oldBytes.clear();
        channel.oldSkip = 0;
        channel.oldStart = from;
        channel.oldReachesEnd = false;
    } else if (from < channel.oldStart) {
        // Bytes before the run were written by no other channel either.
        const std::int64_t before = channel.oldStart - from;
        if (oldEnd(channel) - from > oldByteLimit) {
            return false;
        }
        std::vector<std::uint8_t, PageAllocator<std::uint8_t>> front(
            static_cast<std::size_t>(before));
        const TransferResult read = channel.handle->readAt(from, front.data(), before);
        if (read.fault != FileFault::none || read.bytes < before) {
            return false;
        }
        channel.oldBytes.insert(channel.oldBytes.begin() +
                                    static_cast<std::ptrdiff_t>(channel.oldSkip),
                                front.begin(), front.end());
        channel.oldStart = from;
        channel.oldLength += before;
    }
    const std::int64_t have = oldEnd(channel);
    if (end <= have || channel.oldReachesEnd) {
        return true;
    }
    if (end - channel.oldStart > oldByteLimit) {
        return false;
    }
    const auto size = channel.oldBytes.size();
    channel.oldBytes.resize(size + static_cast<std::size_t>(end - have));
    const TransferResult read =
        channel.handle->readAt(have, channel.oldBytes.data() + size, end - have);
    channel.oldBytes.resize(size + static_cast<std::size_t>(read.bytes));
    channel.oldLength += read.bytes;
    if (read.fault != FileFault::none) {
        return false; // the reader will meet the fault when it gets there
    }
    channel.oldReachesEnd = read.bytes < end - have;
    return true;
}

// Other channels that read the file this channel writes, and have read it
// before: those keep its old bytes.
template <typename Each>
void forEachReader(ChannelTable& table, const FileChannel& writer, Each each) {
    const FileIdentity identity = writer.handle->identity();
    for (const auto& reader : table.channels) {
        if (reader && reader.get() != &writer && reader->hasRead && reader->canRead &&
            reader->handle->identity().sameFileAs(identity)) {
            each(*reader);
        }
    }
}

// Before a channel writes a block, every other channel that reads the same
// file keeps the bytes of the block it has not reached yet, as they are now.
// Without this a conversion in place whose header grows would read back
// what it has just written, and the file would grow without end.
void keepBytesForReaders(ChannelTable& table, const FileChannel& writer, std::int64_t offset,
                         std::int64_t length) {
    forEachReader(table, writer, [&](FileChannel& reader) {
        const std::int64_t from = std::max(offset, reader.readFrontier);
        const std::int64_t to = offset + length;
        if (from < to) {
            dropOldBefore(reader, reader.readFrontier);
            keepOldUpTo(reader, from, to);
        }
    });
}

// Only bytes delivered count as read: a read that met the end may be made
// again, and must meet the same end.
void advanceReadFrontier(FileChannel& channel, std::int64_t end) {
    channel.hasRead = true;
    channel.readFrontier = std::max(channel.readFrontier, end);
    dropOldBefore(channel, channel.readFrontier);
}

// A read by a channel that shares its file: the kept bytes where it has
// them, the file where it has not; past the end of a run that reached the
// file's end, the file had ended.
// advance: the bytes delivered count as read at once; otherwise only when
// the caller says so (blockTaken).
TransferResult readSharedFile(FileChannel& channel, std::int64_t offset, std::uint8_t* buffer,
                              std::int64_t length, bool advance = true) {
    const std::int64_t keptEnd = oldEnd(channel);
    TransferResult result;
    if (channel.oldLength > 0 && offset >= channel.oldStart && offset + length <= keptEnd) {
        std::memcpy(buffer, oldAt(channel, offset), static_cast<std::size_t>(length));
        result = {length, FileFault::none};
    } else {
        result = channel.handle->readAt(offset, buffer, length);
        if (channel.oldLength > 0) {
            const std::int64_t from = std::max(offset, channel.oldStart);
            const std::int64_t to = std::min(offset + length, keptEnd);
            if (from < to) {
                // Kept bytes stand for the file's even where the read ended
                // short: the writes made the file shorter than it was.
                std::memcpy(buffer + (from - offset), oldAt(channel, from),
                            static_cast<std::size_t>(to - from));
                if (result.fault == FileFault::none && result.bytes >= from - offset) {
                    result.bytes = std::max(result.bytes, to - offset);
                }
            }
        }
        if (channel.oldReachesEnd && keptEnd >= offset && offset + result.bytes > keptEnd) {
            result = {keptEnd - offset, FileFault::none};
        }
    }
    if (advance) {
        advanceReadFrontier(channel, offset + result.bytes);
    }
    return result;
}

// A fault held by a failed block read applies to the next read at the
// block's start.
// What a block read at offset leaves on its channel: its fault held for the
// steps' read there, or the channel just past the bytes delivered.
std::int64_t settleBlockRead(FileChannel& channel, std::int64_t offset,
                             const TransferResult& result) {
    if (result.fault != FileFault::none) {
        channel.heldReadFault = result.fault;
        channel.heldFaultOffset = offset;
        return -1;
    }
    channel.heldReadFault = FileFault::none;
    channel.position = offset + result.bytes;
    return result.bytes;
}

bool takeHeldReadFault(const FileChannel& channel, std::int64_t offset) {
    return channel.heldReadFault != FileFault::none && channel.heldFaultOffset == offset;
}

// A file the system granted, bound to its number; the channels that reach
// the same file learn that they share it.
void bind(ChannelTable& table, ChannelNumber number, std::unique_ptr<ByteFile> file, bool canRead,
          bool canWrite);

} // namespace

bool ChannelTable::isOpen(ChannelNumber number) const {
    return number >= 1 && static_cast<std::size_t>(number) <= channels.size() &&
           channels[static_cast<std::size_t>(number) - 1] != nullptr;
}

void openChannel(ChannelTable& table, const TextValue& name, ChannelNumber number, FileUse use) {
    stopReadingAhead(table);
    if (errorPending(table.errors)) {
        return;
    }
    if (number < 1 || number > highestChannelNumber) {
        raiseError(table.errors, errorNumber::badFileNameOrNumber);
        return;
    }
    if (table.isOpen(number)) {
        raiseError(table.errors, errorNumber::fileAlreadyOpen);
        return;
    }

    const std::string fileName = systemName(name);
    OpenResult opened;
    const OpenAttempt* granted = nullptr;
    for (const auto& attempt : openAttempts) {
        opened = table.files.open(fileName, attempt.access, use);
        if (opened.file) {
            granted = &attempt;
            break;
        }
    }
    if (granted == nullptr) {
        // The last attempt's refusal is the one reported.
        raiseError(table.errors, errorOf(openErrors, opened.fault, otherOpenError));
        return;
    }

    bind(table, number, std::move(opened.file), granted->canRead, granted->canWrite);
}

namespace {

void bind(ChannelTable& table, ChannelNumber number, std::unique_ptr<ByteFile> file, bool canRead,
          bool canWrite) {
    auto channel = std::make_unique<FileChannel>();
    channel->canRead = canRead;
    channel->canWrite = canWrite;
    channel->handle = std::move(file);
    const FileIdentity identity = channel->handle->identity();
    for (const auto& other : table.channels) {
        if (other && other->handle->identity().sameFileAs(identity)) {
            other->sharesFile = true;
            channel->sharesFile = true;
        }
    }
    if (table.channels.size() < static_cast<std::size_t>(number)) {
        table.channels.resize(static_cast<std::size_t>(number));
    }
    table.channels[static_cast<std::size_t>(number) - 1] = std::move(channel);
}

} // namespace

void readAt(ChannelTable& table, ChannelNumber number, std::int64_t position, FixedText& buffer) {
    stopReadingAhead(table);
    if (errorPending(table.errors)) {
        return;
    }
    const std::int64_t length = std::max<std::int64_t>(buffer.length(), 0);
    FileChannel* channel = transferChannel(table, number, position, length, false);
    if (channel == nullptr) {
        return;
    }
    const std::int64_t offset = position - 1;
    const TransferResult result =
        takeHeldReadFault(*channel, offset) ? TransferResult{0, channel->heldReadFault}
        : channel->sharesFile ? readSharedFile(*channel, offset, buffer.data(), length)
                              : channel->handle->readAt(offset, buffer.data(), length);
    channel->heldReadFault = FileFault::none;
    settleTransfer(table, *channel, offset, result);
    if (result.fault != FileFault::none) {
        return;
    }
    // A read past the end yields zero bytes, not an error.
    if (result.bytes < length) {
        std::memset(buffer.data() + result.bytes, 0,
                    static_cast<std::size_t>(length - result.bytes));
    }
}

void writeAt(ChannelTable& table, ChannelNumber number, std::int64_t position,
             const FixedText& buffer) {
    stopReadingAhead(table);
    if (errorPending(table.errors)) {
        return;
    }
    const std::int64_t length = std::max<std::int64_t>(buffer.length(), 0);
    FileChannel* channel = transferChannel(table, number, position, length, true);
    if (channel == nullptr) {
        return;
    }
    const std::int64_t offset = position - 1;
    if (channel->sharesFile) {
        keepBytesForReaders(table, *channel, offset, length);
    }
    const TransferResult result = channel->handle->writeAt(offset, buffer.data(), length);
    settleTransfer(table, *channel, offset, result);
    if (result.fault == FileFault::none && result.bytes < length) {
        raiseError(table.errors, errorNumber::pathFileAccessError);
    }
}

void closeChannel(ChannelTable& table, ChannelNumber number) {
    stopReadingAhead(table);
    if (errorPending(table.errors)) {
        return;
    }
    if (table.isOpen(number)) {
        release(table, static_cast<std::size_t>(number) - 1);
    }
}

// Once started, every channel is closed, even after one of them has failed
// to hand over its last bytes: the first failure is the one reported.
void closeAllChannels(ChannelTable& table) {
    stopReadingAhead(table);
    if (errorPending(table.errors)) {
        return;
    }
    for (std::size_t index = 0; index < table.channels.size(); ++index) {
        if (table.channels[index]) {
            release(table, index);
        }
    }
}

// Runs whatever is pending, so that nothing written is lost when the process
// ends with an error still on record; a failure is raised under the usual
// rule (dropped while another error is pending).
void flushAllChannels(ChannelTable& table) {
    stopReadingAhead(table);
    for (const auto& channel : table.channels) {
        if (channel) {
            raiseFlushFault(table, channel->handle->flush());
        }
    }
}

namespace {

// A channel that a plain transfer at the position would use without raising
// anything; null otherwise.
FileChannel* quietChannel(ChannelTable& table, ChannelNumber number, std::int64_t position,
                          std::int64_t length, bool forWriting) {
    if (errorPending(table.errors) || position < 1 || length < 0 ||
        position - 1 > std::numeric_limits<std::int64_t>::max() - length) {
        return nullptr;
    }
    FileChannel* channel = openChannelOf(table, number);
    if (channel == nullptr || !(forWriting ? channel->canWrite : channel->canRead)) {
        return nullptr;
    }
    return channel;
}

} // namespace

std::int64_t readBlock(ChannelTable& table, ChannelNumber number, std::int64_t position,
                       std::uint8_t* bytes, std::int64_t length) {
    stopReadingAhead(table);
    FileChannel* channel = quietChannel(table, number, position, length, false);
    if (channel == nullptr) {
        return -1;
    }
    const std::int64_t offset = position - 1;
    const TransferResult result = channel->sharesFile
                                      ? readSharedFile(*channel, offset, bytes, length, false)
                                      : channel->handle->readAt(offset, bytes, length);
    return settleBlockRead(*channel, offset, result);
}

bool writeBlock(ChannelTable& table, ChannelNumber number, std::int64_t position,
                const std::uint8_t* bytes, std::int64_t length) {
    // Another file can be written while a block is read ahead; this one (or
    // one that shares its file) only once that read is done.
    const bool sharing =
        table.isOpen(number) && table.channels[static_cast<std::size_t>(number) - 1]->sharesFile;
    if (number == table.readAheadChannel || sharing) {
        stopReadingAhead(table);
    }
    FileChannel* channel = quietChannel(table, number, position, length, true);
    if (channel == nullptr) {
        return false;
    }
    const std::int64_t offset = position - 1;
    if (channel->sharesFile) {
        keepBytesForReaders(table, *channel, offset, length);
    }
    const TransferResult result = channel->handle->writeAt(offset, bytes, length);
    if (result.fault != FileFault::none || result.bytes < length) {
        return false;
    }
    channel->position = offset + result.bytes;
    return true;
}

void blockTaken(ChannelTable& table, ChannelNumber number, std::int64_t position,
                std::int64_t count) {
    // Only the channel's own fields change: a channel read ahead stays so.
    FileChannel* channel = quietChannel(table, number, position, count, false);
    if (channel != nullptr && count > 0) {
        channel->position = position - 1 + count;
        if (channel->sharesFile) {
            advanceReadFrontier(*channel, position - 1 + count);
        }
    }
}

namespace {

// How a failed read ahead reaches the program thread.
struct AheadReadFault {
    FileFault fault;
};

} // namespace

bool startReadingAhead(ChannelTable& table, ChannelNumber number, std::int64_t position,
                       std::int64_t blockBytes, std::size_t roomBefore) {
    stopReadingAhead(table);
    FileChannel* channel = quietChannel(table, number, position, blockBytes, false);
    if (channel == nullptr || channel->sharesFile || blockBytes <= 0) {
        return false;
    }
    const std::size_t bufferBytes = roomBefore + static_cast<std::size_t>(blockBytes);
    std::uint8_t* buffers[ReadAhead::ringBlocks];
    for (std::size_t index = 0; index < ReadAhead::ringBlocks; ++index) {
        PageBytes& buffer = table.readAheadBuffers[index];
        if (!buffer || table.readAheadBufferBytes != bufferBytes) {
            buffer = allocatePageBytes(bufferBytes);
        }
        buffers[index] = buffer.get() + roomBefore;
    }
    table.readAheadBufferBytes = bufferBytes;
    // The reading thread's own: the handle, and where it reads next.
    ByteFile* file = channel->handle.get();
    std::int64_t offset = position - 1;
    const auto read = [file, offset](std::uint8_t* bytes, std::size_t length) mutable {
        const TransferResult result =
            file->readAt(offset, bytes, static_cast<std::int64_t>(length));
        if (result.fault != FileFault::none) {
            throw AheadReadFault{result.fault};
        }
        offset += result.bytes;
        return static_cast<std::size_t>(result.bytes);
    };
    try {
        table.readAhead =
            std::make_unique<ReadAhead>(read, buffers, static_cast<std::size_t>(blockBytes));
    } catch (const std::system_error&) {
        return false; // no thread to be had: the caller reads the blocks itself
    }
    table.readAheadChannel = number;
    table.readAheadOffset = position - 1;
    return true;
}

bool readingAhead(const ChannelTable& table) {
    return table.readAhead != nullptr;
}

AheadBlock takeAheadBlock(ChannelTable& table, std::int64_t stepsPosition) {
    FileChannel* channel = openChannelOf(table, table.readAheadChannel);
    if (!table.readAhead || channel == nullptr) {
        return {nullptr, 0, -1};
    }
    const std::int64_t offset = table.readAheadOffset;
    try {
        const std::span<std::uint8_t> piece = table.readAhead->next();
        table.readAheadOffset += static_cast<std::int64_t>(piece.size());
        return {piece.empty() ? nullptr : piece.data(), offset,
                static_cast<std::int64_t>(piece.size())};
    } catch (const AheadReadFault& failed) {
        stopReadingAhead(table);
        return {nullptr, offset, settleBlockRead(*channel, stepsPosition - 1, {0, failed.fault})};
    }
}

void stopReadingAhead(ChannelTable& table) {
    table.readAhead.reset();
    table.readAheadChannel = 0;
}
