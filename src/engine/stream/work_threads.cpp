/*
 * Hands out job indexes under one mutex and runs the jobs with it released. Each runAll raises
 * round_ to wake the helpers, then takes indexes beside them. Rounds must not overlap, since they
 * share one set of counters.
 */
#include "engine/stream/work_threads.h"

#include <system_error>

WorkThreads::WorkThreads(std::size_t threads, std::size_t smallestPiece)
    : smallestPiece_(smallestPiece) {
    for (std::size_t i = 1; i < threads; ++i) {
        try {
            helpers_.emplace_back([this] { serve(); });
        } catch (const std::system_error&) {
            break; // the threads started share the work
        }
    }
}

WorkThreads::~WorkThreads() {
    {
        const std::lock_guard lock(mutex_);
        closing_ = true;
    }
    started_.notify_all();
    for (std::thread& helper : helpers_) {
        helper.join();
    }
}

void WorkThreads::takeJobs(std::unique_lock<std::mutex>& lock) {
    while (taken_ < count_) {
        const std::size_t index = taken_++;
        // Still valid once unlocked: runAll cannot return before done_ counts this job.
        const std::function<void(std::size_t)>& job = *job_;
        lock.unlock();
        job(index);
        lock.lock();
        if (++done_ == count_) {
            ended_.notify_all();
        }
    }
}

void WorkThreads::serve() {
    std::unique_lock lock(mutex_);
    std::uint64_t seen = 0;
    for (;;) {
        started_.wait(lock, [&] { return closing_ || round_ != seen; });
        if (closing_) {
            return;
        }
        // A helper that last saw round 1 and wakes in round 3 skips 2, which the other threads
        // finished.
        seen = round_;
        takeJobs(lock);
    }
}

void WorkThreads::runAll(std::size_t count, const std::function<void(std::size_t)>& job) {
    if (count == 0) {
        return;
    }
    std::unique_lock lock(mutex_);
    job_ = &job;
    count_ = count;
    taken_ = 0;
    done_ = 0;
    ++round_;
    lock.unlock();
    started_.notify_all();
    lock.lock();
    takeJobs(lock);
    // With no index left to take, helpers may still be running their last jobs.
    ended_.wait(lock, [&] { return done_ == count_; });
    job_ = nullptr;
}
