// Which critical number an allocation that cannot be met reports. The stores
// the program keeps have numbers of their own (the table below); any other
// allocation reports "Critical Error #1". A site is marked for the duration
// of a scope on the thread that allocates.
#pragma once

#include <cstdint>

struct ErrorState;

namespace allocationSite {
// The stores and their numbers; the box caption is "Critical Error #" and
// the number minus 500.
inline constexpr std::int32_t anywhere = 257;       // no particular store
inline constexpr std::int32_t screenImages = 502;   // the window's frame slots
inline constexpr std::int32_t textStorage = 504;    // a header line being assembled
inline constexpr std::int32_t channelTable = 507;   // the table of open channels
inline constexpr std::int32_t channelBuffers = 508; // read-ahead and write-behind buffers
inline constexpr std::int32_t screenSnapshot = 516; // the screen copy a reply is rebuilt from
inline constexpr std::int32_t screenScratch = 517;  // the screen copy a reply is rebuilt on
} // namespace allocationSite

// Marks the allocations of this thread within the scope as the given store's.
class AllocationSite {
public:
    explicit AllocationSite(std::int32_t number);
    ~AllocationSite();
    AllocationSite(const AllocationSite&) = delete;
    AllocationSite& operator=(const AllocationSite&) = delete;

private:
    std::int32_t previous_;
};

// From now on an allocation that cannot be met anywhere in the process shows
// the critical box of its store and ends the process. A reserve is set aside
// so that the box itself can still be shown.
void installOutOfMemoryHandler(ErrorState& errors);
