// The reading thread and its ring of blocks.

#include "engine/pump/read_ahead.h"

#include "engine/pump/descriptor_calls.h"

// Both pointers of this class are in place before the thread starts, and so is a fresh block in
// each ring slot, so serve() needs no lock for them.
ReadAhead::ReadAhead(int input, const std::atomic<bool>* stop) : input_(input), stop_(stop) {
    for (Block& block : ring_) {
        block = Block::fresh();
    }
    thread_ = std::thread([this] { serve(); });
}

ReadAhead::~ReadAhead() {
    {
        const std::lock_guard lock(mutex_);
        // Set under the mutex, so the reading thread cannot check the condition, miss the change
        // and then sleep through the notification.
        quit_ = true;
    }
    roomFreed_.notify_one();
    thread_.join();
}

std::span<const std::uint8_t> ReadAhead::next() {
    std::unique_lock lock(mutex_);
    // On the first call both counts are 0, so there is no block to give back.
    if (released_ < taken_) {
        released_ = taken_; // the piece taken last is converted
        lock.unlock();
        // Woken outside the lock: a thread woken inside it would wake only
        // to wait again, for the lock.
        roomFreed_.notify_one();
        lock.lock();
    }
    pieceRead_.wait(lock, [this] { return taken_ < read_ || finished_; });
    // The wait ended with no piece left, so finished_ is set; it stays set, and a further call
    // ends the same way.
    if (taken_ == read_) {
        if (failure_) {
            std::rethrow_exception(failure_);
        }
        return {};
    }
    const Block& block = ring_[taken_ % ringBlocks];
    ++taken_;
    return {block.bytes.get(), block.length};
}

void ReadAhead::serve() {
    for (std::uint64_t piece = 0;; ++piece) {
        {
            std::unique_lock lock(mutex_);
            // With released_ at 0, pieces 0 to 3 fill the ring and piece 4 waits until released_
            // is 1.
            roomFreed_.wait(lock, [&] { return piece - released_ < ringBlocks || quit_; });
            if (quit_) {
                return;
            }
        }
        Block& block = ring_[piece % ringBlocks];
        std::exception_ptr failure;
        try {
            block.length = readSome(input_, block.bytes.get(), pumpBlockBytes, stop_);
        } catch (...) {
            // An exception leaving the thread's function would end the process, so it is kept for
            // next().
            failure = std::current_exception();
        }
        const bool last = failure || block.length == 0;
        {
            const std::lock_guard lock(mutex_);
            if (last) {
                failure_ = failure;
                finished_ = true;
            } else {
                read_ = piece + 1;
            }
        }
        pieceRead_.notify_one();
        if (last) {
            return;
        }
    }
}
