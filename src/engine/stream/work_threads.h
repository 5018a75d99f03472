// ParallelWork on threads of its own, started once and kept for a whole
// conversion: between rounds of jobs they sleep on a condition variable.
#pragma once

#include "engine/stream/parallel_work.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class WorkThreads final : public ParallelWork {
public:
    // threads counts the calling thread: threads - 1 are started, or as
    // many as the system gives. smallestPiece 0 keeps the default.
    explicit WorkThreads(std::size_t threads, std::size_t smallestPiece = 0);
    ~WorkThreads() override;
    WorkThreads(const WorkThreads&) = delete;
    WorkThreads& operator=(const WorkThreads&) = delete;

    std::size_t threads() const override { return helpers_.size() + 1; }
    void runAll(std::size_t count, const std::function<void(std::size_t)>& job) override;
    std::size_t smallestPiece() const override {
        return smallestPiece_ != 0 ? smallestPiece_ : ParallelWork::smallestPiece();
    }

private:
    void serve();
    // Runs the jobs of the current round not yet taken; the lock is held on
    // entry and on return.
    void takeJobs(std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    // Signalled by runAll when a round starts and by the destructor; waited
    // on by the helpers.
    std::condition_variable started_;
    // Signalled by whoever ends a round's last job; waited on by runAll.
    std::condition_variable ended_;
    // The current round, under mutex_: set by runAll, read by the helpers.
    const std::function<void(std::size_t)>* job_ = nullptr;
    std::size_t count_ = 0;
    std::uint64_t round_ = 0;
    // Jobs taken and ended in the current round, under mutex_: counted up by
    // every thread that runs one, read by runAll.
    std::size_t taken_ = 0;
    std::size_t done_ = 0;
    // Set by the destructor, read by the helpers, under mutex_.
    bool closing_ = false;
    std::size_t smallestPiece_;
    std::vector<std::thread> helpers_;
};
