#include "window/errors/allocation_site.h"

#include "window/errors/runtime_error.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

thread_local std::int32_t siteNumber = allocationSite::anywhere;

// Written once at start-up, before any other thread allocates; read by the
// handler on whichever thread runs out of memory.
std::atomic<ErrorState*> handlerState{nullptr};

// Given back when memory runs out, so that the box and the final flush have
// room to work.
constexpr std::size_t reserveBytes = 8u << 20;
std::atomic<void*> reserve{nullptr};

void outOfMemory() {
    std::free(reserve.exchange(nullptr));
    ErrorState* errors = handlerState.load(std::memory_order_acquire);
    if (errors == nullptr) {
        std::_Exit(0);
    }
    endWithCriticalError(*errors, siteNumber);
}

} // namespace

AllocationSite::AllocationSite(std::int32_t number) : previous_(siteNumber) {
    siteNumber = number;
}

AllocationSite::~AllocationSite() {
    siteNumber = previous_;
}

void installOutOfMemoryHandler(ErrorState& errors) {
    handlerState.store(&errors, std::memory_order_release);
    if (reserve.load() == nullptr) {
        reserve.store(std::malloc(reserveBytes));
    }
    std::set_new_handler(outOfMemory);
}
