// The floor of a byte-order conversion on this machine: a plain program
// with nothing of plyswap in it. It reads each input with read() into
// page-aligned 256 KiB buffers, reverses every 4-byte word in place (bytes
// left over at the end of a file are copied as they are) and hands the full
// buffer to a second thread, which write()s it while the next ones are read.
// The two threads hand buffers over through four slots (one being filled,
// two waiting, one being written: as many as plyswap's pump has in flight)
// and wait for each other on a condition variable. A conversion cannot do
// less than this: one read, one pass over the bytes, one write of whole
// blocks at offsets that are multiples of the block. The buffers start on a
// page boundary, as every I/O buffer of plyswap does: the system copies into
// a buffer 16 bytes into a page (where new[] puts it) about half as fast,
// and the floor would be no floor. Blocks of 64 or 128 KiB cost more system
// time, blocks of 512 KiB or 1 MiB (beyond the processor's cache) were much
// slower, and one thread is slower on two cores.
//
// Usage: floor_copy [--one-thread] SOURCE DEST
//        floor_copy [--one-thread] SOURCE... FOLDER
// as cp takes its names. --one-thread writes on the reading thread instead.
#include "engine/memory/page_buffer.h"

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t bufferBytes = std::size_t{256} << 10;
constexpr int slotCount = 4;

struct Slot {
    PageBytes bytes = allocatePageBytes(bufferBytes);
    std::size_t length = 0;
    int descriptor = -1;
    bool lastOfFile = false; // the writer closes the descriptor after it
};

bool writeAll(int descriptor, const std::uint8_t* bytes, std::size_t length) {
    while (length > 0) {
        const ssize_t done = ::write(descriptor, bytes, length);
        if (done <= 0) {
            return false;
        }
        bytes += done;
        length -= static_cast<std::size_t>(done);
    }
    return true;
}

void reverseWords(std::uint8_t* bytes, std::size_t length) {
    const std::size_t words = length / 4;
    for (std::size_t i = 0; i < words; ++i) {
        std::uint32_t word;
        std::memcpy(&word, bytes + 4 * i, 4);
        word = __builtin_bswap32(word);
        std::memcpy(bytes + 4 * i, &word, 4);
    }
}

// The slots in turn: the reader fills one while the writer empties another.
class HandOver {
public:
    explicit HandOver(bool ownThread) {
        if (ownThread) {
            writer_ = std::thread([this] { serve(); });
        }
    }
    ~HandOver() {
        if (writer_.joinable()) {
            {
                const std::lock_guard lock(mutex_);
                quit_ = true;
            }
            changed_.notify_all();
            writer_.join();
        }
    }

    // The slot to fill next; blocks while the writer still has it.
    Slot& empty() {
        Slot& slot = slots_[next_];
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !full_[next_]; });
        return slot;
    }
    // The slot from empty() is full: the writer takes it.
    void filled() {
        if (!writer_.joinable()) {
            drain(slots_[next_]);
            return; // on one thread the same buffer again, still in the cache
        }
        {
            const std::lock_guard lock(mutex_);
            full_[next_] = true;
        }
        changed_.notify_all();
        next_ = (next_ + 1) % slotCount;
    }
    // Waits until every full slot is written; true when every write worked.
    bool allWritten() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] {
            for (const bool full : full_) {
                if (full) {
                    return false;
                }
            }
            return true;
        });
        return !failed_;
    }

private:
    void drain(Slot& slot) {
        if (!writeAll(slot.descriptor, slot.bytes.get(), slot.length)) {
            failed_ = true;
        }
        if (slot.lastOfFile && ::close(slot.descriptor) != 0) {
            failed_ = true;
        }
    }

    void serve() {
        int turn = 0;
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return full_[turn] || quit_; });
                if (!full_[turn]) {
                    return;
                }
            }
            const bool ok =
                writeAll(slots_[turn].descriptor, slots_[turn].bytes.get(), slots_[turn].length) &&
                (!slots_[turn].lastOfFile || ::close(slots_[turn].descriptor) == 0);
            {
                const std::lock_guard lock(mutex_);
                failed_ = failed_ || !ok;
                full_[turn] = false;
            }
            changed_.notify_all();
            turn = (turn + 1) % slotCount;
        }
    }

    Slot slots_[slotCount];
    int next_ = 0; // reader only
    std::mutex mutex_;
    std::condition_variable changed_;
    bool full_[slotCount] = {}; // under mutex_: set by the reader, cleared by the writer
    bool quit_ = false;         // under mutex_: set by the reader
    bool failed_ = false;       // under mutex_ (or the reader alone without a writer)
    std::thread writer_;
};

bool convertFile(HandOver& handOver, const std::string& from, const std::string& to) {
    const int in = ::open(from.c_str(), O_RDONLY);
    if (in < 0) {
        return false;
    }
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) {
        ::close(in);
        return false;
    }
    for (;;) {
        Slot& slot = handOver.empty();
        std::size_t length = 0;
        while (length < bufferBytes) {
            const ssize_t got = ::read(in, slot.bytes.get() + length, bufferBytes - length);
            if (got < 0) {
                ::close(in);
                return false;
            }
            if (got == 0) {
                break;
            }
            length += static_cast<std::size_t>(got);
        }
        reverseWords(slot.bytes.get(), length);
        slot.length = length;
        slot.descriptor = out;
        slot.lastOfFile = length < bufferBytes;
        handOver.filled();
        if (slot.lastOfFile) {
            break;
        }
    }
    ::close(in);
    return true;
}

std::string baseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool isFolder(const std::string& path) {
    struct stat facts {};
    return ::stat(path.c_str(), &facts) == 0 && S_ISDIR(facts.st_mode);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> names(argv + 1, argv + argc);
    bool ownThread = true;
    if (!names.empty() && names.front() == "--one-thread") {
        ownThread = false;
        names.erase(names.begin());
    }
    if (names.size() < 2) {
        std::fprintf(stderr, "usage: floor_copy [--one-thread] SOURCE... DEST\n");
        return 2;
    }
    const std::string dest = names.back();
    names.pop_back();
    const bool intoFolder = names.size() > 1 || isFolder(dest);
    bool ok = true;
    {
        HandOver handOver(ownThread);
        for (const std::string& name : names) {
            ok = convertFile(handOver, name, intoFolder ? dest + "/" + baseName(name) : dest) && ok;
        }
        ok = handOver.allWritten() && ok;
    }
    return ok ? 0 : 1;
}
