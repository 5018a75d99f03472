// The progress line of a long conversion: shown on standard error only when
// it is a terminal, only once a file has taken about half a second, redrawn
// in place (percent when the size is known, and MB/s), and erased when the
// file is done so that the lines per file stay as they are.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

class ProgressLine {
public:
    explicit ProgressLine(bool enabled) : enabled_(enabled) {}

    // The line may be drawn at all.
    bool enabled() const { return enabled_; }

    // name: as shown (safe for a terminal).
    void start(const std::string& name);
    // size: the input's length, or -1 when it is a stream.
    void update(std::int64_t bytesRead, std::int64_t size);
    // Erases the line if it was drawn.
    void clear();

private:
    using Clock = std::chrono::steady_clock;

    bool enabled_;
    bool shown_ = false;
    std::string name_;
    Clock::time_point started_;
    Clock::time_point drawn_;
};
