// The public API's types to and from the engine's: targets, formats,
// layouts, and the engine's failures as the API's exceptions.
#pragma once

#include "converter/ply/ply_layout.h"
#include "converter/stream/stream_converter.h"
#include "files/pump/conversion_pump.h"

#include <plyswap/plyswap.h>

#include <filesystem>

namespace plyswap::detail {

StreamTarget streamTarget(Target target);
Format publicFormat(PlyFormat format);
std::vector<Element> publicElements(const std::vector<PlyElement>& elements);
Layout publicLayout(const PlyLayout& layout);
Progress publicProgress(const PumpFigures& figures);
Report publicReport(const PumpReport& pumped, const PumpFigures& figures);

// The files a conversion works on, as the caller named them (empty for a
// descriptor), for the messages of FileError.
struct FileNames {
    std::filesystem::path input;
    std::filesystem::path output;
};

// Runs work, giving the engine's failures as the API's exceptions:
// PlyContentError as Error, PumpFault as FileError, PumpStopped as Stopped.
// Anything else (std::bad_alloc) passes through as it is.
template <typename Work>
auto withPublicErrors(const FileNames& names, Work&& work) -> decltype(work());

[[noreturn]] void rethrowPublic(const FileNames& names);

// Runs a conversion and gives progress its last call with the final
// figures, whether the conversion succeeded or not.
template <typename Work>
auto withFinalProgress(const Options& options, const PumpFigures& figures, Work&& work)
    -> decltype(work()) {
    try {
        auto result = work();
        if (options.progress) {
            options.progress(publicProgress(figures));
        }
        return result;
    } catch (...) {
        if (options.progress) {
            options.progress(publicProgress(figures));
        }
        throw;
    }
}

template <typename Work>
auto withPublicErrors(const FileNames& names, Work&& work) -> decltype(work()) {
    try {
        return work();
    } catch (...) {
        rethrowPublic(names);
    }
}

} // namespace plyswap::detail
