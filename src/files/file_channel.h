// Numbered binary file channels: a file opened for reading and writing (or
// whichever of the two the system allows), created when missing, never
// truncated, read and written at explicit 1-based positions. Every failure
// raises a numbered error. Program thread only, except closeAllChannels at
// the process end, which runs after that thread has stopped.
#pragma once

#include "files/byte_file.h"
#include "files/memory/page_buffer.h"
#include "text/fixed_text.h"
#include "text/text_value.h"

#include <cstdint>
#include <memory>
#include <vector>

struct ErrorState;

using ChannelNumber = std::int32_t;

struct FileChannel {
    ChannelNumber number = 0;
    bool canRead = false;
    bool canWrite = false;
    std::int64_t position = 0; // zero-based offset of the next byte
    bool atEnd = false;        // set by a short read; nothing reads it
    std::unique_ptr<ByteFile> handle;

    // When another open channel reaches the same file (a file converted in
    // place), that channel's writes must not change bytes this one has yet
    // to read: it keeps what they held before, and reads them from here.
    // Set at open, on both channels.
    bool sharesFile = false;
    // Offset just past the furthest byte delivered; meaningful once hasRead.
    std::int64_t readFrontier = 0;
    bool hasRead = false;
    // The bytes of the file from oldStart on, as they were before any other
    // channel wrote there: one unbroken run, read from the file ahead of the
    // writes that could overtake the reads. Every byte at or past
    // readFrontier that another channel wrote lies in it. oldBytes[oldSkip]
    // is the byte at oldStart; the run is oldLength bytes long. When
    // oldReachesEnd is set the file ended right after the run when it was
    // read, so bytes written past it were past the end.
    std::vector<std::uint8_t, PageAllocator<std::uint8_t>> oldBytes;
    std::size_t oldSkip = 0;
    std::int64_t oldStart = 0;
    std::int64_t oldLength = 0;
    bool oldReachesEnd = false;
};

struct ChannelTable {
    ChannelTable(ErrorState& errorState, FileSystem& fileSystem)
        : errors(errorState), files(fileSystem) {}

    ErrorState& errors;
    FileSystem& files;
    // Entry n-1 is channel n; null means free.
    std::vector<std::unique_ptr<FileChannel>> channels;

    bool isOpen(ChannelNumber number) const;
};

// use: what the channel's file is for (see FileUse); a channel opened only
// to be read or only to be written says so.
void openChannel(ChannelTable& table, const TextValue& name, ChannelNumber number,
                 FileUse use = FileUse::readAndWrite);
// Binds a file opened elsewhere to the number, as openChannel would have
// bound it; the table owns it from then on. Raises what openChannel raises
// for a bad or busy number.
void attachChannel(ChannelTable& table, ChannelNumber number, std::unique_ptr<ByteFile> file,
                   bool canRead, bool canWrite);
void readAt(ChannelTable& table, ChannelNumber number, std::int64_t position, FixedText& buffer);
void writeAt(ChannelTable& table, ChannelNumber number, std::int64_t position,
             const FixedText& buffer);
void closeChannel(ChannelTable& table, ChannelNumber number);
void closeAllChannels(ChannelTable& table);
// Hands every open channel's written bytes to the system, whatever is pending.
void flushAllChannels(ChannelTable& table);

// For moving many small blocks at once. The bytes a channel holds in memory
// from the position on, exactly as readAt would read them, and the room it
// has for bytes written from the position on; both empty whenever plain
// transfers are needed (an error pending, no access, nothing in memory). The
// bytes taken or put are then named, and the channel ends up as if they had
// been read or written block by block. Channels that share their file (a
// conversion in place) move bytes this way too: the reader's bytes come
// from the run it keeps, read ahead of the writes, and the writer's room
// never reaches past what every reader of the file has kept.
MemoryRun heldBytes(ChannelTable& table, ChannelNumber number, std::int64_t position);
// The same, read ahead first where the channel can, so that at least
// atLeast bytes are held.
MemoryRun heldBytesReaching(ChannelTable& table, ChannelNumber number, std::int64_t position,
                            std::int64_t atLeast);
void tookBytes(ChannelTable& table, ChannelNumber number, std::int64_t position,
               std::int64_t count);
MemoryRun roomForBytes(ChannelTable& table, ChannelNumber number, std::int64_t position);
void putBytes(ChannelTable& table, ChannelNumber number, std::int64_t position, std::int64_t count);
// Work to do while the channel's full runs of written bytes go to the
// system (see WorkWhileWriting); null ends it. Only a channel that moves
// bytes through memory takes it: one that can write and shares its file
// with no other channel.
void setWorkWhileWriting(ChannelTable& table, ChannelNumber number, WorkWhileWriting* work);
// For work on another thread: a handle of its own on the file a channel
// reads, when the channel can read and shares its file with no other
// channel; null otherwise.
std::unique_ptr<ByteFile> sideReader(ChannelTable& table, ChannelNumber number);
// Bytes of the channel's file from the position on, read through such a
// handle: the channel serves its next reads from them, as from its own read
// ahead. Nothing moves; ignored where heldBytes would give nothing.
void offerRead(ChannelTable& table, ChannelNumber number, std::int64_t position,
               const std::uint8_t* bytes, std::int64_t length);
