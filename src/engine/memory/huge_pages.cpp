#include "engine/memory/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace {

constexpr std::uintptr_t hugePage = 2 * 1024 * 1024;

// Below this the pages a huge page would save cost less than the call.
constexpr std::size_t smallestAdvised = 4 * hugePage;

} // namespace

void preferHugePages(void* data, std::size_t size) noexcept {
    if (size < smallestAdvised) {
        return;
    }
    // madvise takes whole pages; only the huge pages wholly inside count.
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const auto begin = (start + hugePage - 1) & ~(hugePage - 1);
    const auto end = (start + size) & ~(hugePage - 1);
    if (begin < end) {
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
}
