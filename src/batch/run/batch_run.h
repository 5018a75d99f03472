// One run of plyswap-batch over the files its command line names: each file
// opened, converted by the engine into a destination that is committed only
// on success, and reported in one line.
#pragma once

#include "batch/options/batch_options.h"

// The exit status: 0 when every file converted, 1 when any failed. Stopped
// by a signal, the program ends by that signal once the file in progress is
// cleaned up (see stop_signals.h).
int runBatch(const BatchOptions& options);
