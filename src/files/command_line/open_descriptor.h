// An open descriptor of the command-line front end's files, shared by the
// ByteFile the engine reads or writes and by whoever must still act on the
// file after the engine let it go (rename it, send what it holds). Every
// failed call notes its errno in the FileWatch; closing happens once.
#pragma once

#include "files/byte_file.h"
#include "files/command_line/file_watch.h"

#include <cstdint>
#include <memory>

class OpenDescriptor {
public:
    // owned: closed by close(); otherwise (standard input and output) left open.
    OpenDescriptor(int descriptor, bool owned, std::shared_ptr<FileWatch> watch);
    ~OpenDescriptor();
    OpenDescriptor(const OpenDescriptor&) = delete;
    OpenDescriptor& operator=(const OpenDescriptor&) = delete;

    bool isOpen() const { return descriptor_ >= 0; }
    FileWatch& watch() { return *watch_; }
    // Notes a failed call's errno in the watch.
    void noteError(int code);

    // At most length bytes at the offset, looping over short transfers and
    // interruptions; stops short only at the end of the file or on a fault.
    TransferResult readAt(std::int64_t offset, std::uint8_t* buffer, std::int64_t length);
    TransferResult writeAt(std::int64_t offset, const std::uint8_t* buffer, std::int64_t length);

    // One read from where the descriptor stands: bytes read, 0 at the end,
    // -1 on a fault. An interruption is waited through unless the watch says
    // stop, which fails the read with EINTR.
    std::int64_t readSome(std::uint8_t* buffer, std::int64_t length);
    // Writes all length bytes where the descriptor stands; false on a fault
    // (including a stop while the reader does not take them).
    bool writeAll(const std::uint8_t* buffer, std::int64_t length);

    // Closes an owned descriptor once; a failure sets closeFailed.
    void close();

private:
    int descriptor_;
    bool owned_;
    std::shared_ptr<FileWatch> watch_;
};

// The class a transfer's errno falls into for the engine.
FileFault faultOfTransferError(int code);

// A regular file read and written at positions.
std::unique_ptr<ByteFile> positionalFile(std::shared_ptr<OpenDescriptor> descriptor,
                                         const FileIdentity& identity);
