// The threads that convert files side by side.

#include "batch/run/side_by_side.h"

#include "engine/pump/processors_allowed.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Past this many files at once a run gains little (the disk and the memory
// bus are shared) and the buffers in flight add up.
constexpr std::size_t mostAtOnce = 8;

} // namespace

std::size_t filesAtOnce(std::size_t files) {
    return std::max<std::size_t>(1, std::min({processorsAllowed(), files, mostAtOnce}));
}

void convertSideBySide(std::size_t count, std::size_t threads,
                       const std::function<void(std::size_t)>& convert,
                       const std::function<void(std::size_t)>& told,
                       const std::function<bool()>& more) {
    std::mutex mutex;
    // Signalled by a converting thread when a file ends or the thread does,
    // waited on by the calling thread.
    std::condition_variable changed;
    // The next file to start: taken and advanced by the converting threads,
    // read by the calling thread, under mutex.
    std::size_t next = 0;
    // Converting threads not yet ended: counted up by the calling thread as
    // it starts them, down by each as it ends, under mutex.
    std::size_t running = 0;
    // The calling thread will tell no more: set by it, read by the
    // converting threads, under mutex.
    bool givenUp = false;
    // Per file, whether convert ended and how it failed: written by the
    // thread that converted it, read by the calling thread, under mutex.
    std::vector<char> ended(count, 0);
    std::vector<std::exception_ptr> failures(count);

    const auto work = [&] {
        for (;;) {
            std::size_t file = 0;
            {
                const std::lock_guard lock(mutex);
                if (next == count || givenUp || !more()) {
                    break;
                }
                file = next++;
            }
            std::exception_ptr failure;
            try {
                convert(file);
            } catch (...) {
                failure = std::current_exception();
            }
            {
                const std::lock_guard lock(mutex);
                failures[file] = failure;
                ended[file] = 1;
            }
            changed.notify_all();
        }
        {
            const std::lock_guard lock(mutex);
            --running;
        }
        changed.notify_all();
    };

    std::vector<std::thread> pool;
    for (std::size_t i = 0; i < threads; ++i) {
        {
            const std::lock_guard lock(mutex);
            ++running;
        }
        try {
            pool.emplace_back(work);
        } catch (const std::system_error&) {
            const std::lock_guard lock(mutex);
            --running;
            break; // no more threads to be had: those started do the work
        }
    }
    if (pool.empty()) {
        {
            const std::lock_guard lock(mutex);
            ++running;
        }
        work(); // not one: this thread converts them all, then tells
    }

    std::exception_ptr thrown;
    for (std::size_t file = 0; file < count && !thrown; ++file) {
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return ended[file] != 0 || (next <= file && running == 0); });
            if (ended[file] == 0) {
                break; // never started
            }
            thrown = failures[file];
        }
        if (!thrown) {
            try {
                told(file);
            } catch (...) {
                thrown = std::current_exception();
            }
        }
    }
    {
        const std::lock_guard lock(mutex);
        givenUp = true;
    }
    for (std::thread& thread : pool) {
        thread.join();
    }
    if (thrown) {
        std::rethrow_exception(thrown);
    }
}
