// WorkThread: a thread of the file layer's own that runs a file's work
// (WorkWhileWriting) while the program thread hands a full run of written
// bytes to the system, so that the system's copy of the bytes and the
// program's own work overlap. The write stays on the program thread, which
// is the one that waits for it anyway, since a transfer's result is known
// before it returns: it goes straight from one run to the next, and only
// the work, which takes less time than the write, waits to be woken.
// One caller at a time (the program thread); the caller always waits for
// the work to end before it touches what the work touches. Both sides wait
// for each other by blocking on a condition variable, never by spinning or
// yielding: on a busy machine, or on one core, a side that spins takes the
// processor from the very thread it waits for.
#pragma once

#include "files/byte_file.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class WorkThread {
public:
    // Whether a second thread can run beside the caller's at all: on one
    // processor the two would only take turns, and pay for the hand-offs.
    static bool worthHaving();

    WorkThread() = default;
    ~WorkThread();
    WorkThread(const WorkThread&) = delete;
    WorkThread& operator=(const WorkThread&) = delete;

    // Starts work.run(start, room) on the thread. Neither the work nor what
    // it touches may be used until finish returns. False when the thread
    // cannot be had, or is busy with work not yet finished: the caller then
    // runs the work itself.
    bool start(WorkWhileWriting& work, std::int64_t start, MemoryRun room);
    // Waits for the work that start began to end.
    void finish();

private:
    void serve();

    std::mutex mutex_;
    std::condition_variable wake_;     // a job was given, or the thread must quit
    std::condition_variable finished_; // the job is done
    // The job, written by the caller and read by the thread under mutex_.
    WorkWhileWriting* work_ = nullptr;
    std::int64_t start_ = 0;
    MemoryRun room_;
    // A job waits: set by the caller, cleared by the thread, both under mutex_.
    bool jobWaiting_ = false;
    // Set by the caller under mutex_ when the thread must end; read by the thread.
    bool quit_ = false;
    // The job is done: set by the thread, cleared by the caller, both under
    // mutex_.
    bool jobDone_ = false;
    std::thread thread_;
    // Caller only: work was started and not yet finished.
    bool inFlight_ = false;
};
