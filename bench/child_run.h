// Runs one program as a child process and reports its wall time, its exit
// status and its peak memory as the system accounted it (wait4's rusage of
// that child alone), so that each measured tool is timed and weighed the
// same way.
#pragma once

#include <string>
#include <vector>

struct ChildRun {
    double seconds = 0;
    double peakMiB = 0;
    // The exit status; 128 + N when stopped by signal N, 127 when the
    // program could not be started.
    int status = 0;
};

// arguments[0] is looked up on PATH when it holds no slash.
ChildRun runChild(const std::vector<std::string>& arguments);
