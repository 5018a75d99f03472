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
    settings.writerThread = options.writerThread;
    // A caller that keeps the processors busy with several files at once
    // wants no further threads.
    settings.processors = options.writerThread ? 0 : 1;
    if (options.progress) {
        settings.progress = [&options](const PumpFigures& figures) {
            options.progress(detail::publicProgress(figures));
        };
    }
    return settings;
}

} // namespace

Report convertFile(const std::filesystem::path& input, const std::filesystem::path& output,
                   const Options& options) {
    PumpFigures figures;
    return detail::withFinalProgress(options, figures, [&] {
        return detail::withPublicErrors({input, output}, [&] {
            const InputFileEnd from(input, options.stop);
            const bool replacingInput = isSameFile(output, from.facts());
            if (replacingInput && !options.replaceInput) {
                throw Error("the output is the input itself");
            }
            // The new file is renamed over this one name: other hard links
            // would keep the old bytes, one file become two.
            if (replacingInput && from.facts().links > 1) {
                throw Error("the input has " + std::to_string(from.facts().links) +
                            " hard links; replacing it would give the new contents to this "
                            "name only (convert into a new file, then copy that over it)");
            }
            OutputFileEnd to(output, options.stop);
            PumpSettings settings = pumpSettings(options);
            settings.totalBytes = from.facts().size;
            settings.inputMayWait = !from.facts().regular;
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
    return detail::withFinalProgress(options, figures, [&] {
        return detail::withPublicErrors({}, [&] {
            PumpSettings settings = pumpSettings(options);
            settings.totalBytes = bytesAhead(inputDescriptor);
            settings.inputMayWait = settings.totalBytes < 0;
            settings.holdBack = streamHoldBack;
            const PumpReport pumped =
                pumpConversion(inputDescriptor, outputDescriptor, settings, figures);
            return detail::publicReport(pumped, figures);
        });
    });
}

} // namespace plyswap
