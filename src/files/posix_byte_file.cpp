// Files of this machine through the POSIX calls: open, pread, pwrite, close.
// The only place in the program that talks to the file system directly.

#include "files/byte_file.h"
#include "files/positional_transfer.h"

#include <cerrno>
#include <climits>
#include <cstddef>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class PosixByteFile final : public ByteFile {
public:
    PosixByteFile(int descriptor, const FileIdentity& identity)
        : descriptor_(descriptor), identity_(identity) {}
    ~PosixByteFile() override { close(); }

    TransferResult readAt(std::int64_t offset, std::uint8_t* buffer, std::int64_t length) override {
        const SystemTransfer moved = readFully(descriptor_, offset, buffer, length);
        return {moved.bytes,
                moved.error == 0 ? FileFault::none : faultOfTransferErrno(moved.error)};
    }

    TransferResult writeAt(std::int64_t offset, const std::uint8_t* buffer,
                           std::int64_t length) override {
        const SystemTransfer moved = writeFully(descriptor_, offset, buffer, length);
        return {moved.bytes,
                moved.error == 0 ? FileFault::none : faultOfTransferErrno(moved.error)};
    }

    // The result of closing is not looked at: there is nothing left to undo.
    void close() override {
        if (descriptor_ >= 0) {
            ::close(descriptor_);
            descriptor_ = -1;
        }
    }

    FileIdentity identity() const override { return identity_; }

private:
    int descriptor_;
    FileIdentity identity_;
};

constexpr int accessFlags(FileAccess access) {
    switch (access) {
    case FileAccess::readWrite:
        return O_RDWR;
    case FileAccess::readOnly:
        return O_RDONLY;
    case FileAccess::writeOnly:
        return O_WRONLY;
    }
    return O_RDWR;
}

OpenResult failedOpen(int code) {
    return {nullptr, faultOfErrno(code)};
}

class PosixFileSystem final : public FileSystem {
public:
    OpenResult open(const std::string& name, FileAccess access) override {
        // Opened without waiting: a pipe or a device with nobody at the other
        // end must not hang the program at its open. The flag is cleared
        // again below so that transfers wait as usual.
        const int flags = accessFlags(access) | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
        int descriptor;
        do {
            descriptor = ::open(name.c_str(), flags, 0666);
        } while (descriptor < 0 && errno == EINTR);
        if (descriptor < 0) {
            return failedOpen(errno);
        }

        struct stat status {};
        if (::fstat(descriptor, &status) != 0) {
            const int code = errno;
            ::close(descriptor);
            return failedOpen(code);
        }
        // A directory is not a file that a channel can read or write. The
        // system already refuses one when asked to create, but whether it
        // opens one for reading varies; refuse it here as writing is refused.
        if (S_ISDIR(status.st_mode)) {
            ::close(descriptor);
            return failedOpen(EISDIR);
        }
        const int statusFlags = ::fcntl(descriptor, F_GETFL);
        if (statusFlags < 0 || ::fcntl(descriptor, F_SETFL, statusFlags & ~O_NONBLOCK) != 0) {
            const int code = errno;
            ::close(descriptor);
            return failedOpen(code);
        }

        FileIdentity identity;
        identity.regularFile = S_ISREG(status.st_mode);
        identity.device = static_cast<std::uint64_t>(status.st_dev);
        identity.inode = static_cast<std::uint64_t>(status.st_ino);
        return {std::make_unique<PosixByteFile>(descriptor, identity), FileFault::none};
    }
};

} // namespace

FileSystem& unbufferedPosixFileSystem() {
    static PosixFileSystem system;
    return system;
}
