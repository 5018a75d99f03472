// Helpers for conversions that are made to fail on the real file system: the
// three ways of reaching files (direct, buffered, and buffered with a buffer
// so small that it is handed over at many steps), a child process to hold a
// resource limit or a lowered privilege, and the record of a run that the
// child sends back to the test.
#pragma once

#include "support/headless_run.h"

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

enum class Channels {
    direct,      // one system call per transfer
    buffered,    // the program's own buffered file system
    smallBuffer, // the same buffering, handed over every few bytes
};

// The file system for a way of reaching files; one instance of each per
// process, like the program's own.
FileSystem& fileSystemOf(Channels channels);
// For test names: "direct", "buffered", "smallBuffer".
std::string channelsName(Channels channels);

// The step a box names ("Line:116\n..." gives 116).
StepNumber stepOf(const ScriptedDialog::Shown& box);

// What a whole conversion showed: whether it reached the end prompt, every
// box, and the 25 screen rows as they stood at the end.
struct RunRecord {
    bool reachedEnd = false;
    std::vector<ScriptedDialog::Shown> boxes;
    std::vector<std::string> rows;
};

// A conversion of the two names, every box answered Yes, to its end or
// until the time-out; the run is finished before the record is taken.
RunRecord convertRecorded(FileSystem& fileSystem, std::string_view inputName,
                          std::string_view outputName,
                          std::chrono::milliseconds timeout = HeadlessRun::defaultTimeout);

// A record as bytes and back, to cross from a child process to the test.
std::string encodeRecord(const RunRecord& record);
RunRecord decodeRecord(std::string_view bytes);

struct ChildOutcome {
    int exitCode = -1;  // -1 when the child did not exit normally
    std::string report; // what the body returned
};

// Runs the body in a forked child, so that limits and identities it sets
// end with it; the child sends back the body's result and exits with 0.
// The calling process must have no other threads running.
ChildOutcome runInChild(const std::function<std::string()>& body);
