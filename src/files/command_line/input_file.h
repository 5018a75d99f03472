// Opening the command-line front end's inputs: an existing file by its exact
// name, or standard input. Unlike a channel, an input is never created: a
// missing one is an error and leaves nothing behind.
#pragma once

#include "files/byte_file.h"
#include "files/command_line/file_watch.h"

#include <cstdint>
#include <memory>
#include <string>

struct InputOpening {
    std::unique_ptr<ByteFile> file; // null on failure
    int error = 0;                  // errno when the open failed
    std::int64_t size = -1;         // a regular file's length; -1 for a stream
};

// Read only, relative to the current folder, any bytes a name may hold. A
// folder is refused (EISDIR). A regular file is read at positions; a pipe,
// a terminal or a device as a stream (see stream_files.h). Opening a named
// pipe waits for its writer; a stop in the watch ends the wait (EINTR).
InputOpening openInputFile(const std::string& name, std::shared_ptr<FileWatch> watch);

// Standard input as a stream from where it stands; it is not closed.
InputOpening openStandardInput(std::shared_ptr<FileWatch> watch);
