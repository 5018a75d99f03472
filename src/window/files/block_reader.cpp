/*
 * Reads a file ahead on one long-lived thread and passes the blocks to the caller through a ring
 * of buffers. serve() fills the next slot and counts it in readCount_, while take() and giveBack()
 * advance the caller's counts; blocks read minus blocks given back tell whether the ring is full.
 * One mutex and one condition variable serve both sides, so every waiter tests its own condition
 * again on waking.
 */
#include "window/files/block_reader.h"

namespace {

// A reader that found the ring full sleeps until this many buffers are free
// again, so that it is woken once for several blocks.
std::size_t roomToWakeFor(std::size_t buffers) {
    // With 8 buffers a sleeping reader waits for 4 free ones; with 1, 2 or 3 it waits for one.
    return buffers > 2 ? buffers / 2 : 1;
}

} // namespace

BlockReader::BlockReader() : thread_([this] { serve(); }) {}

BlockReader::~BlockReader() {
    stop();
    {
        const std::lock_guard lock(mutex_);
        quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void BlockReader::start(ByteFile& file, std::int64_t offset, std::span<std::uint8_t* const> buffers,
                        std::int64_t blockBytes) {
    {
        const std::lock_guard lock(mutex_);
        file_ = &file;
        buffers_.assign(buffers.begin(), buffers.end());
        blocks_.assign(buffers_.size(), Block{});
        blockBytes_ = blockBytes;
        nextOffset_ = offset;
        readCount_ = 0;
        taken_ = 0;
        givenBack_ = 0;
        ended_ = false;
        reading_ = true;
    }
    running_ = true;
    changed_.notify_all();
}

BlockReader::Block BlockReader::take() {
    std::unique_lock lock(mutex_);
    callerWaits_ = true;
    changed_.wait(lock, [this] { return readCount_ > taken_ || ended_ || !reading_; });
    callerWaits_ = false;
    // Tested before the end is reported, so blocks read before ended_ was set are still handed out
    // in order.
    if (readCount_ == taken_) {
        // Past the block that came up short: the file holds nothing more.
        return {buffers_.size(), nextOffset_, {}};
    }
    return blocks_[taken_++ % blocks_.size()];
}

void BlockReader::giveBack() {
    bool wake = false;
    {
        const std::lock_guard lock(mutex_);
        ++givenBack_;
        wake = readerWaits_ && buffers_.size() - held() >= roomToWakeFor(buffers_.size());
    }
    if (wake) {
        changed_.notify_all();
    }
}

void BlockReader::stop() {
    if (!running_) {
        return;
    }
    {
        std::unique_lock lock(mutex_);
        // Cleared before the wait, so that the reader starts no further read once the one in
        // flight is done.
        reading_ = false;
        changed_.wait(lock, [this] { return !inRead_; });
        file_ = nullptr;
    }
    changed_.notify_all(); // a reader asleep for room goes back to idling
    running_ = false;
}

void BlockReader::serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (quit_) {
            return;
        }
        if (!reading_ || ended_) {
            // The loop tests the flags again after each wake, and the mutex is held from test to
            // wait, so no change slips between them.
            changed_.wait(lock);
            continue;
        }
        if (held() == buffers_.size()) {
            readerWaits_ = true;
            changed_.wait(lock, [this] {
                return quit_ || !reading_ ||
                       buffers_.size() - held() >= roomToWakeFor(buffers_.size());
            });
            readerWaits_ = false;
            continue;
        }
        const std::size_t index = readCount_ % buffers_.size();
        ByteFile& file = *file_;
        std::uint8_t* buffer = buffers_[index];
        const std::int64_t offset = nextOffset_;
        const std::int64_t length = blockBytes_;
        inRead_ = true;
        // The read runs unlocked so that the caller can take and give back blocks meanwhile.
        lock.unlock();
        const TransferResult result = file.readAt(offset, buffer, length);
        lock.lock();
        inRead_ = false;
        if (!reading_) {
            changed_.notify_all(); // stop() waits for this read to end
            continue;
        }
        blocks_[index] = {index, offset, result};
        ++readCount_;
        nextOffset_ = offset + result.bytes;
        // The short block is already counted, so take() still delivers it. With blocks of 100
        // bytes, a 250-byte file ends on a block of 50, a 200-byte file on a third block of 0.
        ended_ = result.fault != FileFault::none || result.bytes < length;
        if (callerWaits_) {
            changed_.notify_all();
        }
    }
}
