// Everything one conversion works with when no window hosts it: the host's
// flags, the error state, the text screen and key queue behind a console,
// and the channel table, tied together as the steps expect them. The window
// program builds the same pieces around its own threads.
#pragma once

#include "window/console/console.h"
#include "window/conversion/program_context.h"
#include "window/errors/error_dialog.h"
#include "window/errors/host_flags.h"
#include "window/errors/runtime_error.h"
#include "window/files/byte_file.h"
#include "window/files/file_channel.h"

#include <string>
#include <vector>

struct ProgramState {
    ProgramState(ErrorDialog& dialog, FileSystem& files);
    ProgramState(const ProgramState&) = delete;
    ProgramState& operator=(const ProgramState&) = delete;

    // The 80 bytes of a row (1-based).
    std::string row(int number) const;
    // Every row with its trailing blanks removed, empty rows included.
    std::vector<std::string> trimmedRows() const;

    HostFlags flags;
    ErrorState errors;
    TextScreen screen;
    KeyQueue keys;
    Console console;
    ChannelTable channels;
    ProgramContext context;
};
