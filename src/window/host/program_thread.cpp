#include "window/host/program_thread.h"

#include "window/conversion/conversion_driver.h"
#include "window/errors/allocation_site.h"

#include <csignal>

#if defined(__i386__) || defined(__x86_64__)
#include <fpu_control.h>
#endif

namespace {

// The error state the arithmetic-fault handler reports to. A signal handler
// takes no context, and there is one program thread per process.
ErrorState* faultErrors = nullptr;

void onArithmeticFault(int) {
    endWithCriticalError(*faultErrors, errorNumber::divisionByZero);
}

void installArithmeticFaultHandler(ErrorState& errors) {
    faultErrors = &errors;
    struct sigaction action {};
    action.sa_handler = &onArithmeticFault;
    sigemptyset(&action.sa_mask);
    sigaction(SIGFPE, &action, nullptr);
}

// Parsed numbers are extended precision: the x87 unit must round to its full
// 64-bit significand, whatever the system set it to.
void useExtendedPrecision() {
#if defined(__i386__) || defined(__x86_64__)
    fpu_control_t control = 0;
    _FPU_GETCW(control);
    control = static_cast<fpu_control_t>((control & ~_FPU_EXTENDED) | _FPU_EXTENDED);
    _FPU_SETCW(control);
#endif
}

} // namespace

void runProgramThread(HostState& host) {
    useExtendedPrecision();
    installArithmeticFaultHandler(host.errors);
    // An allocation that cannot be met anywhere shows its critical box.
    installOutOfMemoryHandler(host.errors);
    try {
        runConversion(host.context);
    } catch (const ProgramThreadStop&) {
        // The host has begun ending the process; it closes the channels.
    }
}
