#include "files/mapped_bytes.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <mutex>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The windows mapped now, for the SIGBUS handler to recognise. A window
// holds a slot from before its first access until after it is unmapped.
struct Slot {
    // Written by the thread that maps and unmaps the window (length first,
    // then start); read by the SIGBUS handler on whichever thread faults.
    std::atomic<std::uintptr_t> start{0};
    std::atomic<std::size_t> length{0};
    // Written by the handler; read by the window's owner.
    std::atomic<bool> damaged{false};
    // Taken and given back by the mapping thread.
    std::atomic<bool> taken{false};
};

// A few read-aheads at a time is all the program has open.
constexpr int slotCount = 32;
Slot slots[slotCount];

// Both written once, by the thread that installs the handler, before it is
// installed; read by the handler.
std::uintptr_t pageBytes = 4096;
struct sigaction previousBusAction {};

void onBusError(int signal, siginfo_t* info, void* context) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (Slot& slot : slots) {
        const std::uintptr_t start = slot.start.load(std::memory_order_acquire);
        if (start == 0 || address < start ||
            address - start >= slot.length.load(std::memory_order_relaxed)) {
            continue;
        }
        void* page = reinterpret_cast<void*>(address & ~(pageBytes - 1));
        if (::mmap(page, pageBytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) !=
            MAP_FAILED) {
            slot.damaged.store(true, std::memory_order_release);
            return; // the access is made again and reads zeros
        }
        break;
    }
    // Not a window of ours: whatever was there before this handler takes
    // the signal, as the access is made again.
    if ((previousBusAction.sa_flags & SA_SIGINFO) != 0 &&
        previousBusAction.sa_sigaction != nullptr) {
        previousBusAction.sa_sigaction(signal, info, context);
        return;
    }
    ::sigaction(SIGBUS, &previousBusAction, nullptr);
}

void installHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        pageBytes = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        struct sigaction action {};
        action.sa_sigaction = onBusError;
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, &previousBusAction);
    });
}

int takeSlot() {
    for (int i = 0; i < slotCount; ++i) {
        bool expected = false;
        if (slots[i].taken.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
            return i;
        }
    }
    return -1;
}

} // namespace

MappedBytes::~MappedBytes() {
    Slot& slot = slots[slot_];
    slot.start.store(0, std::memory_order_release);
    ::munmap(mapping_, mappedLength_);
    slot.damaged.store(false, std::memory_order_relaxed);
    slot.taken.store(false, std::memory_order_release);
}

bool MappedBytes::damaged() const {
    return slots[slot_].damaged.load(std::memory_order_acquire);
}

std::unique_ptr<MappedBytes> mapFileBytes(int descriptor, std::int64_t offset,
                                          std::int64_t length) {
    struct stat status {};
    if (offset < 0 || length <= 0 || ::fstat(descriptor, &status) != 0 ||
        !S_ISREG(status.st_mode) || offset >= status.st_size) {
        return nullptr;
    }
    installHandler();
    const int slot = takeSlot();
    if (slot < 0) {
        return nullptr;
    }
    const auto page = static_cast<std::int64_t>(pageBytes);
    const std::int64_t start = offset / page * page;
    const std::int64_t bytes = std::min<std::int64_t>(length, status.st_size - offset);
    const auto mappedLength = static_cast<std::size_t>(offset - start + bytes);
    // The pages are brought in at once: one call instead of a fault a page.
    // Read only: a writable private mapping would be copied page by page.
    void* mapping =
        ::mmap(nullptr, mappedLength, PROT_READ, MAP_PRIVATE | MAP_POPULATE, descriptor, start);
    if (mapping == MAP_FAILED) {
        slots[slot].taken.store(false, std::memory_order_release);
        return nullptr;
    }
    slots[slot].length.store(mappedLength, std::memory_order_relaxed);
    slots[slot].start.store(reinterpret_cast<std::uintptr_t>(mapping), std::memory_order_release);

    std::unique_ptr<MappedBytes> window(new MappedBytes());
    window->mapping_ = mapping;
    window->mappedLength_ = mappedLength;
    window->bytes_ = static_cast<const std::uint8_t*>(mapping) + (offset - start);
    window->length_ = bytes;
    window->slot_ = slot;
    return window;
}
