// The progress line of a long conversion: shown on standard error only when
// it is a terminal, only once a file has taken about half a second, redrawn
// in place (percent when the size is known, and MB/s), and erased when the
// file is done so that the lines per file stay as they are.
#pragma once

#include "converter/headless/file_conversion.h"

#include <chrono>
#include <cstdint>
#include <string>

class ProgressLine {
public:
    explicit ProgressLine(bool enabled) : enabled_(enabled) {}

    // size: the input's length, or -1 when it is a stream.
    void start(const std::string& name, std::int64_t size);
    void update(std::int64_t bytesRead);
    // Erases the line if it was drawn.
    void clear();

    // For FileConversion::convert; context is the ProgressLine.
    ProgressHook hook() { return {&ProgressLine::report, this}; }

private:
    using Clock = std::chrono::steady_clock;
    static void report(void* context, std::int64_t bytesRead);

    bool enabled_;
    bool shown_ = false;
    std::string name_;
    std::int64_t size_ = -1;
    Clock::time_point started_;
    Clock::time_point drawn_;
};
