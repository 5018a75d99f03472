// Numbered binary file channels: a file opened for reading and writing (or
// whichever of the two the system allows), created when missing, never
// truncated, read and written at explicit 1-based positions. Every failure
// raises a numbered error. Program thread only, except closeAllChannels at
// the process end, which runs after that thread has stopped, and the one
// channel that a reading thread may be reading ahead of it
// (startReadingAhead).
#pragma once

#include "engine/memory/page_buffer.h"
#include "engine/system/read_ahead.h"
#include "window/files/byte_file.h"
#include "window/text/fixed_text.h"
#include "window/text/text_value.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

struct ErrorState;

using ChannelNumber = std::int32_t;

struct FileChannel {
    bool canRead = false;
    bool canWrite = false;
    std::int64_t position = 0; // zero-based offset of the next byte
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

    // A block read that the system failed leaves its fault to the read the
    // steps make next at the block's start: that read fails with it rather
    // than go to the file again, so a fault that does not come back is
    // still shown, at the step of that read. Any other read drops it.
    FileFault heldReadFault = FileFault::none;
    std::int64_t heldFaultOffset = 0;
};

struct ChannelTable {
    ChannelTable(ErrorState& errorState, FileSystem& fileSystem)
        : errors(errorState), files(fileSystem) {}

    ErrorState& errors;
    FileSystem& files;
    // Entry n-1 is channel n; null means free.
    std::vector<std::unique_ptr<FileChannel>> channels;

    // The thread that reads a channel ahead of the program thread, while
    // one is (see startReadingAhead): the channel, and the offset of the
    // next block to take. Its buffers are the table's, kept for the next
    // start, so that nothing the reading thread fills goes before it ends.
    std::unique_ptr<ReadAhead> readAhead;
    ChannelNumber readAheadChannel = 0;
    std::int64_t readAheadOffset = 0;
    PageBytes readAheadBuffers[ReadAhead::ringBlocks];
    std::size_t readAheadBufferBytes = 0;

    bool isOpen(ChannelNumber number) const;
};

// use: what the channel's file is for (see FileUse); a channel opened only
// to be read or only to be written says so.
void openChannel(ChannelTable& table, const TextValue& name, ChannelNumber number,
                 FileUse use = FileUse::readAndWrite);
void readAt(ChannelTable& table, ChannelNumber number, std::int64_t position, FixedText& buffer);
void writeAt(ChannelTable& table, ChannelNumber number, std::int64_t position,
             const FixedText& buffer);
void closeChannel(ChannelTable& table, ChannelNumber number);
void closeAllChannels(ChannelTable& table);
// Hands every open channel's written bytes to the system, whatever is pending.
void flushAllChannels(ChannelTable& table);

// Block transfers for a pass that moves many values at once: one positioned
// transfer of the whole block, which raises nothing. Where a plain transfer
// would raise (an error pending, no access, a fault, a short write) the
// block fails, and the caller makes the transfers again by its numbered
// steps, which raise at their own step; the fault of a failed block read
// is held for the steps' read at the block's start (see heldReadFault). A channel that shares its
// file (a conversion in place) reads each byte as it was before the other channel wrote over it, as
// readAt does. readBlock gives the bytes delivered (fewer than asked only at the end of the file),
// or -1 when it failed. Of those, only the ones named by blockTaken count as read: the others may
// be read again, as the file still held them, after the output was written.
std::int64_t readBlock(ChannelTable& table, ChannelNumber number, std::int64_t position,
                       std::uint8_t* bytes, std::int64_t length);
void blockTaken(ChannelTable& table, ChannelNumber number, std::int64_t position,
                std::int64_t count);
bool writeBlock(ChannelTable& table, ChannelNumber number, std::int64_t position,
                const std::uint8_t* bytes, std::int64_t length);

// Reading ahead: the channel's bytes from position on, read block after
// block by a thread of its own into the caller's buffers in turn, while the
// program thread converts and writes the blocks before. Nothing counts as
// read until blockTaken says so. While it runs, the channel's file is that
// thread's: every call here stops it first, except blockTaken and
// writeBlock of another channel that shares no file, so that nothing (a
// step's read, a flush before a box, a close, an end at a critical error)
// meets a handle in use. Each block has roomBefore bytes in front of it
// that the caller may write into while it holds the block. False, and
// nothing started, where a plain read would raise or the channel shares its
// file (whose reads must see the other channel's writes in order).
bool startReadingAhead(ChannelTable& table, ChannelNumber number, std::int64_t position,
                       std::int64_t blockBytes, std::size_t roomBefore);
// Whether reading ahead still runs: no call since stopped it.
bool readingAhead(const ChannelTable& table);

struct AheadBlock {
    std::uint8_t* bytes = nullptr; // in the table's buffers; null past the end
    std::int64_t offset = 0;       // zero-based, in the file
    // Fewer than a block only at the end of the file (none past it); -1
    // when the read failed.
    std::int64_t length = 0;
};
// The next block read ahead, waited for; its bytes are the caller's until
// the next call. A block whose read failed stops reading ahead, and its
// fault is held for the steps' read at stepsPosition (1-based), as a failed
// readBlock's is.
AheadBlock takeAheadBlock(ChannelTable& table, std::int64_t stepsPosition);
// Ends reading ahead (a read under way ends first) and forgets the blocks
// read ahead.
void stopReadingAhead(ChannelTable& table);
