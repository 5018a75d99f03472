// How a conversion called from Python is stopped and followed. The
// conversion runs with the GIL released; when the caller gave a stop object
// (anything with is_set()) or a progress callable, or calls from the main
// thread (where Ctrl+C lands), it runs on a helper thread (kept by the
// module from one call to the next) and the calling thread watches it:
// every 50 ms it takes the GIL, asks the stop object, runs the signal
// handlers (main thread only) and hands the newest figures to the progress
// callable. Whatever stops the call sets the library's stop flag, which the
// library looks at per buffer and while an open or a read waits; the call
// then raises what stopped it (KeyboardInterrupt, plyswap.Stopped, the
// progress callable's own exception). Without any of that the conversion
// runs on the calling thread and nothing watches. One watch per call.
#pragma once

#include "helper_threads.h"

#include <plyswap/plyswap.hpp>

#include <pybind11/pybind11.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace plyswap::python {

class WatchedCall {
public:
    // With the GIL held. stop and progress may be None.
    WatchedCall(pybind11::object stop, pybind11::object progress);
    ~WatchedCall();
    WatchedCall(const WatchedCall&) = delete;
    WatchedCall& operator=(const WatchedCall&) = delete;

    // Makes the options' conversion stop with the watch and report to it.
    void attach(plyswap::Options& options);

    // With the GIL held: runs work (a conversion, without the GIL) and gives
    // its result. Raises what stopped it instead of its own failure, if
    // anything did. Raises plyswap.Stopped at once, converting nothing, when
    // the stop object is already set.
    template <typename Work> auto run(Work&& work) -> decltype(work());

    // The library's stop flag: set by the watching thread, read by the
    // converting one (and by the library).
    bool stopped() const { return stop_.load(std::memory_order_relaxed); }

    // On the converting thread, without the GIL: waits until the stop flag
    // is set or the time has passed, for the module's own waits (a FIFO
    // output with no reader yet). True when stopped.
    bool waitForStop(std::chrono::milliseconds time);

    // On the converting thread: the file of a list now being converted, for
    // the progress figures.
    void startFile(std::size_t index, std::size_t files);

    // With the GIL held: raises what a signal handler or the progress
    // callable raised; with stoppedToo, plyswap.Stopped when the stop object
    // stopped the call.
    void raiseCaught(bool stoppedToo);

private:
    struct Figures {
        std::uint64_t bytesRead = 0;
        std::uint64_t bytesWritten = 0;
        std::int64_t totalBytes = -1;
        std::size_t file = 0;
        std::size_t files = 1;
        std::uint64_t serial = 0; // counts updates; the watcher delivers new ones
    };

    // With the GIL held, on the calling thread: asks the stop object, runs
    // the signal handlers, delivers progress. Sets the stop flag when
    // something stops the call.
    // At the end (final) only the progress is delivered.
    void look(bool final = false);
    void catchRaised();
    // Sets the stop flag and wakes the converting thread's waits; any thread.
    void stopNow();

    struct UntilJobEnds {
        WatchedCall& call;
        Handoff& handoff;
        ~UntilJobEnds() {
            if (!handoff.waitFor(std::chrono::seconds(0))) {
                call.stopNow();
                handoff.wait();
            }
        }
    };

    pybind11::object stopObject_;
    pybind11::object progress_;
    bool onMainThread_ = false;
    bool watching_ = false;

    // Set by the watching thread (or a signal's look on it); read by the
    // converting thread and the library.
    std::atomic<bool> stop_{false};

    // Guards figures_ and the converting thread's wait for a stop.
    std::mutex mutex_;
    std::condition_variable changed_;
    Figures figures_;              // written by the converting thread, read by the watcher
    std::uint64_t delivered_ = 0;  // watcher only: the serial last handed to progress
    bool stoppedByObject_ = false; // watcher only: the stop object said so

    // What a signal handler or the progress callable raised, fetched from
    // Python's error indicator; watcher only, with the GIL.
    PyObject* type_ = nullptr;
    PyObject* value_ = nullptr;
    PyObject* traceback_ = nullptr;
};

// Notes the main thread's identity; at module import.
void noteMainThread();

// plyswap.Stopped, raised for a call its stop object stopped; set at import.
void setStoppedType(pybind11::object type);

template <typename Work> auto WatchedCall::run(Work&& work) -> decltype(work()) {
    using Result = decltype(work());
    if (!watching_) {
        pybind11::gil_scoped_release released;
        return work();
    }
    look();
    if (stopped()) {
        raiseCaught(true);
    }
    std::optional<Result> result;
    std::exception_ptr failure;
    const std::shared_ptr<Handoff> handoff = runOnHelper([&] {
        try {
            result.emplace(work());
        } catch (...) {
            failure = std::current_exception();
        }
    });
    {
        pybind11::gil_scoped_release released;
        // Should this thread leave before the job ends (look() throwing, or
        // the interpreter, while it finalizes, ending a thread that asks for
        // the GIL), the job is stopped and waited for, GIL released: it
        // works on this thread's stack.
        const UntilJobEnds untilJobEnds{*this, *handoff};
        while (!handoff->waitFor(std::chrono::milliseconds(50))) {
            pybind11::gil_scoped_acquire held;
            look();
        }
    }
    // The last figures (the library's final call) reach the callable too.
    look(true);
    // A conversion that ended well before it saw the stop is kept and
    // reported; a failure after a stop is the stop's doing.
    raiseCaught(failure != nullptr);
    if (failure) {
        std::rethrow_exception(failure);
    }
    return std::move(*result);
}

} // namespace plyswap::python
