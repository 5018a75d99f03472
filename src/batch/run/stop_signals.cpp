// The signal handlers of plyswap-batch. A handler only sets lock-free
// atomics, which is safe there whatever thread it interrupts.

#include "batch/run/stop_signals.h"

#include <csignal>

#include <pthread.h>

namespace {

// Written by the first handler that runs (any thread), read by the main
// thread between and after conversions.
std::atomic<int> caughtSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);
// Written by the handlers, read by the conversion in progress (any of its
// threads), which then stops and cleans up.
std::atomic<bool> stopFlag{false};
static_assert(std::atomic<bool>::is_always_lock_free);
// Written once by installStopSignals before any handler is installed, read
// by the handlers.
pthread_t mainThread;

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

// A signal sent to the process may land on any of its threads, but only the
// main thread's waits (a read of a silent pipe) need to be cut short: the
// signal is passed on to it, whose handler then finds the flags already set.
extern "C" void onStopSignal(int number) {
    int none = 0;
    caughtSignal.compare_exchange_strong(none, number);
    stopFlag.store(true);
    if (!pthread_equal(pthread_self(), mainThread)) {
        pthread_kill(mainThread, number);
    }
}

bool ignoredAtStart(int number) {
    struct sigaction current {};
    return sigaction(number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

} // namespace

void installStopSignals() {
    mainThread = pthread_self();
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    for (const auto& entry : stopSignals) {
        sigaddset(&action.sa_mask, entry.number);
    }
    // No SA_RESTART: a read waiting for a pipe returns, and the conversion
    // sees the flag and gives up rather than waiting for a writer that may
    // never come.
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
    return caughtSignal.load();
}

const std::atomic<bool>* stopRequested() {
    return &stopFlag;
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
