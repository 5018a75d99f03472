// The POSIX calls behind OpenDescriptor, and the positional ByteFile on it.

#include "files/command_line/open_descriptor.h"

#include "files/positional_transfer.h"

#include <cerrno>
#include <cstddef>

#include <unistd.h>

namespace {

// Runs the system's transfer and close calls on one descriptor and turns the outcome into what the
// engine understands, bytes moved plus a FileFault, while the errno goes to the shared FileWatch.
// PositionalFile passes the engine's calls on to a shared OpenDescriptor and adds the identity it
// was given. Its transfers carry their own offset, whereas readSome and writeAll go on from where
// the descriptor stands. After close the number is -1, and later transfers fail before reaching
// the system.
class PositionalFile final : public ByteFile {
public:
    PositionalFile(std::shared_ptr<OpenDescriptor> descriptor, const FileIdentity& identity)
        : descriptor_(std::move(descriptor)), identity_(identity) {}
    ~PositionalFile() override { close(); }

    TransferResult readAt(std::int64_t offset, std::uint8_t* buffer, std::int64_t length) override {
        return descriptor_->readAt(offset, buffer, length);
    }
    TransferResult writeAt(std::int64_t offset, const std::uint8_t* buffer,
                           std::int64_t length) override {
        return descriptor_->writeAt(offset, buffer, length);
    }
    void close() override { descriptor_->close(); }
    FileIdentity identity() const override { return identity_; }

private:
    std::shared_ptr<OpenDescriptor> descriptor_;
    FileIdentity identity_;
};

} // namespace

FileFault faultOfTransferError(int code) {
    return faultOfTransferErrno(code);
}

// A null watch is replaced by a private one, so the other methods use watch_ without a check; its
// notes are then reached through watch().
OpenDescriptor::OpenDescriptor(int descriptor, bool owned, std::shared_ptr<FileWatch> watch)
    : descriptor_(descriptor), owned_(owned),
      watch_(watch ? std::move(watch) : std::make_shared<FileWatch>()) {}

OpenDescriptor::~OpenDescriptor() {
    close();
}

void OpenDescriptor::noteError(int code) {
    watch_->lastError = code;
}

TransferResult OpenDescriptor::readAt(std::int64_t offset, std::uint8_t* buffer,
                                      std::int64_t length) {
    if (descriptor_ < 0) {
        return {0, FileFault::other};
    }
    const SystemTransfer moved = readFully(descriptor_, offset, buffer, length);
    if (moved.error != 0) {
        noteError(moved.error);
        return {moved.bytes, faultOfTransferErrno(moved.error)};
    }
    return {moved.bytes, FileFault::none};
}

TransferResult OpenDescriptor::writeAt(std::int64_t offset, const std::uint8_t* buffer,
                                       std::int64_t length) {
    if (descriptor_ < 0) {
        return {0, FileFault::other};
    }
    const SystemTransfer moved = writeFully(descriptor_, offset, buffer, length);
    if (moved.error != 0) {
        noteError(moved.error);
        return {moved.bytes, faultOfTransferErrno(moved.error)};
    }
    if (moved.bytes < length) {
        noteError(EIO); // nothing taken and no reason given
        return {moved.bytes, FileFault::other};
    }
    return {moved.bytes, FileFault::none};
}

std::int64_t OpenDescriptor::readSome(std::uint8_t* buffer, std::int64_t length) {
    if (descriptor_ < 0) {
        return -1;
    }
    for (;;) {
        const ssize_t got = ::read(descriptor_, buffer, pieceLength(length));
        if (got >= 0) {
            return got;
        }
        // EINTR means a signal came before any byte did, so the read is simply tried again; once a
        // stop is requested, the same EINTR becomes the failure.
        if (errno != EINTR || watch_->stopping()) {
            noteError(errno);
            return -1;
        }
    }
}

bool OpenDescriptor::writeAll(const std::uint8_t* buffer, std::int64_t length) {
    if (descriptor_ < 0) {
        return false;
    }
    std::int64_t done = 0;
    // A pipe may take just part of a block: when 4 of 10 bytes are taken, the next call starts at
    // buffer + 4 with 6 left to send.
    while (done < length) {
        const ssize_t put = ::write(descriptor_, buffer + done, pieceLength(length - done));
        if (put < 0) {
            if (errno == EINTR && !watch_->stopping()) {
                continue;
            }
            noteError(errno);
            return false;
        }
        // A call that takes nothing would otherwise be repeated for ever; it gives no errno, so
        // EIO is noted.
        if (put == 0) {
            noteError(EIO);
            return false;
        }
        done += put;
    }
    return true;
}

// A failed close can mean that written bytes never reached the file (on a
// network file system, say); the descriptor is gone either way.
void OpenDescriptor::close() {
    if (descriptor_ < 0) {
        return;
    }
    // An interrupted close is neither counted as a failure nor repeated: on Linux the number is
    // already free, and a second call could close a file another thread has just opened.
    if (owned_ && ::close(descriptor_) != 0 && errno != EINTR) {
        noteError(errno);
        watch_->closeFailed = true;
    }
    descriptor_ = -1;
}

std::unique_ptr<ByteFile> positionalFile(std::shared_ptr<OpenDescriptor> descriptor,
                                         const FileIdentity& identity) {
    return std::make_unique<PositionalFile>(std::move(descriptor), identity);
}
