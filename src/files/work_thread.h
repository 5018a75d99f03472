// WorkThread: a thread of the file layer's own that runs a file's work
// (WorkWhileWriting) for the runs of written bytes to come, while the
// program thread hands the full runs to the system. The write stays on the
// program thread, which is the one that waits for it anyway, since a
// transfer's result is known before it returns. The work is given as jobs,
// up to jobDepth of them at once, run one after the other in the order
// given: the thread fills the runs after the next while the program thread
// writes one run and takes up the next, as a reader runs ahead of a writer
// through a queue, so that neither waits for the other at every run.
// One caller (the program thread); the caller waits for a job to end before
// it touches what the job touches. Both sides wait for each other by
// blocking on a condition variable, never by spinning or yielding: on a
// busy machine, or on one core, a side that spins takes the processor from
// the very thread it waits for.
#pragma once

#include "files/byte_file.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class WorkThread {
public:
    // Jobs given and not yet taken back: the runs the work may fill ahead
    // of the one the program thread takes up next. Three absorb a write
    // that stalls for a run or two, as a reader's queue would.
    static constexpr int jobDepth = 3;

    // Whether a second thread can run beside the caller's at all: on one
    // processor the two would only take turns, and pay for the hand-offs.
    static bool worthHaving();

    WorkThread() = default;
    ~WorkThread();
    WorkThread(const WorkThread&) = delete;
    WorkThread& operator=(const WorkThread&) = delete;

    // Queues work.run(start, room, follows) behind the jobs given before.
    // Neither the work nor what the job touches may be used until the job
    // is taken back. False when the thread cannot be had or jobDepth jobs
    // are out: the job is not queued.
    bool give(WorkWhileWriting& work, std::int64_t start, MemoryRun room, bool follows);
    // Jobs given and not yet taken back.
    int jobsOut() const { return jobsOut_; }
    // Waits for the oldest job out to end and takes it back: what its run
    // returned.
    bool takeOldest();
    // Waits for every job out to end and takes them all back.
    void takeAll();

private:
    struct Job {
        WorkWhileWriting* work = nullptr;
        std::int64_t start = 0;
        MemoryRun room;
        bool follows = false;
        bool ended = false;    // set by the thread when run has returned
        bool followed = false; // what run returned
    };

    void serve();

    std::mutex mutex_;
    std::condition_variable wake_;  // a job was given, or the thread must quit
    std::condition_variable ended_; // a job ended
    // The jobs out, oldest first from first_: written by the caller when it
    // gives one; ended and followed written by the thread; all under mutex_.
    std::array<Job, jobDepth> jobs_{};
    int first_ = 0;
    int queued_ = 0;  // jobs out, under mutex_ (the caller's count is jobsOut_)
    int started_ = 0; // of those, how many the thread has taken up, under mutex_
    // Set by the caller under mutex_ when the thread must end; read by the thread.
    bool quit_ = false;
    std::thread thread_;
    // Caller only: jobs given and not yet taken back.
    int jobsOut_ = 0;
};
