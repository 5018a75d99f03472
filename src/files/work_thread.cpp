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

bool WorkThread::start(WorkWhileWriting& work, std::int64_t start, MemoryRun room) {
    if (inFlight_) {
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
        work_ = &work;
        start_ = start;
        room_ = room;
        jobDone_ = false;
        jobWaiting_ = true;
    }
    inFlight_ = true;
    wake_.notify_one();
    return true;
}

void WorkThread::finish() {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [this] { return jobDone_; });
    jobDone_ = false;
    inFlight_ = false;
}

void WorkThread::serve() {
    leaveProcessSignalsToOthers();
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return jobWaiting_ || quit_; });
        if (quit_) {
            return;
        }
        jobWaiting_ = false;
        WorkWhileWriting& work = *work_;
        const std::int64_t start = start_;
        const MemoryRun room = room_;
        lock.unlock();
        work.run(start, room);
        lock.lock();
        jobDone_ = true;
        // Woken after the lock is let go, the caller does not wake only to
        // wait for the lock again.
        lock.unlock();
        finished_.notify_one();
        lock.lock();
    }
}
