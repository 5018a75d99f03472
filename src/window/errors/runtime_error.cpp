#include "window/errors/runtime_error.h"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

struct MessageRow {
    std::int32_t number;
    const char* message;
};

// Every ordinary number this program raises; any other shows as unprintable.
constexpr MessageRow messageTable[] = {
    {5, "Illegal function call"},    {6, "Overflow"},
    {52, "Bad file name or number"}, {53, "File not found"},
    {54, "Bad file mode"},           {55, "File already open"},
    {63, "Bad record number"},       {64, "Bad file name"},
    {68, "Device unavailable"},      {70, "Permission denied"},
    {75, "Path/File access error"},  {76, "Path not found"},
};

constexpr const char* unprintableError = "Unprintable error";
constexpr const char* outOfMemoryMessage = "Out of memory";
constexpr const char* divisionByZeroMessage = "Division by zero";

// Numbers 502-518 name the store that could not grow; 257 is any other.
constexpr std::int32_t firstStoreNumber = 502;
constexpr std::int32_t lastStoreNumber = 518;

void napFor(const ErrorState& state, int milliseconds) {
    if (state.sleepMs != nullptr) {
        state.sleepMs(milliseconds);
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
}

} // namespace

bool isCriticalError(std::int32_t number) {
    return number == errorNumber::divisionByZero || number == errorNumber::outOfMemory ||
           (number >= firstStoreNumber && number <= lastStoreNumber);
}

const char* errorMessage(std::int32_t number) {
    for (const MessageRow& row : messageTable) {
        if (row.number == number) {
            return row.message;
        }
    }
    return unprintableError;
}

std::string criticalCaption(std::int32_t number) {
    if (number == errorNumber::divisionByZero) {
        return "Critical Error";
    }
    if (number == errorNumber::outOfMemory) {
        return "Critical Error #1";
    }
    return "Critical Error #" + std::to_string(number - 500);
}

const char* criticalMessage(std::int32_t number) {
    return number == errorNumber::divisionByZero ? divisionByZeroMessage : outOfMemoryMessage;
}

std::string errorDialogCaption(std::int32_t number) {
    return "Unhandled Error #" + std::to_string(number);
}

std::string errorDialogText(std::int32_t number, StepNumber step) {
    return "Line:" + std::to_string(step) + "\n" + errorMessage(number) + "\nContinue?";
}

void flushWrites(ErrorState& state) {
    if (state.flushHook.run != nullptr && state.flushHook.owner == std::this_thread::get_id()) {
        state.flushHook.run(state.flushHook.context);
    }
}

void endWithCriticalError(ErrorState& state, std::int32_t number) {
    std::thread::id none;
    if (!state.criticalEnd.compare_exchange_strong(none, std::this_thread::get_id())) {
        if (none == std::this_thread::get_id()) {
            std::_Exit(0); // failed again while its box was being shown
        }
        for (;;) {
            std::this_thread::sleep_for(std::chrono::hours(1)); // the other thread ends it
        }
    }
    state.dialog.showNotice(criticalCaption(number), criticalMessage(number));
    // Whatever the steps before wrote must reach the system before the end.
    flushWrites(state);
    // Nothing else runs: no step-end check, no end prompt, no clean-up of
    // the window library from a thread that does not own it.
    std::_Exit(0);
}

void raiseError(ErrorState& state, std::int32_t number) {
    if (isCriticalError(number)) {
        endWithCriticalError(state, number);
    }
    if (errorPending(state)) {
        return; // the first error of a step is the one reported
    }
    if (number < 1) {
        number = errorNumber::illegalFunctionCall;
    }
    state.pendingError.store(number, std::memory_order_relaxed);
    state.eventFlag.store(true, std::memory_order_release);
}

void stepEndCheck(ErrorState& state, StepNumber step) {
    state.eventFlag.store(false, std::memory_order_relaxed);
    if (state.flags.paused.load(std::memory_order_acquire)) {
        flushWrites(state); // the user may look at the output while paused
    }
    while (state.flags.paused.load(std::memory_order_acquire) ||
           state.flags.stopping.load(std::memory_order_acquire)) {
        if (state.flags.stopping.load(std::memory_order_acquire)) {
            stopProgramThread(state);
        }
        napFor(state, 10);
    }
    if (errorPending(state)) {
        state.reportedStep = step;
        errorDialog(state);
    }
}

void errorDialog(ErrorState& state) {
    const std::int32_t number = state.pendingError.load(std::memory_order_relaxed);
    flushWrites(state); // the box may be the last thing the user sees
    const bool goOn = state.dialog.askContinue(errorDialogCaption(number),
                                               errorDialogText(number, state.reportedStep));
    if (!goOn) {
        // The error stays pending, so nothing more is printed or written.
        state.flags.exitRequested.store(true, std::memory_order_release);
        stopProgramThread(state);
    }
    state.pendingError.store(0, std::memory_order_relaxed);
}

void stopProgramThread(ErrorState& state) {
    // The host ends the process soon after; with an error pending it closes
    // no channel, so written bytes must be handed over here.
    flushWrites(state);
    state.flags.programStopped.store(true, std::memory_order_release);
    while (!state.flags.stopping.load(std::memory_order_acquire)) {
        napFor(state, 16);
    }
    throw ProgramThreadStop{};
}
