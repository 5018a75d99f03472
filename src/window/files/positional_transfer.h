// Moving bytes at an explicit offset of an open descriptor with pread and
// pwrite, and the classes the system's refusals fall into. Shared by every
// file the program reads and writes at positions.
#pragma once

#include "window/files/byte_file.h"

#include <cstdint>

struct SystemTransfer {
    std::int64_t bytes = 0; // moved before the end or the failure
    int error = 0;          // the errno of a failed call; 0 when none failed
};

// POSIX does not promise to move all bytes asked for in one call, and a
// signal may interrupt it, so these loop until done, the end of the file
// (reads), a call that took nothing without a reason (writes), or a failure.
SystemTransfer readFully(int descriptor, std::int64_t offset, std::uint8_t* buffer,
                         std::int64_t length);
SystemTransfer writeFully(int descriptor, std::int64_t offset, const std::uint8_t* buffer,
                          std::int64_t length);

// The largest piece handed to one call; the system transfers no more anyway.
std::size_t pieceLength(std::int64_t remaining);

// How a refusal is classed: at an open, and for a transfer, where an offset
// the system will not use (too large, or on something without offsets) is
// a refused position.
FileFault faultOfErrno(int code);
FileFault faultOfTransferErrno(int code);
