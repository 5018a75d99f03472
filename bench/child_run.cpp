// fork, exec and wait4 for one measured child.
#include "child_run.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

// Forks, execs the program and waits for that one child, timing from just before the fork until it
// has been reaped.
ChildRun runChild(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    ChildRun run;
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child < 0) {
        run.status = 127;
        return run;
    }
    if (child == 0) {
        execvp(argv[0], argv.data());
        // Reached only when exec fails; _exit skips the exit handlers and stdio buffers inherited
        // from the parent.
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // A signal can interrupt the wait, which then starts again.
    while (wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            run.status = 127;
            return run;
        }
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024; // ru_maxrss is in KiB
    // A child killed by signal 9 reports 137.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}
