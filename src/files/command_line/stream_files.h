// Files that can only be read or written front to back: a pipe, a terminal,
// standard input and output. The engine reads and writes at offsets, so a
// stream keeps a bounded window: an input stream serves reads from its last
// read-ahead (at most holdBytes) and refuses any read before it; an output
// stream holds back up to holdBytes of written bytes, so that the engine can
// still rewrite the header's format line, and refuses a write before what it
// already sent. The length of an output stream is the furthest byte written.
#pragma once

#include "files/byte_file.h"
#include "files/command_line/file_watch.h"
#include "files/command_line/output_destination.h"

#include <cstdint>
#include <memory>

// The bound of both windows, in bytes; the command's help and its README
// name it.
constexpr std::int64_t streamHoldBytes = std::int64_t{1} << 20;

// Reads the descriptor from where it stands; offset 0 is that place.
// owned: closed with the file.
std::unique_ptr<ByteFile> makeInputStream(int descriptor, bool owned,
                                          std::shared_ptr<FileWatch> watch,
                                          std::int64_t holdBytes = streamHoldBytes);

// Writes the descriptor from where it stands; offset 0 is that place. The
// held bytes go out when the window is full and at commit; discard drops them.
std::unique_ptr<OutputDestination> makeOutputStream(int descriptor, bool owned,
                                                    std::shared_ptr<FileWatch> watch,
                                                    std::int64_t holdBytes = streamHoldBytes);
