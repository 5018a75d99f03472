#include "helper_threads.h"

#include <pthread.h>

#include <thread>
#include <utility>
#include <vector>

namespace plyswap::python {
namespace {

// One kept thread's slot: where its next job is put.
struct Helper {
    std::condition_variable wake;
    std::function<void()> job; // set by the caller, taken by the helper, under the pool's mutex
    std::shared_ptr<Handoff> handoff; // likewise
};

class Pool {
public:
    std::shared_ptr<Handoff> run(std::function<void()> job) {
        auto handoff = std::make_shared<Handoff>();
        std::unique_lock lock(mutex_);
        if (!idle_.empty()) {
            Helper* helper = idle_.back();
            idle_.pop_back();
            helper->job = std::move(job);
            helper->handoff = handoff;
            lock.unlock();
            helper->wake.notify_one();
            return handoff;
        }
        lock.unlock();
        // Detached: the pool is never destroyed, and a thread blocked waiting
        // for work holds nothing at the process's exit.
        std::thread([this, first = std::move(job), handoff]() mutable {
            serve(std::move(first), std::move(handoff));
        }).detach();
        return handoff;
    }

private:
    // A helper thread's life: its first job, then each one it is given, until
    // enough others wait for work.
    void serve(std::function<void()> job, std::shared_ptr<Handoff> handoff) {
        Helper self;
        for (;;) {
            job();
            job = nullptr;
            handoff->markDone();
            handoff.reset();
            std::unique_lock lock(mutex_);
            if (idle_.size() >= keptThreads) {
                return;
            }
            idle_.push_back(&self);
            self.wake.wait(lock, [&self] { return static_cast<bool>(self.job); });
            job = std::move(self.job);
            handoff = std::move(self.handoff);
            self.job = nullptr;
        }
    }

    std::mutex mutex_;
    std::vector<Helper*> idle_; // under mutex_: helpers waiting for work, each on its own stack
};

// The pool of this process, made at first use with the GIL held. A fork's
// child has none of its parent's threads: it drops the pool (never touching
// it, as its mutex may have been held at the fork) and makes its own.
Pool* pool = nullptr;

void forgetPoolInChild() {
    pool = nullptr;
}

} // namespace

std::shared_ptr<Handoff> runOnHelper(std::function<void()> job) {
    static const bool forkNoted = [] {
        ::pthread_atfork(nullptr, nullptr, &forgetPoolInChild);
        return true;
    }();
    (void)forkNoted;
    if (pool == nullptr) {
        pool = new Pool; // kept for the process's life, as its threads are
    }
    return pool->run(std::move(job));
}

} // namespace plyswap::python
