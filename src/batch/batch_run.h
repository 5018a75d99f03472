// One run of plyswap-batch over the files its command line names: each file
// opened, converted by the engine into a destination that is committed only
// on success, and reported in one line.
#pragma once

#include "batch/batch_options.h"

// The exit status: 0 when every file converted, 1 when any failed, 128 + N
// when stopped by signal N.
int runBatch(const BatchOptions& options);
