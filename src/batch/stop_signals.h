// Ctrl+C, SIGTERM and SIGHUP stop plyswap-batch cleanly: the conversion in
// progress is asked to stop, no further file is started, and the caller
// removes the temporary output before exiting with 128 + the signal's
// number. SIGPIPE and SIGXFSZ are ignored, so that a closed pipe or the
// file-size limit fails a write with an error the user can read instead of
// ending the process with a half-written temporary file left behind.
#pragma once

#include "converter/headless/file_conversion.h"

#include <csignal>

// Installs the handlers; conversion is the one that is asked to stop.
void installStopSignals(FileConversion& conversion);

// The number of the first stop signal caught; 0 while none was.
int caughtStopSignal();

// The same, for the files layer: a waiting stream gives up once it is set.
const volatile std::sig_atomic_t* stopSignalFlag();

// "SIGINT", "SIGTERM" or "SIGHUP".
const char* stopSignalName(int number);
