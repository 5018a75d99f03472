/*
 * Moves bytes between descriptors and memory by repeating the system call, advancing by what each
 * call took. The two full writes share writeLoop and differ only in the call they pass it: one
 * writes where the descriptor stands, the other at an explicit offset. The reads have loops of
 * their own, since readSome ends at its first successful read while readFully goes on to the
 * length or the end of the file. Where a stop flag is accepted, it is looked at only after an
 * interruption or a short write, so setting it does not by itself wake a blocked call.
 */
#include "engine/system/system_calls.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace posix {

namespace {

// Offsets and lengths arrive as std::int64_t and are handed on as off_t; a narrower off_t would
// cut large ones and reach the wrong place in the file.
static_assert(sizeof(off_t) >= sizeof(std::int64_t), "file offsets must be 64 bits wide");

constexpr std::uint64_t largestPiece = std::uint64_t{1} << 30;

// Relaxed order is enough to see the flag itself, but it makes no other data written by the
// setting thread visible.
bool stopSet(const std::atomic<bool>* stop) {
    return stop != nullptr && stop->load(std::memory_order_relaxed);
}

// The loop every write shares: call(done, piece) writes a piece of the
// bytes from done on and gives what write(2) gives.
template <typename Call>
SystemTransfer writeLoop(std::uint64_t length, const std::atomic<bool>* stop,
                         std::atomic<std::uint64_t>* accepted, Call call) {
    SystemTransfer result;
    auto done = [&result] { return static_cast<std::uint64_t>(result.bytes); };
    while (done() < length) {
        // For 10 bytes of which the first write takes 4, the second call gets done 4 and a piece
        // of 6.
        const ssize_t put = call(done(), pieceLength(length - done()));
        if (put < 0) {
            if (errno != EINTR) {
                result.error = errno;
                return result;
            }
            if (stopSet(stop)) {
                result.stopped = true;
                return result;
            }
            // An interrupted call moved nothing, so the same piece is tried again from the same
            // place.
            continue;
        }
        // Trying again here could loop forever, as nothing would have advanced.
        if (put == 0) {
            return result; // nothing taken and no reason given: a short write
        }
        result.bytes += put;
        // Added per write, not at the end, so that another thread can follow the count while the
        // loop runs.
        if (accepted != nullptr) {
            accepted->fetch_add(static_cast<std::uint64_t>(put), std::memory_order_relaxed);
        }
        // A signal that interrupts a write after some bytes went makes it
        // return short rather than fail: the stop is looked at all the same.
        if (done() < length && stopSet(stop)) {
            result.stopped = true;
            return result;
        }
    }
    return result;
}

void describe(const struct stat& status, DescriptorFacts& facts) {
    facts.regular = S_ISREG(status.st_mode);
    facts.folder = S_ISDIR(status.st_mode);
    facts.size = facts.regular ? static_cast<std::int64_t>(status.st_size) : -1;
    facts.device = static_cast<std::uint64_t>(status.st_dev);
    facts.inode = static_cast<std::uint64_t>(status.st_ino);
    facts.links = static_cast<std::uint64_t>(status.st_nlink);
}

} // namespace

// With 2.5 GiB remaining, successive full transfers are asked for 1 GiB, 1 GiB and 0.5 GiB.
std::size_t pieceLength(std::uint64_t remaining) {
    return static_cast<std::size_t>(remaining < largestPiece ? remaining : largestPiece);
}

int openRetrying(const char* path, int flags, mode_t mode) {
    int descriptor;
    do {
        descriptor = ::open(path, flags, mode);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

// May give fewer bytes than asked for, and never more than largestPiece, so a caller that needs
// them all must call again.
SystemTransfer readSome(int descriptor, std::uint8_t* buffer, std::size_t length,
                        const std::atomic<bool>* stop) {
    for (;;) {
        const ssize_t got = ::read(descriptor, buffer, pieceLength(length));
        if (got >= 0) {
            return {got, 0, false};
        }
        if (errno != EINTR) {
            return {0, errno, false};
        }
        if (stopSet(stop)) {
            return {0, 0, true};
        }
    }
}

SystemTransfer writeAll(int descriptor, const std::uint8_t* buffer, std::size_t length,
                        const std::atomic<bool>* stop, std::atomic<std::uint64_t>* accepted) {
    return writeLoop(length, stop, accepted, [&](std::uint64_t done, std::size_t piece) {
        return ::write(descriptor, buffer + done, piece);
    });
}

// result.bytes moves both the buffer and the file offset, so a short read resumes exactly where it
// ended. On a refusal it still tells how many bytes arrived before. A length of zero or less reads
// nothing.
SystemTransfer readFully(int descriptor, std::int64_t offset, std::uint8_t* buffer,
                         std::int64_t length) {
    SystemTransfer result;
    while (result.bytes < length) {
        const ssize_t got = ::pread(descriptor, buffer + result.bytes,
                                    pieceLength(static_cast<std::uint64_t>(length - result.bytes)),
                                    offset + result.bytes);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            result.error = errno;
            break;
        }
        if (got == 0) {
            break; // the end of the file
        }
        result.bytes += got;
    }
    return result;
}

SystemTransfer writeFully(int descriptor, std::int64_t offset, const std::uint8_t* buffer,
                          std::int64_t length) {
    // writeLoop counts unsigned: a length of -1 would turn into 2^64 - 1 and write far past the
    // buffer.
    if (length <= 0) {
        return {};
    }
    return writeLoop(static_cast<std::uint64_t>(length), nullptr, nullptr,
                     [&](std::uint64_t done, std::size_t piece) {
                         return ::pwrite(descriptor, buffer + done, piece,
                                         offset + static_cast<std::int64_t>(done));
                     });
}

// An interrupted close counts as done and is not repeated: the number may already belong to a file
// another thread has just opened.
int closeDescriptor(int descriptor) {
    return ::close(descriptor) != 0 && errno != EINTR ? errno : 0;
}

int waitAgain(int descriptor) {
    // The flags are read first because F_SETFL replaces the whole set; clearing one bit keeps the
    // others, such as O_APPEND.
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return errno;
    }
    return 0;
}

int cutFile(int descriptor, std::int64_t length) {
    // The length is absolute, so repeating an interrupted call gives the same result.
    while (::ftruncate(descriptor, static_cast<off_t>(length)) != 0) {
        if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

// On failure facts keeps what it held before, so it is to be read only after a result of 0.
int statDescriptor(int descriptor, DescriptorFacts& facts) {
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        return errno;
    }
    describe(status, facts);
    return 0;
}

int statPath(const char* path, DescriptorFacts& facts) {
    struct stat status {};
    if (::stat(path, &status) != 0) {
        return errno;
    }
    describe(status, facts);
    return 0;
}

} // namespace posix
