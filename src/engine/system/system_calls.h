// The plain POSIX calls on files that every file layer of the program is
// built on: the pump's descriptors and the window's channels. Each goes on
// through interruptions (EINTR) and through the short transfers POSIX
// allows, and hands the system's refusal back as its errno instead of
// judging it, so that each layer above classes refusals its own way (the
// pump as a PumpFault, the window as a numbered error). No state of its own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <sys/types.h>

namespace posix {

struct SystemTransfer {
    std::int64_t bytes = 0; // moved before the end, the refusal or the stop
    int error = 0;          // errno of the refused call; 0 when none was refused
    bool stopped = false;   // interrupted, or cut short, with the stop flag set
};

// The most one call is asked to move: large enough to cost nothing, small
// enough for every system's ssize_t.
std::size_t pieceLength(std::uint64_t remaining);

// open(2), tried again when a signal interrupts it: the descriptor, or -1
// with errno set.
int openRetrying(const char* path, int flags, mode_t mode = 0);

// One read from where the descriptor stands (0 bytes: its end). An
// interruption looks at stop (a null flag is never set) and reads again.
SystemTransfer readSome(int descriptor, std::uint8_t* buffer, std::size_t length,
                        const std::atomic<bool>* stop = nullptr);

// Writes all length bytes where the descriptor stands. Each write the
// system takes, a short one included, is added to accepted (when given) at
// once. Ends early with the refusal, with the stop flag found set after an
// interruption or a short write, or short with no error when the system
// took nothing and gave no reason.
SystemTransfer writeAll(int descriptor, const std::uint8_t* buffer, std::size_t length,
                        const std::atomic<bool>* stop = nullptr,
                        std::atomic<std::uint64_t>* accepted = nullptr);

// At an explicit zero-based offset, leaving where the descriptor stands
// alone: all length bytes, fewer only at the end of the file (reads), when
// the system took nothing without a reason (writes), or on a refusal.
SystemTransfer readFully(int descriptor, std::int64_t offset, std::uint8_t* buffer,
                         std::int64_t length);
SystemTransfer writeFully(int descriptor, std::int64_t offset, const std::uint8_t* buffer,
                          std::int64_t length);

// close(2): 0, or the errno of a real failure. The descriptor is gone
// whatever close says (an interruption included, on Linux).
int closeDescriptor(int descriptor);

// Transfers on a descriptor opened with O_NONBLOCK (so that the open of a
// pipe or a device with nobody at its other end does not wait) wait again
// as usual: 0, or the errno.
int waitAgain(int descriptor);

// Cuts (or extends) the file to length bytes: 0, or the errno.
int cutFile(int descriptor, std::int64_t length);

// What fstat tells about an open descriptor.
struct DescriptorFacts {
    bool regular = false;
    bool folder = false;
    std::int64_t size = -1; // regular files only
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t links = 0; // names in its file system (hard links)
};
// 0 with facts filled, or the errno: of an open descriptor, and of a
// named file (symbolic links followed).
int statDescriptor(int descriptor, DescriptorFacts& facts);
int statPath(const char* path, DescriptorFacts& facts);

} // namespace posix
