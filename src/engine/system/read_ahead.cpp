// The reading thread and its ring of blocks.

#include "engine/system/read_ahead.h"

ReadAhead::ReadAhead(ReadBlock read, std::span<std::uint8_t* const, ringBlocks> buffers,
                     std::size_t blockBytes)
    : read_(std::move(read)), blockBytes_(blockBytes) {
    for (std::size_t index = 0; index < ringBlocks; ++index) {
        buffers_[index] = buffers[index];
    }
    // Started only once buffers_ is filled, because serve() reads that array without taking the
    // lock.
    thread_ = std::thread([this] { serve(); });
}

ReadAhead::~ReadAhead() {
    {
        // Setting quit_ under the mutex keeps the wake-up from falling between the reading
        // thread's test of quit_ and its going to sleep.
        const std::lock_guard lock(mutex_);
        quit_ = true;
    }
    roomFreed_.notify_one();
    thread_.join();
}

std::span<std::uint8_t> ReadAhead::next() {
    std::unique_lock lock(mutex_);
    if (released_ < taken_) {
        released_ = taken_; // the piece taken last is done with
        // While the thread sleeps, readCount_ is the piece it wants room for. With readCount_ 4,
        // released_ 1 leaves room 1 and no wake-up; released_ 2 leaves room 2, half the ring, and
        // wakes it.
        if (waitsForRoom_ && room(readCount_) >= ringBlocks / 2) {
            lock.unlock();
            // Woken outside the lock: a thread woken inside it would wake
            // only to wait again, for the lock.
            roomFreed_.notify_one();
            lock.lock();
        }
    }
    pieceRead_.wait(lock, [this] { return taken_ < readCount_ || finished_; });
    // Finished or not, pieces already read are handed out first. failure_ is kept, so later calls
    // throw it again.
    if (taken_ == readCount_) {
        if (failure_) {
            std::rethrow_exception(failure_);
        }
        return {};
    }
    const std::size_t index = taken_ % ringBlocks;
    ++taken_;
    return {buffers_[index], lengths_[index]};
}

void ReadAhead::serve() {
    for (std::uint64_t piece = 0;; ++piece) {
        {
            std::unique_lock lock(mutex_);
            if (room(piece) == 0 && !quit_) {
                waitsForRoom_ = true;
                roomFreed_.wait(lock, [&] { return room(piece) >= ringBlocks / 2 || quit_; });
                waitsForRoom_ = false;
            }
            if (quit_) {
                return;
            }
        }
        const std::size_t index = piece % ringBlocks;
        std::exception_ptr failure;
        std::size_t length = 0;
        // The read runs without the lock, in a buffer that room() showed to be free. An exception
        // leaving the thread's function would end the program, so it is carried to next() instead.
        try {
            length = read_(buffers_[index], blockBytes_);
        } catch (...) {
            failure = std::current_exception();
        }
        const bool last = failure || length == 0;
        {
            const std::lock_guard lock(mutex_);
            lengths_[index] = length;
            if (last) {
                failure_ = failure;
                finished_ = true;
            } else {
                // An end or a failure leaves readCount_ alone, so its buffer is never handed out
                // as a piece.
                readCount_ = piece + 1;
            }
        }
        pieceRead_.notify_one();
        if (last) {
            return;
        }
    }
}
