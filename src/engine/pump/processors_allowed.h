// How many processors this process may run on.
#pragma once

#include <sched.h>

#include <cstddef>
#include <thread>

// The processors the scheduler lets this process use (taskset, cgroups),
// not the machine's count: a second thread is worth having only when it
// can run beside the first. Where the question cannot be asked, the
// machine's count stands in; never less than one.
inline std::size_t processorsAllowed() noexcept {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        return static_cast<std::size_t>(CPU_COUNT(&allowed));
    }
    const unsigned machine = std::thread::hardware_concurrency();
    return machine > 0 ? machine : 1;
}
