// What the C interface's opaque handles are inside the library, how its
// options are read, and how the engine's failures become its statuses.
// Nothing here is exported: the handles are only ever seen through
// pointers and the functions of plyswap.h.
#pragma once

#include "engine/ply/ply_layout.h"
#include "engine/pump/conversion_pump.h"
#include "engine/stream/stream_converter.h"

#include <plyswap/plyswap.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

struct plyswap_error {
    int code = PLYSWAP_OK;
    int side = PLYSWAP_SIDE_NONE;
    int errorNumber = 0;
    std::string message;
    std::string file;
};

struct plyswap_layout {
    int format = PLYSWAP_FORMAT_BINARY_LITTLE_ENDIAN;
    std::vector<PlyElement> elements;
};

struct plyswap_report {
    int inputFormat = PLYSWAP_FORMAT_BINARY_LITTLE_ENDIAN;
    int outputFormat = PLYSWAP_FORMAT_BINARY_LITTLE_ENDIAN;
    plyswap_layout layout;
    std::uint64_t bytesRead = 0;
    std::uint64_t bytesWritten = 0;
    bool copiedUnchanged = false;
    std::uint64_t trailingBytesDropped = 0;
};

namespace plyswap::library {

// The caller's options, each field read only when the caller's size covers
// it (an older caller's structure is shorter).
struct CallSettings {
    StreamTarget target = StreamTarget::flip;
    bool sync = false;
    bool replaceInput = false;
    bool writerThread = true;
    plyswap_progress_fn progress = nullptr;
    void* progressData = nullptr;
    const std::atomic<bool>* stop = nullptr;
};

// Throws UsageFault for an unknown target.
CallSettings readOptions(const plyswap_options* options);

// The call is wrong in itself.
class UsageFault : public std::runtime_error {
public:
    UsageFault(const std::string& what, int side = PLYSWAP_SIDE_NONE)
        : std::runtime_error(what), side_(side) {}
    int side() const noexcept { return side_; }

private:
    int side_;
};

// A callback of the caller's asked to end the conversion.
class CallbackFailed : public std::runtime_error {
public:
    CallbackFailed() : std::runtime_error("a callback ended the conversion") {}
};

// The caller's buffer is full (plyswap_convert_into).
class NoRoom : public std::runtime_error {
public:
    NoRoom() : std::runtime_error("the output does not fit in the buffer") {}
};

int publicFormat(PlyFormat format);
void fillLayout(plyswap_layout& made, const PlyLayout& layout);
std::unique_ptr<plyswap_report> makeReport(const PlyLayout& layout, PlyFormat outputFormat,
                                           const PumpFigures& figures, bool copiedUnchanged,
                                           std::uint64_t trailingBytesDropped);
plyswap_progress publicProgress(const PumpFigures& figures);
// The pump's progress, told to the caller's callback; a non-zero answer
// throws CallbackFailed.
std::function<void(const PumpFigures&)> pumpProgress(const CallSettings& settings);
// The last progress call of a one-shot conversion; its answer is ignored.
void finalProgress(const CallSettings& settings, const PumpFigures& figures) noexcept;
void checkStop(const CallSettings& settings);

// The files a conversion works on, as the caller named them (empty for a
// descriptor or memory), for the errors' messages and file names.
struct FileNames {
    std::string input;
    std::string output;
};

// Runs work, catching everything: the status it ends with, and, when error
// is not NULL and it failed, the error object.
template <typename Work>
int guarded(plyswap_error** error, const FileNames& names, Work&& work) noexcept;

// The error of the exception being handled.
int failedWith(plyswap_error** error, const FileNames& names) noexcept;

template <typename Work>
int guarded(plyswap_error** error, const FileNames& names, Work&& work) noexcept {
    try {
        work();
        return PLYSWAP_OK;
    } catch (...) {
        return failedWith(error, names);
    }
}

// Gives a new object to the caller's pointer when it wants one.
template <typename Made> void handOver(Made** to, std::unique_ptr<Made> made) {
    if (to != nullptr) {
        *to = made.release();
    }
}

} // namespace plyswap::library
