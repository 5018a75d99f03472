/*
 * Ends the process by a handshake between two threads. A key at the prompt sets exitRequested, the
 * display loop answers with stopping, and the program thread confirms with programStopped before
 * exitSequence touches the channels.
 */
#include "window/conversion/program_end.h"

#include "window/console/line_input.h"
#include "window/console/screen_output.h"

#include <chrono>
#include <thread>

namespace {

constexpr int endPromptPollMs = 100;
constexpr int programStopPollMs = 16;

void napFor(const ErrorState& errors, int milliseconds) {
    if (errors.sleepMs != nullptr) {
        errors.sleepMs(milliseconds);
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
}

} // namespace

void endProgram(ProgramContext& context) {
    closeAllChannels(context.channels);
    setPrintArea(context.console, 25, 25);
    printText(context.console, TextValue(), true);
    printText(context.console, endPromptText, false);

    // Keys typed while the conversion ran must not end the prompt unread.
    while (!readKey(context.console).empty()) {
        std::this_thread::yield();
    }
    for (;;) {
        napFor(context.errors, endPromptPollMs);
        // No step check runs in this loop, so without this test exitSequence would wait until a
        // key came.
        if (context.flags.stopping.load(std::memory_order_acquire)) {
            stopProgramThread(context.errors);
        }
        if (!readKey(context.console).empty()) {
            break;
        }
    }
    // Set first, because stopProgramThread blocks until stopping is set and then throws.
    context.flags.exitRequested.store(true, std::memory_order_release);
    stopProgramThread(context.errors);
}

void exitSequence(ProgramContext& context) {
    // stopping precedes eventFlag: stepEndCheck clears the flag before reading stopping, so the
    // reverse order could lose the request.
    context.flags.stopping.store(true, std::memory_order_release);
    context.errors.eventFlag.store(true, std::memory_order_release);
    while (!context.flags.programStopped.load(std::memory_order_acquire)) {
        napFor(context.errors, programStopPollMs);
    }
    closeAllChannels(context.channels);
}
