// Lets Ctrl+C stop a conversion that runs with the GIL released. Python runs
// signal handlers only on its main thread, between bytecodes, so a conversion
// called from the main thread looks for them itself from the library's
// progress calls: at most every 50 ms it takes the GIL briefly and runs the
// handlers; one that raises (KeyboardInterrupt) sets the library's stop flag,
// and the call then raises that exception. One watch per call, on the calling
// thread.
#pragma once

#include <plyswap/plyswap.h>

#include <pybind11/pybind11.h>

#include <atomic>
#include <chrono>

namespace plyswap::python {

class InterruptWatch {
public:
    // With the GIL held.
    InterruptWatch();
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    // Makes the options' conversion stop when a signal handler raises.
    void attach(plyswap::Options& options);

    // Without the GIL, between the conversions of a loop: looks for signals
    // as a conversion's progress calls do (at most every 50 ms).
    void poll() {
        if (onMainThread_) {
            check();
        }
    }

    // With the GIL held, once the conversion has returned or thrown: raises
    // what a signal handler raised during it, if anything did.
    void raiseIfInterrupted();

    // Notes the main thread's identity; at module import.
    static void noteMainThread();

private:
    void check();

    // Set by check() on the converting thread; read by the library on the
    // same thread. Atomic because the library takes it as a stop flag that
    // may come from anywhere.
    std::atomic<bool> stop_{false};
    bool onMainThread_ = false;
    std::chrono::steady_clock::time_point nextCheck_;
    // What a signal handler raised, fetched from Python's error indicator.
    PyObject* type_ = nullptr;
    PyObject* value_ = nullptr;
    PyObject* traceback_ = nullptr;
};

} // namespace plyswap::python
