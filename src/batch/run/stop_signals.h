// The signals that would end plyswap-batch stop it cleanly instead: the
// conversion in progress is asked to stop, no further file is started, and
// once the caller has removed the temporary output, erased the progress line
// and said what became of the output, endBySignal ends the program by that
// same signal, so that its parent sees the status it expects. A signal that
// was ignored when the program started (nohup, a background job of a script)
// stays ignored. SIGXFSZ is ignored, so that the file-size limit fails a
// write with an error the user can read.
#pragma once

#include <atomic>

// Installs the handlers; to be called on the main thread, the one that
// converts.
void installStopSignals();

// The number of the first stop signal caught; 0 while none was.
int caughtStopSignal();

// Set once a stop signal was caught: the flag a conversion watches.
const std::atomic<bool>* stopRequested();

// "SIGINT", "SIGTERM", ...
const char* stopSignalName(int number);

// Ends the program by the caught signal with its default action; returns
// (128 + its number, for the exit status) only if that did not end it.
int endBySignal(int number);
