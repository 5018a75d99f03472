// Everything the program thread works with, in one place so that each run
// (and each test) starts from a clean set.
#pragma once

#include "window/console/console.h"
#include "window/errors/host_flags.h"
#include "window/errors/runtime_error.h"
#include "window/files/file_channel.h"

struct ProgramContext {
    HostFlags& flags;
    ErrorState& errors;
    Console& console;
    ChannelTable& channels;
};
