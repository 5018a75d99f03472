// The input of a conversion read ahead on a thread of its own: while the
// converting thread converts one block and writes the result itself, the
// reading thread read()s the next blocks into a small ring. The converting
// thread thus reads each input block once, where the system put it, and
// writes from an output block of its own that stays in its processor's
// cache; an output block converted on one processor and handed to a
// writer thread on the other is read there out of the first one's cache,
// and the whole conversion takes about a sixth longer.
// Only for inputs whose reads never wait on another process (regular
// files): a read of a silent pipe could not be called back when the
// conversion fails, and the reading thread could never be joined.
#pragma once

#include "engine/pump/block_writer.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <span>
#include <thread>

class ReadAhead {
public:
    // One reading, one being converted, the rest waiting: as many as a
    // plain two-thread copy keeps in flight.
    static constexpr std::size_t ringBlocks = 4;

    // Starts reading from where the descriptor stands. stop is looked at
    // when a read is interrupted. Throws std::system_error when no thread
    // can be had.
    ReadAhead(int input, const std::atomic<bool>* stop);
    // Ends the reading thread (a read under way ends first) and drops the
    // blocks it read that were not taken.
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The next piece of the input, in order; empty at the input's end. The
    // piece stays readable until the next call. A failed read (PumpFault of
    // the input, PumpStopped) is thrown here once every piece read before
    // it has been taken, as if the converting thread had made it itself.
    std::span<const std::uint8_t> next();

private:
    void serve();

    // Set before the reading thread starts; used by it alone.
    int input_;
    const std::atomic<bool>* stop_;
    // Filled by the reading thread while the block's piece is neither read
    // nor taken, read by the converting thread from when it takes the piece
    // until its next call to next(); the mutex's hand-over of the counts
    // below orders the two.
    Block ring_[ringBlocks];
    std::mutex mutex_;
    // The reading thread waits on it for a block given back (or quit_).
    std::condition_variable roomFreed_;
    // The converting thread waits on it for a piece read (or finished_).
    std::condition_variable pieceRead_;
    // Pieces read so far (the next goes into ring_[read_ % ringBlocks]):
    // written by the reading thread, read by both, under mutex_.
    std::uint64_t read_ = 0;
    // Pieces whose blocks the converting thread gave back: written by the
    // converting thread, read by both, under mutex_. read_ - released_ is
    // at most ringBlocks.
    std::uint64_t released_ = 0;
    // Pieces the converting thread took: its own alone.
    std::uint64_t taken_ = 0;
    // The reading thread read its last (the end, or a failure): written by
    // the reading thread, read by the converting thread, under mutex_.
    bool finished_ = false;
    // The failure that finished it: written by the reading thread before
    // finished_, read by the converting thread once finished_, under mutex_.
    std::exception_ptr failure_;
    // The converting thread is done with the input: written by it, read by
    // the reading thread, under mutex_.
    bool quit_ = false;
    std::thread thread_; // last: started once every field above exists
};
