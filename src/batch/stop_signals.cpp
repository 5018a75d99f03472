// The signal handlers of plyswap-batch. A handler may only touch flags and
// call FileConversion::requestStop, which is safe there.

#include "batch/stop_signals.h"

#include <atomic>

namespace {

volatile std::sig_atomic_t caughtSignal = 0;
std::atomic<FileConversion*> stoppable{nullptr};

struct StopSignal {
    int number;
    const char* name;
};

constexpr StopSignal stopSignals[] = {
    {SIGINT, "SIGINT"},
    {SIGTERM, "SIGTERM"},
    {SIGHUP, "SIGHUP"},
};

extern "C" void onStopSignal(int number) {
    if (caughtSignal == 0) {
        caughtSignal = number;
    }
    if (FileConversion* conversion = stoppable.load()) {
        conversion->requestStop();
    }
}

} // namespace

void installStopSignals(FileConversion& conversion) {
    stoppable.store(&conversion);
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    for (const auto& entry : stopSignals) {
        sigaddset(&action.sa_mask, entry.number);
    }
    // No SA_RESTART: a read waiting for a pipe returns, and the stream sees
    // the flag and gives up rather than waiting for a writer that may never
    // come.
    action.sa_flags = 0;
    for (const auto& entry : stopSignals) {
        sigaction(entry.number, &action, nullptr);
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    sigaction(SIGXFSZ, &ignore, nullptr);
}

int caughtStopSignal() {
    return caughtSignal;
}

const volatile std::sig_atomic_t* stopSignalFlag() {
    return &caughtSignal;
}

const char* stopSignalName(int number) {
    for (const auto& entry : stopSignals) {
        if (entry.number == number) {
            return entry.name;
        }
    }
    return "a signal";
}
