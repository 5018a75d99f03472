// convertFile and convertStream: the file pump behind the public API.

#include "library/engine_mapping.h"

#include "files/pump/descriptor_calls.h"
#include "files/pump/file_ends.h"

namespace plyswap {

namespace {

// A stream's reader gets nothing until this much output is ready or the
// conversion has succeeded, so that most failing files send nothing.
constexpr std::size_t streamHoldBack = 1024 * 1024;

PumpSettings pumpSettings(const Options& options) {
    PumpSettings settings;
    settings.target = detail::streamTarget(options.target);
    settings.stop = options.stop;
    if (options.progress) {
        settings.progress = [&options](const PumpFigures& figures) {
            options.progress(detail::publicProgress(figures));
        };
    }
    return settings;
}

// Runs a conversion and gives progress its last call with the final
// figures, whether the conversion succeeded or not.
template <typename Work>
Report withFinalProgress(const Options& options, const PumpFigures& figures, Work&& work) {
    Report report;
    try {
        report = work();
    } catch (...) {
        if (options.progress) {
            options.progress(detail::publicProgress(figures));
        }
        throw;
    }
    if (options.progress) {
        options.progress(detail::publicProgress(figures));
    }
    return report;
}

} // namespace

Report convertFile(const std::filesystem::path& input, const std::filesystem::path& output,
                   const Options& options) {
    PumpFigures figures;
    return withFinalProgress(options, figures, [&] {
        return detail::withPublicErrors({input, output}, [&] {
            const InputFileEnd from(input);
            const bool replacingInput = isSameFile(output, from.facts());
            if (replacingInput && !options.replaceInput) {
                throw Error("the output is the input itself");
            }
            OutputFileEnd to(output);
            PumpSettings settings = pumpSettings(options);
            settings.totalBytes = from.facts().size;
            settings.holdBack = to.replaces() ? 0 : streamHoldBack;
            settings.copyInKernel = from.facts().regular && to.replaces();
            const PumpReport pumped =
                pumpConversion(from.descriptor(), to.descriptor(), settings, figures);
            to.commit(options.sync || replacingInput);
            return detail::publicReport(pumped, figures);
        });
    });
}

Report convertStream(int inputDescriptor, int outputDescriptor, const Options& options) {
    PumpFigures figures;
    return withFinalProgress(options, figures, [&] {
        return detail::withPublicErrors({}, [&] {
            PumpSettings settings = pumpSettings(options);
            settings.totalBytes = bytesAhead(inputDescriptor);
            settings.holdBack = streamHoldBack;
            const PumpReport pumped =
                pumpConversion(inputDescriptor, outputDescriptor, settings, figures);
            return detail::publicReport(pumped, figures);
        });
    });
}

} // namespace plyswap
