// Drawing the progress line.

#include "batch/report/progress_line.h"

#include <cstdio>

namespace {

// Draws a status line on standard error, limited by elapsed time. ProgressLine holds the name, the
// start and the last drawing; FrontProgress shares one such line among converting threads, keeping
// a start time per file and passing on figures for the followed file only. Its mutex guards both,
// so its methods take the lock first.
constexpr auto firstDrawAfter = std::chrono::milliseconds(500);
constexpr auto redrawEvery = std::chrono::milliseconds(200);
// A line longer than the terminal wraps, and "\r" then no longer returns to
// its start: long names show their end only, cut between characters.
constexpr std::size_t longestShownName = 40;

std::string shownName(const std::string& name) {
    if (name.size() <= longestShownName) {
        return name;
    }
    // A 50-byte name is cut at byte 10; if that falls inside a character, the cut moves forward
    // and fewer than 40 bytes show.
    std::size_t from = name.size() - longestShownName;
    while (from < name.size() && (static_cast<unsigned char>(name[from]) & 0xC0) == 0x80) {
        ++from; // a UTF-8 continuation byte
    }
    return "..." + name.substr(from);
}

} // namespace

void ProgressLine::startedAt(const std::string& name, Clock::time_point began) {
    name_ = shownName(name);
    started_ = began;
}

void ProgressLine::update(std::int64_t bytesRead, std::int64_t size) {
    if (!enabled_) {
        return;
    }
    const auto now = Clock::now();
    // The first wait also keeps seconds, the divisor below, above zero.
    if (now - started_ < firstDrawAfter || (shown_ && now - drawn_ < redrawEvery)) {
        return;
    }
    const double seconds = std::chrono::duration<double>(now - started_).count();
    const double megabytes = static_cast<double>(bytesRead) / 1e6;
    if (size > 0) {
        const double percent = 100.0 * static_cast<double>(bytesRead) / static_cast<double>(size);
        // The closing escape sequence erases what a longer earlier drawing left to the right.
        std::fprintf(stderr, "\r%s: %3.0f%%  %.0f MB/s\x1b[K", name_.c_str(), percent,
                     megabytes / seconds);
    } else {
        std::fprintf(stderr, "\r%s: %.0f MB  %.0f MB/s\x1b[K", name_.c_str(), megabytes,
                     megabytes / seconds);
    }
    std::fflush(stderr);
    shown_ = true;
    drawn_ = now;
}

void ProgressLine::clear() {
    if (shown_) {
        std::fputs("\r\x1b[K", stderr);
        std::fflush(stderr);
        shown_ = false;
    }
}

void FrontProgress::follow(std::size_t file, const std::string& name) {
    const std::lock_guard lock(mutex_);
    front_ = file;
    // A default time_point means begin() has not run for this file, so its clock starts now.
    const auto began = began_[file];
    line_.startedAt(name, began == ProgressLine::Clock::time_point{} ? ProgressLine::Clock::now()
                                                                     : began);
}

void FrontProgress::begin(std::size_t file) {
    const std::lock_guard lock(mutex_);
    began_[file] = ProgressLine::Clock::now();
}

void FrontProgress::clear() {
    const std::lock_guard lock(mutex_);
    line_.clear();
}

void FrontProgress::update(std::size_t file, std::int64_t bytesRead, std::int64_t size) {
    const std::lock_guard lock(mutex_);
    if (file == front_) {
        line_.update(bytesRead, size);
    }
}
