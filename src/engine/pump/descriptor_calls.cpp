// The POSIX calls behind the pump's reads, writes and copies.

#include "engine/pump/descriptor_calls.h"

#include "engine/pump/processors_allowed.h"

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A single read or write moves at most this much: large enough to cost
// nothing, small enough for every system's ssize_t.
constexpr std::size_t largestTransfer = std::size_t{1} << 30;

std::size_t piece(std::size_t length) {
    return length < largestTransfer ? length : largestTransfer;
}

} // namespace

void checkStop(const std::atomic<bool>* stop) {
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
        throw PumpStopped();
    }
}

void awaitInput(int descriptor, const std::atomic<bool>* stop) {
    if (stop == nullptr) {
        return;
    }
    for (;;) {
        checkStop(stop);
        pollfd input{descriptor, POLLIN, 0};
        const int ready = ::poll(&input, 1, stopCheckMilliseconds);
        if (ready > 0) {
            return; // readable, at its end, or failed: the read tells which
        }
        if (ready < 0 && errno != EINTR) {
            throw PumpFault(errno, PumpSide::input, "read");
        }
    }
}

std::size_t readSome(int descriptor, std::uint8_t* buffer, std::size_t length,
                     const std::atomic<bool>* stop) {
    for (;;) {
        const ssize_t got = ::read(descriptor, buffer, piece(length));
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR) {
            throw PumpFault(errno, PumpSide::input, "read");
        }
        checkStop(stop);
    }
}

void writeAll(int descriptor, const std::uint8_t* buffer, std::size_t length,
              const std::atomic<bool>* stop, std::atomic<std::uint64_t>* accepted) {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t put = ::write(descriptor, buffer + done, piece(length - done));
        if (put < 0) {
            if (errno != EINTR) {
                throw PumpFault(errno, PumpSide::output, "write");
            }
            checkStop(stop);
            continue;
        }
        if (put == 0) {
            throw PumpFault(EIO, PumpSide::output, "write"); // nothing taken, no reason given
        }
        done += static_cast<std::size_t>(put);
        if (accepted != nullptr) {
            accepted->fetch_add(static_cast<std::uint64_t>(put), std::memory_order_relaxed);
        }
        // A signal that interrupts a write after some bytes went makes it
        // return short rather than fail: the stop is looked at all the same.
        if (done < length) {
            checkStop(stop);
        }
    }
}

void closeChecked(int descriptor, PumpSide side) {
    // The descriptor is gone whatever close says (EINTR included, on Linux);
    // only a real failure is a fault.
    if (::close(descriptor) != 0 && errno != EINTR) {
        throw PumpFault(errno, side, "close");
    }
}

std::int64_t copyInKernel(int input, int output, std::size_t length) {
    for (;;) {
        const ssize_t copied = ::copy_file_range(input, nullptr, output, nullptr, piece(length), 0);
        if (copied >= 0) {
            return copied;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
            return -1;
        }
        // The call does not say which side failed; a full disk or quota is
        // the output's, and the output is where the bytes were going.
        throw PumpFault(errno, PumpSide::output, "copy");
    }
}

bool onlyOneProcessor() {
    return processorsAllowed() <= 1;
}

DescriptorFacts describeDescriptor(int descriptor, PumpSide side) {
    struct stat facts {};
    if (::fstat(descriptor, &facts) != 0) {
        throw PumpFault(errno, side, "examine");
    }
    DescriptorFacts described;
    described.regular = S_ISREG(facts.st_mode);
    described.folder = S_ISDIR(facts.st_mode);
    described.size = described.regular ? static_cast<std::int64_t>(facts.st_size) : -1;
    described.device = static_cast<std::uint64_t>(facts.st_dev);
    described.inode = static_cast<std::uint64_t>(facts.st_ino);
    described.links = static_cast<std::uint64_t>(facts.st_nlink);
    return described;
}

std::int64_t bytesAhead(int descriptor) {
    struct stat facts {};
    if (::fstat(descriptor, &facts) != 0 || !S_ISREG(facts.st_mode)) {
        return -1;
    }
    const off_t position = ::lseek(descriptor, 0, SEEK_CUR);
    if (position < 0 || position > facts.st_size) {
        return -1;
    }
    return static_cast<std::int64_t>(facts.st_size - position);
}
