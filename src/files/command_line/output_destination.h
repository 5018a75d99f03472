// Where the command-line front end writes a conversion: never straight into
// the target, so that a failed or stopped conversion leaves the target as it
// was. A regular target (or a missing one) gets a new temporary file in its
// folder that is renamed over it once the whole file is written and closed;
// a pipe, a terminal or a device is written as a stream that holds back the
// first bytes until the conversion is known to have succeeded.
#pragma once

#include "files/byte_file.h"
#include "files/command_line/file_watch.h"

#include <memory>
#include <string>

class OutputDestination {
public:
    virtual ~OutputDestination() = default;
    // The file the engine writes into; handed out once.
    virtual std::unique_ptr<ByteFile> takeFile() = 0;
    // Makes what was written the target's contents: renames the temporary
    // file over the target, or sends a stream's held bytes. False on a
    // failure, whose reason is in the watch; nothing is then left behind.
    virtual bool commit() = 0;
    // Drops what was written: removes the temporary file, or the bytes a
    // stream still holds (what it already sent cannot be called back).
    // Dropping the destination uncommitted does the same.
    virtual void discard() = 0;
};

struct DestinationOpening {
    std::unique_ptr<OutputDestination> destination; // null on failure
    int error = 0;                                  // errno when it failed
};

// For the target named exactly so, relative to the current folder. An
// existing regular file is replaced at commit and its permission bits are
// kept; a symbolic link keeps the link and has the file it leads to replaced
// (created, when the link dangles); a folder is refused (EISDIR); a pipe,
// terminal or device is opened for writing and written as a stream. sync:
// the new file reaches the disk before the rename, and the rename after it.
DestinationOpening openOutputDestination(const std::string& target,
                                         std::shared_ptr<FileWatch> watch, bool sync);

// Standard output, written as a stream; it is not closed.
DestinationOpening openStandardOutputDestination(std::shared_ptr<FileWatch> watch);
