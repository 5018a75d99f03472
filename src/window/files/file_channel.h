// Numbered binary file channels: a file opened for reading and writing (or
// whichever of the two the system allows), created when missing, never
// truncated, read and written at explicit 1-based positions. Every failure
// raises a numbered error. Program thread only, except closeAllChannels at
// the process end, which runs after that thread has stopped, and the one
// block that a writer thread may be writing behind it (startBlockWrite).
#pragma once

#include "engine/memory/page_buffer.h"
#include "window/files/block_writer.h"
#include "window/files/byte_file.h"
#include "window/text/fixed_text.h"
#include "window/text/text_value.h"

#include <cstdint>
#include <memory>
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

// A block handed to the writer thread (see startBlockWrite).
struct BlockInFlight {
    ChannelNumber number = 0; // 0 while no block is in flight
    std::int64_t offset = 0;
    std::int64_t length = 0;
};

struct ChannelTable {
    ChannelTable(ErrorState& errorState, FileSystem& fileSystem)
        : errors(errorState), files(fileSystem) {}

    ErrorState& errors;
    FileSystem& files;
    // Entry n-1 is channel n; null means free.
    std::vector<std::unique_ptr<FileChannel>> channels;

    // The thread that writes blocks behind the program thread, made at the
    // first block handed to it and ended with the channels.
    std::unique_ptr<BlockWriter> blockWriter;
    BlockInFlight blockInFlight;
    // The last block handed over reached the file whole.
    bool blockLanded = false;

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

// writeBlock made on a thread of its own: the call returns at once, and the
// program thread reads and converts the next block while this one is
// written. False when the block cannot go behind: the caller then writes it
// with writeBlock. A block of a channel that shares its file never goes
// behind: its reader must see the writes in order. The bytes stay as they
// are until blockWriteLanded. While the block is in flight the channel is
// the writer's: every call here waits for the block first, except readBlock
// of a channel that shares no file, so that nothing (a flush before a box,
// a close, an end at a critical error) touches a handle in use.
bool startBlockWrite(ChannelTable& table, ChannelNumber number, std::int64_t position,
                     const std::uint8_t* bytes, std::int64_t length);
// Waits for the block of startBlockWrite: true when it reached the file
// whole, and the channel then stands past it; false as a writeBlock that
// failed. Without a block in flight, the answer for the last one.
bool blockWriteLanded(ChannelTable& table);
