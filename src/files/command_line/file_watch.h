// What a file opened for the command-line front end tells it about a failure
// after the fact. The conversion engine only learns a FileFault class, but a
// user should read the system's own words ("No space left on device"), and
// the file may be gone by the time the report is printed: so the file notes
// them here, in a record the front end shares with it.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>

struct FileWatch {
    // errno of the last failed system call on the file; 0 while none failed.
    int lastError = 0;
    // What went wrong when no system call failed (a pipe asked to go back);
    // told in preference to lastError.
    std::string lastProblem;
    // Closing failed: the last bytes written may not have reached the file.
    bool closeFailed = false;
    // Bytes a stream has sent on where they cannot be called back (a pipe,
    // standard output, a device).
    std::int64_t bytesSent = 0;
    // Set by a signal handler: a file that waits for a pipe or a terminal
    // gives up instead of waiting on.
    const volatile std::sig_atomic_t* stopRequested = nullptr;

    bool failed() const { return lastError != 0 || !lastProblem.empty(); }
    bool stopping() const { return stopRequested != nullptr && *stopRequested != 0; }
    // lastProblem, else the system's text of lastError, else empty.
    std::string text() const;
};

// The system's text of an errno value ("Permission denied").
std::string systemErrorText(int code);
