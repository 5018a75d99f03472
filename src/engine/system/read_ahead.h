// An input read ahead on a thread of its own: while the caller converts one
// block and writes the result itself, the reading thread reads the next
// blocks into a small ring. The caller thus reads each input block once,
// where the system put it, and writes from an output block of its own that
// stays in its processor's cache; an output block converted on one
// processor and handed to a writer thread on the other is read there out of
// the first one's cache, and the whole conversion takes about a sixth
// longer. Either thread sleeps only when the ring is empty or full, and the
// reading thread, once it found the ring full, is woken for half of it at
// once, not for each block: on a virtual machine a wake-up costs about as
// much as reading part of a block.
// Only for inputs whose reads never wait on another process (regular
// files): a read of a silent pipe could not be called back when the caller
// is done, and the reading thread could never be joined.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <span>
#include <thread>

class ReadAhead {
public:
    // One reading, one being converted, the rest waiting: as many as a
    // plain two-thread copy keeps in flight.
    static constexpr std::size_t ringBlocks = 4;

    // Reads the input's next block into bytes, at most length of them, and
    // gives how many; 0 at the input's end. Throws what stopped it. Called
    // on the reading thread alone, one block after the other.
    using ReadBlock = std::function<std::size_t(std::uint8_t* bytes, std::size_t length)>;

    // Starts reading, block after block, into the buffers in turn (the
    // caller's, each blockBytes long, outliving this). Throws
    // std::system_error when no thread can be had.
    ReadAhead(ReadBlock read, std::span<std::uint8_t* const, ringBlocks> buffers,
              std::size_t blockBytes);
    // Ends the reading thread (a read under way ends first) and drops the
    // blocks it read that were not taken.
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The next piece of the input, in order; empty at the input's end. The
    // piece is the caller's (to read, or to write into) until the next
    // call. A failed read is thrown here once every piece read before it
    // has been taken, as if the caller had made it itself.
    std::span<std::uint8_t> next();

private:
    void serve();
    // Buffers free to read into; under mutex_.
    std::size_t room(std::uint64_t piece) const {
        return ringBlocks - static_cast<std::size_t>(piece - released_);
    }

    // Set before the reading thread starts; used by it alone.
    ReadBlock read_;
    std::uint8_t* buffers_[ringBlocks];
    std::size_t blockBytes_;
    // The length of each buffer's piece: written by the reading thread
    // while the buffer is neither read nor taken, read by the caller from
    // when it takes the piece until its next call to next(); the mutex's
    // hand-over of the counts below orders the two.
    std::size_t lengths_[ringBlocks] = {};
    std::mutex mutex_;
    // The reading thread waits on it for room (or quit_).
    std::condition_variable roomFreed_;
    // The caller waits on it for a piece read (or finished_).
    std::condition_variable pieceRead_;
    // Pieces read so far (the next goes into buffers_[readCount_ %
    // ringBlocks]): written by the reading thread, read by both, under
    // mutex_.
    std::uint64_t readCount_ = 0;
    // Pieces whose buffers the caller gave back: written by the caller,
    // read by both, under mutex_. readCount_ - released_ is at most
    // ringBlocks.
    std::uint64_t released_ = 0;
    // Pieces the caller took: its own alone.
    std::uint64_t taken_ = 0;
    // The reading thread sleeps for room: written by it, read by the caller
    // (which wakes it only once half the ring is free), under mutex_.
    bool waitsForRoom_ = false;
    // The reading thread read its last (the end, or a failure): written by
    // the reading thread, read by the caller, under mutex_.
    bool finished_ = false;
    // The failure that finished it: written by the reading thread before
    // finished_, read by the caller once finished_, under mutex_.
    std::exception_ptr failure_;
    // The caller is done with the input: written by it, read by the reading
    // thread, under mutex_.
    bool quit_ = false;
    std::thread thread_; // last: started once every field above exists
};
