// Where the pump's full output blocks go: written at once on the calling
// thread, or handed to a writer thread of the conversion's own through a
// blocking queue of two, so that the system's copy of one block overlaps the
// conversion of the next. One converting thread calls it; the writer thread
// lives no longer than the BlockWriter.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

// The size of every read and write of the pump (the last of a file aside):
// whole pages, so that each write lands on whole pages of the file at an
// offset that is a multiple of the block, as a plain copy's do.
inline constexpr std::size_t pumpBlockBytes = 256 * 1024;
// Room past the block's end: a conversion asking for more room than the
// block has left writes on into it, and those bytes begin the next block
// (see BlockSink). Never read into or written from.
inline constexpr std::size_t pumpBlockSpill = 64 * 1024;

// Gives a block's memory back to the spares of the thread that lets it go.
struct BlockRelease {
    void operator()(std::uint8_t* bytes) const noexcept;
};

struct Block {
    // pumpBlockBytes and the spill after them, starting on a page.
    std::unique_ptr<std::uint8_t[], BlockRelease> bytes;
    std::size_t length = 0; // bytes written into it so far, at most pumpBlockBytes

    // A block from the calling thread's spares, or newly allocated. A thread
    // keeps the few blocks its last conversion let go: handing their memory
    // back to the system after every file and faulting it in again for the
    // next costs more than converting a small file, most of all while a
    // writer thread runs beside it.
    static Block fresh();
};

class BlockWriter {
public:
    virtual ~BlockWriter() = default;
    // Takes a full block to send and gives an empty one to fill next. Only
    // the block's first length bytes are read; its spill stays the caller's
    // to read until its next exchange. Throws the first failure of an
    // earlier write (a PumpFault of the output).
    virtual Block exchange(Block full) = 0;
    // Returns once every block taken is written; throws a failed write's fault.
    virtual void drain() = 0;
    // The conversion failed: blocks not yet written are dropped, and once
    // this returns nothing more is written (bytesSent is final).
    virtual void abandon() = 0;
    // Bytes the system has taken so far.
    virtual std::uint64_t bytesSent() const = 0;
};

// threaded: a writer thread when one can be had (otherwise the calling
// thread writes). stop is checked when a write is interrupted.
std::unique_ptr<BlockWriter> makeBlockWriter(int descriptor, bool threaded,
                                             const std::atomic<bool>* stop);
