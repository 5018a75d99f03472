// Files of this machine through the POSIX calls: open, pread, pwrite, close.
// The only place in the program that talks to the file system directly.

#include "files/byte_file.h"

#include <cerrno>
#include <climits>
#include <cstddef>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

static_assert(sizeof(off_t) >= sizeof(std::int64_t), "file offsets must be 64 bits wide");

struct ErrnoClass {
    int code;
    FileFault fault;
};

// How the system's refusals fall into the classes that channel errors are
// mapped from. Anything not listed is "other".
constexpr ErrnoClass errnoClasses[] = {
    {ENOENT, FileFault::pathNotFound},
    {ENOTDIR, FileFault::pathNotFound},
    {EACCES, FileFault::accessDenied},
    {EPERM, FileFault::accessDenied},
    {EROFS, FileFault::accessDenied},
    {ETXTBSY, FileFault::accessDenied},
    // Lock and lease conflicts: someone else holds the file.
    {EAGAIN, FileFault::accessDenied},
    {ENOLCK, FileFault::accessDenied},
    {EDEADLK, FileFault::accessDenied},
    {ENXIO, FileFault::deviceMissing},
    {ENODEV, FileFault::deviceMissing},
};

// A transfer at an offset the system will not use: past the largest offset
// it can represent, or on something that has no offsets (a pipe).
constexpr int refusedPositionCodes[] = {EINVAL, EOVERFLOW, ESPIPE};

FileFault faultOfErrno(int code) {
    for (const auto& entry : errnoClasses) {
        if (entry.code == code) {
            return entry.fault;
        }
    }
    return FileFault::other;
}

FileFault faultOfTransferErrno(int code) {
    for (int refused : refusedPositionCodes) {
        if (refused == code) {
            return FileFault::positionRefused;
        }
    }
    return faultOfErrno(code);
}

// The largest piece handed to one call; the system transfers no more anyway.
constexpr std::int64_t largestPiece = 0x40000000;

std::size_t pieceLength(std::int64_t remaining) {
    return static_cast<std::size_t>(remaining < largestPiece ? remaining : largestPiece);
}

class PosixByteFile final : public ByteFile {
public:
    PosixByteFile(int descriptor, const FileIdentity& identity)
        : descriptor_(descriptor), identity_(identity) {}
    ~PosixByteFile() override { close(); }

    // POSIX does not promise to move all bytes asked for in one call, and a
    // signal may interrupt it, so loop until done, the end, or a real fault.
    TransferResult readAt(std::int64_t offset, std::uint8_t* buffer, std::int64_t length) override {
        std::int64_t done = 0;
        while (done < length) {
            const ssize_t got =
                ::pread(descriptor_, buffer + done, pieceLength(length - done), offset + done);
            if (got < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return {done, faultOfTransferErrno(errno)};
            }
            if (got == 0) {
                break; // the end of the file
            }
            done += got;
        }
        return {done, FileFault::none};
    }

    TransferResult writeAt(std::int64_t offset, const std::uint8_t* buffer,
                           std::int64_t length) override {
        std::int64_t done = 0;
        while (done < length) {
            const ssize_t put =
                ::pwrite(descriptor_, buffer + done, pieceLength(length - done), offset + done);
            if (put < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return {done, faultOfTransferErrno(errno)};
            }
            if (put == 0) {
                break; // nothing taken and no reason given: a short write
            }
            done += put;
        }
        return {done, FileFault::none};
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

OpenResult failedOpen(int code) { return {nullptr, faultOfErrno(code)}; }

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
