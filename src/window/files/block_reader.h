// A file read ahead on a thread of its own: block after block from an
// offset on, into a ring of buffers that the caller owns, while the caller
// converts and writes the blocks before. The conversion and the write stay
// together on the caller's thread, so that the bytes converted stay in that
// processor's cache until the system copies them out; a block converted on
// one processor and written from another costs far more. The ring lets the
// reader run a few blocks ahead, and either side sleeps only when the ring
// is full or empty, and is woken for a few blocks at once, not for each:
// a wake-up costs as much as reading part of a block.
// From start() until stop() the handle is the reading thread's, and so is
// every buffer but the one the caller has taken.
#pragma once

#include "window/files/byte_file.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

class BlockReader {
public:
    // A block read: where, how many bytes, and the fault that cut it short.
    struct Block {
        std::size_t buffer = 0; // index into the buffers given to start()
        std::int64_t offset = 0;
        TransferResult result;
    };

    BlockReader();
    // Stops reading, then ends the thread.
    ~BlockReader();
    BlockReader(const BlockReader&) = delete;
    BlockReader& operator=(const BlockReader&) = delete;

    // Reads the file from offset on, blockBytes at a time, into the buffers
    // in turn, until a block comes up short (the end of the file, or a
    // fault). Not while running.
    void start(ByteFile& file, std::int64_t offset, std::span<std::uint8_t* const> buffers,
               std::int64_t blockBytes);
    bool running() const { return running_; }
    // Waits for the next block in order; its buffer is the caller's until
    // giveBack(). One block is taken at a time. Past the block that came up
    // short, a block of no bytes and no buffer (buffer == the count).
    Block take();
    // The buffer taken last may be read into again.
    void giveBack();
    // Waits for a read in flight and forgets every block not taken; the
    // handle and the buffers are the caller's again.
    void stop();

private:
    void serve();
    // Blocks read and not given back; under mutex_.
    std::size_t held() const { return static_cast<std::size_t>(readCount_ - givenBack_); }

    std::mutex mutex_;
    std::condition_variable changed_;
    // Set by the caller in start() while the reader is idle; read by the
    // reader (under mutex_ when it picks up a block to read).
    ByteFile* file_ = nullptr;
    std::vector<std::uint8_t*> buffers_;
    std::int64_t blockBytes_ = 0;
    // Under mutex_. The reader's: the offset of its next block; set by
    // start().
    std::int64_t nextOffset_ = 0;
    // Under mutex_. Written by the reader as it finishes each read; read by
    // the caller in take(). One per buffer.
    std::vector<Block> blocks_;
    // Under mutex_. Counts since start(): blocks read (the reader), taken
    // and given back (the caller).
    std::uint64_t readCount_ = 0;
    std::uint64_t taken_ = 0;
    std::uint64_t givenBack_ = 0;
    // Under mutex_. Set by start() and cleared by stop() (the caller); read
    // by the reader.
    bool reading_ = false;
    // Under mutex_. Set by the reader after a short block: nothing follows.
    bool ended_ = false;
    // Under mutex_. The reader is inside a read (set and cleared by the
    // reader; stop() waits for it to clear).
    bool inRead_ = false;
    // Under mutex_. Who sleeps, so that the other side wakes it only when
    // it has something to do: the reader for room (set by the reader), the
    // caller for a block (set by the caller).
    bool readerWaits_ = false;
    bool callerWaits_ = false;
    // Under mutex_. Set by the destructor; read by the reader.
    bool quit_ = false;
    // The caller's own: between start() and stop().
    bool running_ = false;
    std::thread thread_; // last: starts once everything above is made
};
