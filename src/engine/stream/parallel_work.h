// Jobs spread over the threads a conversion may use. The codecs ask only
// this interface, so that they build and run where no thread can be had
// (they convert on the calling thread when given none); work_threads.h is
// the one made of threads.
#pragma once

#include <cstddef>
#include <functional>

class ParallelWork {
public:
    virtual ~ParallelWork() = default;
    // The threads that run jobs, the calling thread included.
    virtual std::size_t threads() const = 0;
    // Runs job(0) to job(count - 1), spread over the threads, the calling
    // thread taking its share, and returns once every one has ended. A job
    // must not throw.
    virtual void runAll(std::size_t count, const std::function<void(std::size_t)>& job) = 0;
    // Pieces below this many bytes are converted on the calling thread
    // alone: handing them over would cost more than it saves.
    virtual std::size_t smallestPiece() const { return 64 * 1024; }
};
