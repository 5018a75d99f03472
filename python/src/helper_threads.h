// Threads that convert for watched calls, kept once started. A watched call
// (one made on the main thread, where Ctrl+C lands, or given a stop object or
// a progress callable) converts on another thread while its calling thread
// watches; starting a thread for each call would cost more than converting a
// small file, so a thread whose job has ended waits, blocked, for the next
// one. As many threads are kept as calls have been watched at once, up to
// keptThreads; beyond that a thread ends with its job.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace plyswap::python {

// One job handed to a helper thread, and the word that it has ended. Shared
// by the caller and the helper, so that either may be the last to let go.
class Handoff {
public:
    // The caller: true once the job has ended, waiting at most until then or
    // until the time has passed.
    template <typename Duration> bool waitFor(Duration time) {
        std::unique_lock lock(mutex_);
        return ended_.wait_for(lock, time, [this] { return done_; });
    }

    // The caller: waits until the job has ended.
    void wait() {
        std::unique_lock lock(mutex_);
        ended_.wait(lock, [this] { return done_; });
    }

    // The helper, once the job has returned.
    void markDone() {
        std::lock_guard lock(mutex_);
        done_ = true;
        ended_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false; // written by the helper, read by the caller, under mutex_
};

// Most helper threads kept waiting for work: more than a process converts on
// at once in practice, few enough that idle ones cost nothing that matters.
inline constexpr std::size_t keptThreads = 16;

// Runs job on a kept thread that has no work, or on a new one. job must not
// throw. With the GIL held (which orders calls with a fork that starts the
// pool afresh in the child); the helper never takes the GIL.
std::shared_ptr<Handoff> runOnHelper(std::function<void()> job);

} // namespace plyswap::python
