// The pump's side of the system calls: the plain calls of the system
// layer, their refusals thrown as the pump's faults and stops.

#include "engine/pump/descriptor_calls.h"

#include "engine/pump/processors_allowed.h"
#include "engine/system/system_calls.h"

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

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
    const posix::SystemTransfer got = posix::readSome(descriptor, buffer, length, stop);
    if (got.stopped) {
        throw PumpStopped();
    }
    if (got.error != 0) {
        throw PumpFault(got.error, PumpSide::input, "read");
    }
    return static_cast<std::size_t>(got.bytes);
}

void writeAll(int descriptor, const std::uint8_t* buffer, std::size_t length,
              const std::atomic<bool>* stop, std::atomic<std::uint64_t>* accepted) {
    const posix::SystemTransfer put = posix::writeAll(descriptor, buffer, length, stop, accepted);
    if (put.stopped) {
        throw PumpStopped();
    }
    if (put.error != 0) {
        throw PumpFault(put.error, PumpSide::output, "write");
    }
    if (static_cast<std::size_t>(put.bytes) < length) {
        throw PumpFault(EIO, PumpSide::output, "write"); // nothing taken, no reason given
    }
}

void closeChecked(int descriptor, PumpSide side) {
    if (const int error = posix::closeDescriptor(descriptor); error != 0) {
        throw PumpFault(error, side, "close");
    }
}

std::int64_t copyInKernel(int input, int output, std::size_t length) {
    for (;;) {
        const ssize_t copied =
            ::copy_file_range(input, nullptr, output, nullptr, posix::pieceLength(length), 0);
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
    DescriptorFacts described;
    if (const int error = posix::statDescriptor(descriptor, described); error != 0) {
        throw PumpFault(error, side, "examine");
    }
    return described;
}

std::int64_t bytesAhead(int descriptor) {
    DescriptorFacts facts;
    if (posix::statDescriptor(descriptor, facts) != 0 || !facts.regular) {
        return -1;
    }
    const off_t position = ::lseek(descriptor, 0, SEEK_CUR);
    if (position < 0 || position > facts.size) {
        return -1;
    }
    return static_cast<std::int64_t>(facts.size - position);
}
