// Waiting in the end-to-end tests: look again every few milliseconds until a
// condition holds or a generous time-out passes. Nothing waits a fixed time.
#pragma once

#include <chrono>
#include <thread>

namespace e2e {

using namespace std::chrono_literals;

// Bounds for things that normally take well under a second; machines that
// run the tests may be slow and busy.
inline constexpr std::chrono::milliseconds generousTimeout = 30s;
inline constexpr std::chrono::milliseconds pollInterval = 10ms;

template <class Condition>
bool pollUntil(Condition done, std::chrono::milliseconds timeout = generousTimeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (done()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(pollInterval);
    }
}

} // namespace e2e
