// The signal handlers of plyswap-batch. A handler may only touch flags and
// call FileConversion::requestStop, which is safe there.

#include "batch/stop_signals.h"

#include <atomic>

namespace {

// Written by the first handler that runs (any thread), read by the main
// thread between and after conversions and by the files layer while it
// waits.
volatile std::sig_atomic_t caughtSignal = 0;
// Written once by installStopSignals before any handler is installed, read
// by the handlers.
std::atomic<FileConversion*> stoppable{nullptr};

struct StopSignal {
    int number;
    const char* name;
};

// Every signal whose default action ends the program and that can be caught,
// except SIGXFSZ (see the header).
constexpr StopSignal stopSignals[] = {
    {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"},     {SIGTERM, "SIGTERM"},
    {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"}, {SIGALRM, "SIGALRM"},     {SIGPIPE, "SIGPIPE"},
    {SIGPROF, "SIGPROF"}, {SIGXCPU, "SIGXCPU"}, {SIGVTALRM, "SIGVTALRM"},
};

extern "C" void onStopSignal(int number) {
    if (caughtSignal == 0) {
        caughtSignal = number;
    }
    if (FileConversion* conversion = stoppable.load()) {
        conversion->requestStop();
    }
}

bool ignoredAtStart(int number) {
    struct sigaction current {};
    return sigaction(number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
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
        if (!ignoredAtStart(entry.number)) {
            sigaction(entry.number, &action, nullptr);
        }
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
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

int endBySignal(int number) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(number, &fallback, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, number);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(number);
    return 128 + number;
}
