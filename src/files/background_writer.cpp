#include "files/background_writer.h"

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
        jobDone_ = false;
        jobWaiting_ = true;
    }
    inFlight_ = true;
    wake_.notify_one();
    return true;
}

TransferResult BackgroundWriter::finish() {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [this] { return jobDone_; });
    jobDone_ = false;
    inFlight_ = false;
    return result_;
}

void BackgroundWriter::serve() {
    leaveProcessSignalsToOthers();
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return jobWaiting_ || quit_; });
        if (quit_) {
            return;
        }
        jobWaiting_ = false;
        ByteFile& file = *file_;
        const std::int64_t offset = offset_;
        const std::uint8_t* bytes = bytes_;
        const std::int64_t length = length_;
        lock.unlock();
        const TransferResult result = file.writeAt(offset, bytes, length);
        lock.lock();
        result_ = result;
        jobDone_ = true;
        finished_.notify_one();
    }
}
