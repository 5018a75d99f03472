// Which input goes into which output, worked out from the command line
// before any file is opened.
#pragma once

#include "batch/options/batch_options.h"
#include "paths/path_queries.h"

#include <string>
#include <vector>

struct FileJob {
    std::string input;  // exactly as given; "-" is standard input
    std::string output; // the target; "-" is standard output; the input in place
    bool inPlace = false;
    // The output named an existing file before the run began: a failure
    // leaves it as it was rather than not creating it.
    bool outputExisted = false;
    // The output is standard output, a pipe or a device: what was sent
    // before a failure cannot be called back.
    bool outputIsStream = false;
    // Set when the file is not to be tried at all, and why (names in it
    // already shown safely).
    std::string refusal;
    // What the names led to when the run was planned, so that the jobs can
    // be compared without asking the system again.
    PathFacts inputFacts;
    PathFacts outputFacts; // the input's for a file in place
};

// A command line that names folders or streams that cannot work together,
// found before any file is touched (a usage error); empty when it can run.
std::string runProblem(const BatchOptions& options);

// One job per input, in the order given. Into a folder (-o DIR, or an
// OUTPUT that is an existing folder) each file keeps its base name; a second
// input with the same base name is refused rather than replacing the first
// one's output. Files are told apart by device and inode, whatever names
// them: an output that is its own input is refused unless in place, and a
// file named again is converted only the first time. An output that is the
// program's own standard output is written as "-".
std::vector<FileJob> planJobs(const BatchOptions& options);

// The jobs may be converted at the same time, each on a thread of its own,
// and end exactly as they would one after the other: every input is a
// regular file (a pipe's silent wait could not be cut short by a stop on
// another thread), no output is a stream, and no file one job writes is
// read or written by another.
bool convertibleSideBySide(const std::vector<FileJob>& jobs);
