// Everything the program thread works with, in one place so that each run
// (and each test) starts from a clean set.
#pragma once

#include "console/console.h"
#include "errors/host_flags.h"
#include "errors/runtime_error.h"
#include "files/file_channel.h"

struct ProgramContext {
    HostFlags& flags;
    ErrorState& errors;
    Console& console;
    ChannelTable& channels;
};
