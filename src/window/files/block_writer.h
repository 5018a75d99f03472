// One write at a time made on a thread of its own, so that the thread that
// hands a block over can read and convert the next one meanwhile, as a copy
// program at the machine's floor does. The handle and the bytes belong to
// the writing thread from start() until the write is collected; the caller
// must touch neither before then. The thread waits blocked for work, and a
// caller that must have the result waits blocked for it.
#pragma once

#include "window/files/byte_file.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class BlockWriter {
public:
    BlockWriter();
    // Waits for a write in flight, then ends the thread.
    ~BlockWriter();
    BlockWriter(const BlockWriter&) = delete;
    BlockWriter& operator=(const BlockWriter&) = delete;

    // Hands the write over and returns at once. Only one write is in flight:
    // the one before must have been collected.
    void start(ByteFile& file, std::int64_t offset, const std::uint8_t* bytes, std::int64_t length);
    // A write was started and not yet collected.
    bool inFlight() const { return inFlight_; }
    // Waits until the write from start() is done and gives its result.
    TransferResult collect();

private:
    void serve();

    struct Write {
        ByteFile* file = nullptr;
        std::int64_t offset = 0;
        const std::uint8_t* bytes = nullptr;
        std::int64_t length = 0;
    };

    std::mutex mutex_;
    std::condition_variable changed_;
    // Under mutex_. Set by the caller in start(); read by the writer.
    Write write_;
    // Under mutex_. Set by the caller in start(), cleared by the writer when
    // the write is done.
    bool pending_ = false;
    // Under mutex_. Written by the writer before it clears pending_; read by
    // the caller in collect().
    TransferResult result_;
    // Under mutex_. Set by the destructor; read by the writer.
    bool quit_ = false;
    // The caller's own: a write started and not collected.
    bool inFlight_ = false;
    std::thread thread_; // last: starts once everything above is made
};
