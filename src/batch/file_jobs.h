// Which input goes into which output, worked out from the command line
// before any file is opened.
#pragma once

#include "batch/batch_options.h"

#include <string>
#include <vector>

struct FileJob {
    std::string input;  // exactly as given; "-" is standard input
    std::string output; // the target; "-" is standard output; the input in place
    bool inPlace = false;
    // Set when the file is not to be tried at all, and why.
    std::string refusal;
};

// One job per input, in the order given. Into a folder (-o DIR, or an
// OUTPUT that is an existing folder) each file keeps its base name; a second
// input with the same base name is refused rather than replacing the first
// one's output.
std::vector<FileJob> planJobs(const BatchOptions& options);
