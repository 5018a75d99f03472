// BackgroundWriter: a thread of the file layer's own that hands one run of
// written bytes to the system while the program thread does other work, so
// that the system's copy of the bytes and the program's own work overlap.
// One caller at a time (the program thread); the caller always waits for
// the result before it touches the bytes or the file again. Both sides wait
// for each other by blocking on a condition variable, never by spinning or
// yielding: on a busy machine, or on one core, a side that spins takes the
// processor from the very thread it waits for.
#pragma once

#include "files/byte_file.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class BackgroundWriter {
public:
    // Whether a second thread can run beside the caller's at all: on one
    // processor the two would only take turns, and pay for the hand-offs.
    static bool worthHaving();

    BackgroundWriter() = default;
    ~BackgroundWriter();
    BackgroundWriter(const BackgroundWriter&) = delete;
    BackgroundWriter& operator=(const BackgroundWriter&) = delete;

    // Starts writing length bytes at offset through file. Neither the file
    // nor the bytes may be touched until finish returns. False when the
    // thread cannot be had, or is busy with a write not yet finished: the
    // caller then writes them itself.
    bool start(ByteFile& file, std::int64_t offset, const std::uint8_t* bytes, std::int64_t length);
    // Waits for the write that start began and gives its result.
    TransferResult finish();

private:
    void serve();

    std::mutex mutex_;
    std::condition_variable wake_;     // a job was given, or the thread must quit
    std::condition_variable finished_; // the job is done
    // The job, written by the caller and read by the thread under mutex_.
    ByteFile* file_ = nullptr;
    std::int64_t offset_ = 0;
    const std::uint8_t* bytes_ = nullptr;
    std::int64_t length_ = 0;
    // A job waits: set by the caller, cleared by the thread, both under mutex_.
    bool jobWaiting_ = false;
    // Set by the caller under mutex_ when the thread must end; read by the thread.
    bool quit_ = false;
    // The job is done and result_ holds its result: set by the thread,
    // cleared by the caller, both under mutex_.
    bool jobDone_ = false;
    TransferResult result_;
    std::thread thread_;
    // Caller only: a write was started and not yet finished.
    bool inFlight_ = false;
};
