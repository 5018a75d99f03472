// plyswap_convert_file and plyswap_convert_descriptors: the file pump behind
// the C interface.

#include "library/c_objects.h"

#include "engine/pump/descriptor_calls.h"
#include "engine/pump/file_ends.h"

namespace {

using namespace plyswap::library;

// A stream's reader gets nothing until this much output is ready or the
// conversion has succeeded, so that most failing files send nothing.
constexpr std::size_t streamHoldBack = 1024 * 1024;

PumpSettings pumpSettings(const CallSettings& call) {
    PumpSettings settings;
    settings.target = call.target;
    settings.stop = call.stop;
    settings.writerThread = call.writerThread;
    // A caller converting several files at once keeps the processors busy
    // already: its text conversions stay on their own thread.
    settings.processors = call.writerThread ? 0 : 1;
    settings.progress = pumpProgress(call);
    return settings;
}

std::unique_ptr<plyswap_report> reportOf(const PumpReport& pumped, const PumpFigures& figures) {
    return makeReport(pumped.layout, pumped.outputFormat, figures, pumped.copiedUnchanged,
                      pumped.trailingBytesDropped);
}

} // namespace

extern "C" {

int plyswap_convert_file(const char* input, const char* output, const plyswap_options* options,
                         plyswap_report** report, plyswap_error** error) {
    FileNames names;
    try {
        names = {input != nullptr ? input : "", output != nullptr ? output : ""};
    } catch (...) {
        return failedWith(error, {});
    }
    PumpFigures figures;
    CallSettings call;
    bool started = false;
    const int status = guarded(error, names, [&] {
        if (input == nullptr || output == nullptr) {
            throw UsageFault("no file named");
        }
        call = readOptions(options);
        started = true;
        const InputFileEnd from(input, call.stop);
        const bool replacingInput = isSameFile(output, from.facts());
        if (replacingInput && !call.replaceInput) {
            throw UsageFault("the output is the input itself", PLYSWAP_SIDE_OUTPUT);
        }
        // The new file is renamed over this one name: other hard links
        // would keep the old bytes, one file become two.
        if (replacingInput && from.facts().links > 1) {
            throw UsageFault("the input has " + std::to_string(from.facts().links) +
                                 " hard links; replacing it would give the new contents to this "
                                 "name only (convert into a new file, then copy that over it)",
                             PLYSWAP_SIDE_INPUT);
        }
        OutputFileEnd to(output, call.stop);
        PumpSettings settings = pumpSettings(call);
        settings.totalBytes = from.facts().size;
        settings.inputMayWait = !from.facts().regular;
        settings.holdBack = to.replaces() ? 0 : streamHoldBack;
        settings.copyInKernel = from.facts().regular && to.replaces();
        const PumpReport pumped =
            pumpConversion(from.descriptor(), to.descriptor(), settings, figures);
        to.commit(call.sync || replacingInput);
        handOver(report, reportOf(pumped, figures));
    });
    if (started) {
        finalProgress(call, figures);
    }
    return status;
}

int plyswap_convert_descriptors(int inputDescriptor, int outputDescriptor,
                                const plyswap_options* options, plyswap_report** report,
                                plyswap_error** error) {
    PumpFigures figures;
    CallSettings call;
    bool started = false;
    const int status = guarded(error, {}, [&] {
        call = readOptions(options);
        started = true;
        PumpSettings settings = pumpSettings(call);
        settings.totalBytes = bytesAhead(inputDescriptor);
        settings.inputMayWait = settings.totalBytes < 0;
        settings.holdBack = streamHoldBack;
        const PumpReport pumped =
            pumpConversion(inputDescriptor, outputDescriptor, settings, figures);
        handOver(report, reportOf(pumped, figures));
    });
    if (started) {
        finalProgress(call, figures);
    }
    return status;
}

} // extern "C"
