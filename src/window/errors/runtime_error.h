// Numbered runtime errors: raising one records it as pending for the rest of
// the step, the step-end check then asks the user whether to go on. Critical
// numbers show a box and end the process at once. All of this runs on the
// program thread; only eventFlag is also set by the host threads.
#pragma once

#include "window/errors/error_dialog.h"
#include "window/errors/host_flags.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

using StepNumber = std::uint32_t;

namespace errorNumber {
constexpr std::int32_t illegalFunctionCall = 5;
constexpr std::int32_t overflow = 6;
constexpr std::int32_t divisionByZero = 11; // critical
constexpr std::int32_t badFileNameOrNumber = 52;
constexpr std::int32_t fileNotFound = 53;
constexpr std::int32_t badFileMode = 54;
constexpr std::int32_t fileAlreadyOpen = 55;
constexpr std::int32_t badRecordNumber = 63;
constexpr std::int32_t badFileName = 64;
constexpr std::int32_t deviceUnavailable = 68;
constexpr std::int32_t permissionDenied = 70;
constexpr std::int32_t pathFileAccessError = 75;
constexpr std::int32_t pathNotFound = 76;
constexpr std::int32_t outOfMemory = 257; // critical, no particular store
} // namespace errorNumber

// Hands the bytes written so far to the system. Run before every wait for
// the user, before the program thread stops and before a critical error ends
// the process, so that no way out loses what a step wrote. Set up by whoever
// owns the channels.
// Only the thread that owns the channels runs it: another thread that ends
// the process (out of memory on a host thread) leaves them alone, since the
// owner may be in the middle of a transfer.
struct FlushHook {
    void (*run)(void* context) = nullptr;
    void* context = nullptr;
    std::thread::id owner; // the thread that may run it
};

struct ErrorState {
    ErrorState(HostFlags& hostFlags, ErrorDialog& errorDialog)
        : flags(hostFlags), dialog(errorDialog) {}

    HostFlags& flags;
    ErrorDialog& dialog;

    // Written and read by the program thread; read by the display loop only
    // after the program thread has stopped (closing channels at the exit).
    std::atomic<std::int32_t> pendingError{0};
    // Set by the program thread (a raise), the window thread (Pause) and the
    // display loop (the stop); cleared by the program thread in stepEndCheck.
    std::atomic<bool> eventFlag{false};
    // The step named by the dialog; program thread only.
    StepNumber reportedStep = 0;
    // See FlushHook; program thread only.
    FlushHook flushHook;
    // How the waits of this module sleep; tests may shorten it.
    void (*sleepMs)(int milliseconds) = nullptr;
    // The thread that shows a critical box and ends the process; set once,
    // by the first thread to meet a critical error (any thread), read by
    // any later one, which then waits for the end instead of showing a
    // second box.
    std::atomic<std::thread::id> criticalEnd{};
};

// Thrown by stopProgramThread once the host has begun stopping, and caught
// only where the program thread starts: a stop never returns to the step
// that asked for it, and the unwinding lets the thread's owner join it.
struct ProgramThreadStop {};

bool isCriticalError(std::int32_t number);

// Runs the flush hook, if any.
void flushWrites(ErrorState& state);

// The message of an ordinary number; "Unprintable error" for any other.
const char* errorMessage(std::int32_t number);

// Caption and text of the critical box for a critical number.
std::string criticalCaption(std::int32_t number);
const char* criticalMessage(std::int32_t number);

// Caption and text of the step-end dialog, byte for byte as shown.
std::string errorDialogCaption(std::int32_t number);
std::string errorDialogText(std::int32_t number, StepNumber step);

inline bool errorPending(const ErrorState& state) {
    return state.pendingError.load(std::memory_order_relaxed) != 0;
}

// Records the first error of a step. Critical numbers never return.
void raiseError(ErrorState& state, std::int32_t number);

// Shows the critical box for the number, hands written bytes to the system
// (on the thread that owns the channels) and ends the process with exit code
// 0. Safe on any thread: only the first thread to get here shows a box; any
// other waits, blocked, for the process to end, and a second failure on the
// thread showing the box (memory running out again) ends the process at once.
[[noreturn]] void endWithCriticalError(ErrorState& state, std::int32_t number);

// Run after a step that left eventFlag set: waits out a pause, stops the
// thread when the host is stopping, and reports a pending error.
void stepEndCheck(ErrorState& state, StepNumber step);

// Reports the program thread stopped, waits for the host's stop, and then
// unwinds the thread (ProgramThreadStop). Never returns.
[[noreturn]] void stopProgramThread(ErrorState& state);

// Shows the dialog for the pending error; on No the program thread stops.
void errorDialog(ErrorState& state);
