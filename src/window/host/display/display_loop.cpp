#include "window/host/display/display_loop.h"

#include "window/conversion/program_end.h"
#include "window/files/file_channel.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

// The dialog that shows the composer's "Alert" boxes; the alert takes no context.
ErrorDialog* alertDialog = nullptr;

void showAlert(const char* message) {
    if (alertDialog != nullptr) {
        alertDialog->showNotice("Alert", message);
    }
}

void sleepMs(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

[[noreturn]] void endProcess(HostState& host) {
    exitSequence(host.context);
    // With an error still pending the channels stay open; their written
    // bytes must reach the system all the same.
    flushAllChannels(host.channels);
    std::fflush(nullptr);
    // Not exit(): the window library's clean-up would run on this thread
    // while the window thread still uses it.
    std::_Exit(0);
}

} // namespace

void runDisplayLoop(HostState& host, LockKeyReader locks) {
    alertDialog = &host.errors.dialog;
    HostFlags& flags = host.flags;
    bool composing = true;
    for (;;) {
        if (flags.closeRequested.load(std::memory_order_acquire)) {
            endProcess(host);
        }
        sleepMs(15);
        sleepMs(1);
        if (flags.exitRequested.load(std::memory_order_acquire)) {
            endProcess(host);
        }
        if (composing) {
            composeFrame(host.screen, host.composingCycle, host.frameSlots, host.composerMemory,
                         &showAlert);
            ++host.composingCycle;
        } else if (locks.read != nullptr) {
            if (const auto state = locks.read(locks.context)) {
                reportLockKeys(host.keys, *state);
            }
        }
        composing = !composing;
    }
}
