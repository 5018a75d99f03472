// The two ways of writing the pump's blocks.

#include "engine/pump/block_writer.h"

#include "engine/memory/page_buffer.h"
#include "engine/pump/descriptor_calls.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// The blocks a thread let go, kept for its next conversion: as many as one
// conversion holds at once (the read buffer and the one being filled, with
// either the four of a ReadAhead ring or two queued and one being written
// by a writer thread), so that memory stays bounded per thread.
constexpr std::size_t mostSpareBlocks = 6;

struct SpareBlocks {
    std::uint8_t* blocks[mostSpareBlocks] = {};
    std::size_t count = 0;

    ~SpareBlocks() {
        for (std::size_t i = 0; i < count; ++i) {
            PageRelease{}(blocks[i]);
        }
    }
};

// Written and read by its own thread only.
thread_local SpareBlocks spareBlocks;

} // namespace

void BlockRelease::operator()(std::uint8_t* bytes) const noexcept {
    if (spareBlocks.count < mostSpareBlocks) {
        spareBlocks.blocks[spareBlocks.count++] = bytes;
    } else {
        PageRelease{}(bytes);
    }
}

Block Block::fresh() {
    if (spareBlocks.count > 0) {
        return {
            std::unique_ptr<std::uint8_t[], BlockRelease>(spareBlocks.blocks[--spareBlocks.count]),
            0};
    }
    // Every block is read into or written from: it starts on a page.
    return {std::unique_ptr<std::uint8_t[], BlockRelease>(
                allocatePageBytes(pumpBlockBytes + pumpBlockSpill).release()),
            0};
}

namespace {

class DirectWriter final : public BlockWriter {
public:
    DirectWriter(int descriptor, const std::atomic<bool>* stop)
        : descriptor_(descriptor), stop_(stop) {}

    Block exchange(Block full) override {
        writeAll(descriptor_, full.bytes.get(), full.length, stop_, &sent_);
        full.length = 0;
        return full;
    }
    void drain() override {}
    void abandon() override {}
    std::uint64_t bytesSent() const override { return sent_.load(std::memory_order_relaxed); }

private:
    int descriptor_;
    const std::atomic<bool>* stop_;
    // Bytes the system took, added write by write on this thread alone.
    std::atomic<std::uint64_t> sent_{0};
};

class ThreadedWriter final : public BlockWriter {
public:
    ThreadedWriter(int descriptor, const std::atomic<bool>* stop)
        : descriptor_(descriptor), stop_(stop) {
        thread_ = std::thread([this] { serve(); });
    }
    ~ThreadedWriter() override { abandon(); }

    void abandon() override {
        if (!thread_.joinable()) {
            return;
        }
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    Block exchange(Block full) override {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return pending_.size() < queueSlots || failure_; });
        if (failure_) {
            std::rethrow_exception(failure_);
        }
        pending_.push_back(std::move(full));
        Block next;
        if (!spare_.empty()) {
            next = std::move(spare_.back());
            spare_.pop_back();
        }
        lock.unlock();
        changed_.notify_all();
        return next.bytes ? std::move(next) : Block::fresh();
    }

    void drain() override {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return (pending_.empty() && !writing_) || failure_; });
        if (failure_) {
            std::rethrow_exception(failure_);
        }
    }

    std::uint64_t bytesSent() const override { return sent_.load(std::memory_order_relaxed); }

private:
    static constexpr std::size_t queueSlots = 2;

    void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return !pending_.empty() || quit_; });
            if (quit_ || failure_) {
                return; // blocks still queued are dropped: the conversion failed
            }
            Block block = std::move(pending_.front());
            pending_.pop_front();
            writing_ = true;
            lock.unlock();
            std::exception_ptr failure;
            try {
                writeAll(descriptor_, block.bytes.get(), block.length, stop_, &sent_);
            } catch (...) {
                failure = std::current_exception();
            }
            block.length = 0;
            lock.lock();
            writing_ = false;
            spare_.push_back(std::move(block));
            if (failure) {
                failure_ = failure;
            }
            // Woken outside the lock: a thread woken inside it would wake
            // only to wait again, for the lock, costing each block two more
            // system calls.
            lock.unlock();
            changed_.notify_all();
            lock.lock();
        }
    }

    int descriptor_;
    const std::atomic<bool>* stop_;
    std::mutex mutex_;
    // Signalled by either thread whenever the queue, writing_, failure_ or
    // quit_ change; both wait on it.
    std::condition_variable changed_;
    // Full blocks to write in order: pushed by the converting thread, popped
    // by the writer thread, both under mutex_; never more than queueSlots.
    std::deque<Block> pending_;
    // Written blocks ready for reuse: pushed by the writer thread, taken by
    // the converting thread, both under mutex_.
    std::vector<Block> spare_;
    // The writer thread holds a block outside the queue: written by the
    // writer thread, read by the converting thread, both under mutex_.
    bool writing_ = false;
    // The first failed write: set by the writer thread, read by the
    // converting thread, both under mutex_; the writer stops writing then.
    std::exception_ptr failure_;
    // Set by the converting thread under mutex_ when the writer must end.
    bool quit_ = false;
    // Bytes the system took, short writes included: added to by the writer
    // thread write by write, read by the converting thread.
    std::atomic<std::uint64_t> sent_{0};
    std::thread thread_; // last: started once every field above exists
};

} // namespace

std::unique_ptr<BlockWriter> makeBlockWriter(int descriptor, bool threaded,
                                             const std::atomic<bool>* stop) {
    if (threaded) {
        try {
            return std::make_unique<ThreadedWriter>(descriptor, stop);
        } catch (const std::system_error&) {
            // No thread to be had (a process at its limit): write on this one.
        }
    }
    return std::make_unique<DirectWriter>(descriptor, stop);
}
