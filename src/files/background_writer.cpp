#include "files/background_writer.h"

#include <chrono>
#include <csignal>
#include <pthread.h>
#include <sched.h>
#include <system_error>
#include <thread>

namespace {

// Signals meant for the process are left to the program's own threads,
// whose handlers expect them there; the ones a write itself can cause stay
// with this thread, so that they act as they would on the program thread.
void leaveProcessSignalsToOthers() {
    sigset_t blocked;
    sigfillset(&blocked);
    for (const int own : {SIGBUS, SIGSEGV, SIGFPE, SIGILL, SIGXFSZ, SIGPIPE}) {
        sigdelset(&blocked, own);
    }
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
}

// The two threads hand each other work about every millisecond. Waking a
// thread that sleeps costs the system tens of microseconds, more on a
// virtual machine, each time: a side that expects the other soon looks
// for it a little while before it sleeps.
constexpr auto lookBeforeSleeping = std::chrono::microseconds(500);

bool cameSoon(const std::atomic<bool>& flag) {
    const auto until = std::chrono::steady_clock::now() + lookBeforeSleeping;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (flag.load(std::memory_order_acquire)) {
                return true;
            }
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        // Whatever else is ready to run on this processor goes first.
        std::this_thread::yield();
    }
}

} // namespace

bool BackgroundWriter::worthHaving() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) {
        return std::thread::hardware_concurrency() > 1;
    }
    return CPU_COUNT(&allowed) > 1;
}

BackgroundWriter::~BackgroundWriter() {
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

bool BackgroundWriter::start(ByteFile& file, std::int64_t offset, const std::uint8_t* bytes,
                             std::int64_t length) {
    if (inFlight_) {
        return false;
    }
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread([this] { serve(); });
        } catch (const std::system_error&) {
            return false; // no thread to be had: the caller writes
        }
    }
    {
        const std::lock_guard lock(mutex_);
        file_ = &file;
        offset_ = offset;
        bytes_ = bytes;
        length_ = length;
        jobDone_.store(false, std::memory_order_relaxed);
        jobWaiting_.store(true, std::memory_order_release);
    }
    inFlight_ = true;
    wake_.notify_one();
    return true;
}

TransferResult BackgroundWriter::finish() {
    cameSoon(jobDone_);
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [this] { return jobDone_.load(std::memory_order_relaxed); });
    jobDone_.store(false, std::memory_order_relaxed);
    inFlight_ = false;
    return result_;
}

void BackgroundWriter::serve() {
    leaveProcessSignalsToOthers();
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!jobWaiting_.load(std::memory_order_relaxed) && !quit_) {
            lock.unlock();
            cameSoon(jobWaiting_);
            lock.lock();
        }
        wake_.wait(lock, [this] { return jobWaiting_.load(std::memory_order_relaxed) || quit_; });
        if (quit_) {
            return;
        }
        jobWaiting_.store(false, std::memory_order_relaxed);
        ByteFile& file = *file_;
        const std::int64_t offset = offset_;
        const std::uint8_t* bytes = bytes_;
        const std::int64_t length = length_;
        lock.unlock();
        const TransferResult result = file.writeAt(offset, bytes, length);
        lock.lock();
        result_ = result;
        jobDone_.store(true, std::memory_order_release);
        finished_.notify_one();
    }
}
