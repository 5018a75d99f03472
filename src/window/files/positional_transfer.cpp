/*
 * Moves a whole byte range between a buffer and an open descriptor by repeated pread or pwrite
 * calls, and sorts errno values into FileFault classes. Both loops add each call's count to
 * result.bytes and derive the next buffer address and file offset from it, so the descriptor's own
 * position is neither used nor moved. A failure ends the loop with its errno kept beside the bytes
 * already moved; the loops do not class it themselves.
 */
#include "window/files/positional_transfer.h"

#include <cerrno>
#include <cstddef>

#include <unistd.h>

namespace {

static_assert(sizeof(off_t) >= sizeof(std::int64_t), "file offsets must be 64 bits wide");

// 1 GiB, which fits a signed 32-bit count.
constexpr std::int64_t largestPiece = 0x40000000;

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

constexpr int refusedPositionCodes[] = {EINVAL, EOVERFLOW, ESPIPE};

} // namespace

std::size_t pieceLength(std::int64_t remaining) {
    return static_cast<std::size_t>(remaining < largestPiece ? remaining : largestPiece);
}

FileFault faultOfErrno(int code) {
    for (const auto& entry : errnoClasses) {
        if (entry.code == code) {
            return entry.fault;
        }
    }
    return FileFault::other;
}

// The position codes are tried first because the general table lists none of them: EINVAL is
// positionRefused here but other from faultOfErrno.
FileFault faultOfTransferErrno(int code) {
    for (int refused : refusedPositionCodes) {
        if (refused == code) {
            return FileFault::positionRefused;
        }
    }
    return faultOfErrno(code);
}

SystemTransfer readFully(int descriptor, std::int64_t offset, std::uint8_t* buffer,
                         std::int64_t length) {
    SystemTransfer result;
    while (result.bytes < length) {
        const ssize_t got = ::pread(descriptor, buffer + result.bytes,
                                    pieceLength(length - result.bytes), offset + result.bytes);
        if (got < 0) {
            // An interrupted call moved nothing, so the same piece is asked for again.
            if (errno == EINTR) {
                continue;
            }
            result.error = errno;
            break;
        }
        // Only a count of 0 means the end; a short count just goes round again for the rest.
        if (got == 0) {
            break; // the end of the file
        }
        result.bytes += got;
    }
    return result;
}

SystemTransfer writeFully(int descriptor, std::int64_t offset, const std::uint8_t* buffer,
                          std::int64_t length) {
    SystemTransfer result;
    while (result.bytes < length) {
        const ssize_t put = ::pwrite(descriptor, buffer + result.bytes,
                                     pieceLength(length - result.bytes), offset + result.bytes);
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            result.error = errno;
            break;
        }
        if (put == 0) {
            break; // nothing taken and no reason given: a short write
        }
        result.bytes += put;
    }
    return result;
}
