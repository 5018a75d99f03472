// The two files of a file-to-file conversion. The input is opened read-only
// as named. The output is never written in place when it is a regular file
// (or missing): a new unnamed file in its folder (O_TMPFILE) is written and
// given its name once whole (linked under a temporary name and renamed over
// an existing target), so that a failure, a kill or a power cut leaves the
// target as it was and nothing beside it; where the file system has no
// unnamed files, a temporary file ".NAME.plyswap-XXXXXX" takes its place.
// A symbolic link keeps its place and the file at the end of its chain is
// replaced (a dangling link creates the file it names). A target that is no
// regular file (a device, a pipe) is written as a stream.
// A named pipe waits for its other end when opened; given a stop flag, that
// wait ends when the flag is set (PumpStopped), whatever the process does
// with signals. Each object belongs to the thread that made it.
#pragma once

#include "engine/pump/descriptor_calls.h"

#include <atomic>
#include <filesystem>
#include <string>

class InputFileEnd {
public:
    // Throws PumpFault of the input (ENOENT, EISDIR for a folder, ...).
    explicit InputFileEnd(const std::filesystem::path& path,
                          const std::atomic<bool>* stop = nullptr);
    ~InputFileEnd();
    InputFileEnd(const InputFileEnd&) = delete;
    InputFileEnd& operator=(const InputFileEnd&) = delete;

    int descriptor() const { return descriptor_; }
    const DescriptorFacts& facts() const { return facts_; }

private:
    int descriptor_;
    DescriptorFacts facts_;
};

// The output named as given is the file the input reads (same device and
// inode, links followed); false when it does not exist.
bool isSameFile(const std::filesystem::path& output, const DescriptorFacts& input);

class OutputFileEnd {
public:
    // Throws PumpFault of the output (EISDIR for a folder, ENOENT for a
    // missing folder, ELOOP, ...).
    explicit OutputFileEnd(const std::filesystem::path& path,
                           const std::atomic<bool>* stop = nullptr);
    // Uncommitted: the temporary file is removed, the target left alone.
    ~OutputFileEnd();
    OutputFileEnd(const OutputFileEnd&) = delete;
    OutputFileEnd& operator=(const OutputFileEnd&) = delete;

    int descriptor() const { return descriptor_; }
    // Written through an unnamed or temporary file that replaces the target
    // (a regular file, at its start); otherwise a stream.
    bool replaces() const { return unnamed_ || !temporary_.empty(); }

    // Makes what was written the target's contents: with sync, the file is
    // flushed to the disk before the rename and its folder after. A failed
    // close is a failed write. Throws PumpFault of the output.
    void commit(bool sync);

private:
    int descriptor_ = -1;
    std::string target_;    // the file replaced or written, links followed
    std::string temporary_; // empty for a stream, and for an unnamed file until linked
    bool unnamed_ = false;  // written to an unnamed file (O_TMPFILE), linked at commit
    bool committed_ = false;
};
