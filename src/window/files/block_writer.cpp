/*
 * Makes writes on one long-lived thread, a single slot deep: start() fills write_ and sets
 * pending_, serve() makes the write and stores its result, and collect() waits for pending_ to
 * clear.
 */
#include "window/files/block_writer.h"

BlockWriter::BlockWriter() : thread_([this] { serve(); }) {}

BlockWriter::~BlockWriter() {
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !pending_; });
        quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void BlockWriter::start(ByteFile& file, std::int64_t offset, const std::uint8_t* bytes,
                        std::int64_t length) {
    {
        const std::lock_guard lock(mutex_);
        write_ = {&file, offset, bytes, length};
        pending_ = true;
    }
    inFlight_ = true;
    changed_.notify_all();
}

TransferResult BlockWriter::collect() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !pending_; });
    inFlight_ = false;
    return result_;
}

void BlockWriter::serve() {
    for (;;) {
        Write write;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return pending_ || quit_; });
            // Work comes before quitting: the thread ends only when woken with nothing pending.
            if (!pending_) {
                return;
            }
            write = write_;
        }
        // Made from the local copy with the mutex free, so start() and collect() never wait for
        // the lock during a transfer; collect() sleeps on changed_ instead.
        const TransferResult result = write.file->writeAt(write.offset, write.bytes, write.length);
        {
            const std::lock_guard lock(mutex_);
            result_ = result;
            pending_ = false;
        }
        changed_.notify_all();
    }
}
