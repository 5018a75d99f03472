// The progress line of a long conversion: shown on standard error only when
// it is a terminal, only once a file has taken about half a second, redrawn
// in place (percent when the size is known, and MB/s), and erased when the
// file is done so that the lines per file stay as they are.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// What a file's conversion tells of its progress.
class ProgressShown {
public:
    // name: as shown (safe for a terminal).
    virtual void start(const std::string& name) = 0;
    // size: the input's length, or -1 when it is a stream.
    virtual void update(std::int64_t bytesRead, std::int64_t size) = 0;
    // Erases the line if it was drawn.
    virtual void clear() = 0;

protected:
    ~ProgressShown() = default;
};

class ProgressLine final : public ProgressShown {
public:
    explicit ProgressLine(bool enabled) : enabled_(enabled) {}

    using Clock = std::chrono::steady_clock;

    void start(const std::string& name) override { startedAt(name, Clock::now()); }
    // A file whose conversion began before the line follows it.
    void startedAt(const std::string& name, Clock::time_point began);
    void update(std::int64_t bytesRead, std::int64_t size) override;
    void clear() override;

private:
    bool enabled_;
    bool shown_ = false;
    std::string name_;
    Clock::time_point started_;
    Clock::time_point drawn_;
};

// The progress line of files converted side by side: it follows the
// earliest file not yet told of, the one the user is waiting for; the
// figures of the files after it are let go.
class FrontProgress {
public:
    FrontProgress(ProgressLine& line, std::size_t files) : line_(line), began_(files) {}

    // From the thread that tells of the files: the line follows this file
    // from now on (name as shown).
    void follow(std::size_t file, const std::string& name);
    // From the thread that tells of the files, before it does.
    void clear();
    // From the thread that converts the file, as it begins and as it goes.
    void begin(std::size_t file);
    void update(std::size_t file, std::int64_t bytesRead, std::int64_t size);

private:
    std::mutex mutex_;
    // Drawn and erased by every thread, under mutex_.
    ProgressLine& line_;
    // The file followed: written by the telling thread, read by the
    // converting threads, under mutex_.
    std::size_t front_ = 0;
    // When each file's conversion began, so that its speed is told from
    // then: written by its converting thread, read by the telling thread,
    // under mutex_.
    std::vector<ProgressLine::Clock::time_point> began_;
};

// One file's side of a FrontProgress, for its conversion: the line is
// started and erased by the thread that tells of the files.
class FileProgress final : public ProgressShown {
public:
    FileProgress(FrontProgress& front, std::size_t file) : front_(front), file_(file) {}

    void start(const std::string&) override { front_.begin(file_); }
    void update(std::int64_t bytesRead, std::int64_t size) override {
        front_.update(file_, bytesRead, size);
    }
    void clear() override {}

private:
    FrontProgress& front_;
    std::size_t file_;
};
