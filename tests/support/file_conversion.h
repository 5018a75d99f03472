// One conversion of an open input file into an open output file by the
// window's own steps, with no window and no one to ask: how the tests hold
// the steps against the streaming engine. Every error ends the file's
// conversion and is reported, never asked about.
#pragma once

#include "engine/ply/ply_layout.h"
#include "window/files/byte_file.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

struct ConversionReport {
    enum class Outcome {
        converted,       // the body was converted to the other byte order
        copiedUnchanged, // ASCII: a byte-for-byte copy
        failed,          // see problem; the output is not to be kept
        stopped,         // requestStop came first; the output is not to be kept
    };
    Outcome outcome = Outcome::failed;
    PlyFormat inputFormat = PlyFormat::unknown;
    PlyFormat outputFormat = PlyFormat::unknown;
    // The header's elements and counts, as far as it was read.
    PlyLayout layout;
    std::int64_t bytesRead = 0;
    std::int64_t bytesWritten = 0;

    // On failure: what is wrong, in words ("the header gives no face
    // count"), and, when a read or a write failed, which side and the
    // runtime error.
    std::string problem;
    bool inputFailed = false;
    bool outputFailed = false;
    std::int32_t errorNumber = 0;
};

class FileConversion {
public:
    FileConversion();
    ~FileConversion();
    FileConversion(const FileConversion&) = delete;
    FileConversion& operator=(const FileConversion&) = delete;

    // Converts input into output, both read and written from their first
    // byte on, as the window does. Runs on the calling thread; the files
    // are closed on return.
    ConversionReport convert(std::unique_ptr<ByteFile> input, std::unique_ptr<ByteFile> output);

    // Safe in a signal handler: the conversion in progress stops at the end
    // of its current step and convert returns with the outcome stopped.
    void requestStop();

    struct Run; // the program state of one conversion

private:
    // Written by requestStop (perhaps from a signal handler), read by
    // convert before it starts and by requestStop itself.
    std::atomic<bool> stopRequested_{false};
    // The conversion in progress, or null; written by convert, read by
    // requestStop.
    std::atomic<Run*> current_{nullptr};
};
