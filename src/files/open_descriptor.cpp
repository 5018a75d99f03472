// The POSIX calls behind OpenDescriptor, and the positional ByteFile on it.

#include "files/open_descriptor.h"

#include <cerrno>
#include <cstddef>

#include <unistd.h>

namespace {

// The largest piece handed to one call; the system transfers no more anyway.
constexpr std::int64_t largestPiece = 0x40000000;

std::size_t pieceLength(std::int64_t remaining) {
    return static_cast<std::size_t>(remaining < largestPiece ? remaining : largestPiece);
}

struct ErrnoClass {
    int code;
    FileFault fault;
};

// How the engine is told about a failed transfer; the user reads the errno
// text from the watch, so only the classes the engine tells apart matter.
constexpr ErrnoClass transferClasses[] = {
    {EINVAL, FileFault::positionRefused}, {EOVERFLOW, FileFault::positionRefused},
    {ESPIPE, FileFault::positionRefused}, {EACCES, FileFault::accessDenied},
    {EPERM, FileFault::accessDenied},     {EROFS, FileFault::accessDenied},
    {ENXIO, FileFault::deviceMissing},    {ENODEV, FileFault::deviceMissing},
};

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
    for (const auto& entry : transferClasses) {
        if (entry.code == code) {
            return entry.fault;
        }
    }
    return FileFault::other;
}

OpenDescriptor::OpenDescriptor(int descriptor, bool owned, std::shared_ptr<FileWatch> watch)
    : descriptor_(descriptor), owned_(owned),
      watch_(watch ? std::move(watch) : std::make_shared<FileWatch>()) {}

OpenDescriptor::~OpenDescriptor() {
    close();
}

void OpenDescriptor::noteError(int code) {
    watch_->lastError = code;
}

// POSIX does not promise to move all bytes asked for in one call, and a
// signal may interrupt it, so loop until done, the end, or a real fault.
TransferResult OpenDescriptor::readAt(std::int64_t offset, std::uint8_t* buffer,
                                      std::int64_t length) {
    if (descriptor_ < 0) {
        return {0, FileFault::other};
    }
    std::int64_t done = 0;
    while (done < length) {
        const ssize_t got =
            ::pread(descriptor_, buffer + done, pieceLength(length - done), offset + done);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            noteError(errno);
            return {done, faultOfTransferError(errno)};
        }
        if (got == 0) {
            break;
        }
        done += got;
    }
    return {done, FileFault::none};
}

TransferResult OpenDescriptor::writeAt(std::int64_t offset, const std::uint8_t* buffer,
                                       std::int64_t length) {
    if (descriptor_ < 0) {
        return {0, FileFault::other};
    }
    std::int64_t done = 0;
    while (done < length) {
        const ssize_t put =
            ::pwrite(descriptor_, buffer + done, pieceLength(length - done), offset + done);
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            noteError(errno);
            return {done, faultOfTransferError(errno)};
        }
        if (put == 0) {
            noteError(EIO); // nothing taken and no reason given
            return {done, FileFault::other};
        }
        done += put;
    }
    return {done, FileFault::none};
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
    while (done < length) {
        const ssize_t put = ::write(descriptor_, buffer + done, pieceLength(length - done));
        if (put < 0) {
            if (errno == EINTR && !watch_->stopping()) {
                continue;
            }
            noteError(errno);
            return false;
        }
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
