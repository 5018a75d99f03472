#include "files/work_thread.h"

#include "files/processors_allowed.h"

#include <csignal>
#include <pthread.h>
#include <system_error>
#include <thread>

namespace {

// Signals meant for the process are left to the program's own threads,
// whose handlers expect them there; the ones the work itself can cause stay
// with this thread, so that they act as they would on the program thread.
void leaveProcessSignalsToOthers() {
    sigset_t blocked;
    sigfillset(&blocked);
    for (const int own : {SIGBUS, SIGSEGV, SIGFPE, SIGILL, SIGXFSZ, SIGPIPE}) {
        sigdelset(&blocked, own);
    }
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
}

} // namespace

bool WorkThread::worthHaving() {
    return processorsAllowed() > 1;
}

WorkThread::~WorkThread() {
    if (!thread_.joinable()) {
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

bool WorkThread::give(WorkWhileWriting& work, std::int64_t start, MemoryRun room, bool follows) {
    if (jobsOut_ >= jobDepth) {
        return false;
    }
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread([this] { serve(); });
        } catch (const std::system_error&) {
            return false; // no thread to be had: the caller does the work
        }
    }
    {
        const std::lock_guard lock(mutex_);
        const auto slot = static_cast<std::size_t>((first_ + queued_) % jobDepth);
        jobs_[slot] = {.work = &work, .start = start, .room = room, .follows = follows};
        ++queued_;
    }
    ++jobsOut_;
    wake_.notify_one();
    return true;
}

bool WorkThread::takeOldest() {
    std::unique_lock lock(mutex_);
    Job& job = jobs_[static_cast<std::size_t>(first_)];
    ended_.wait(lock, [&job] { return job.ended; });
    const bool followed = job.followed;
    job = {};
    first_ = (first_ + 1) % jobDepth;
    --queued_;
    --started_;
    --jobsOut_;
    return followed;
}

void WorkThread::takeAll() {
    while (jobsOut_ > 0) {
        takeOldest();
    }
}

void WorkThread::serve() {
    leaveProcessSignalsToOthers();
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return started_ < queued_ || quit_; });
        if (quit_) {
            return;
        }
        Job& job = jobs_[static_cast<std::size_t>((first_ + started_) % jobDepth)];
        ++started_;
        WorkWhileWriting& work = *job.work;
        const std::int64_t start = job.start;
        const MemoryRun room = job.room;
        const bool follows = job.follows;
        lock.unlock();
        const bool followed = work.run(start, room, follows);
        lock.lock();
        job.ended = true;
        job.followed = followed;
        // Woken after the lock is let go, the caller does not wake only to
        // wait for the lock again.
        lock.unlock();
        ended_.notify_one();
        lock.lock();
    }
}
