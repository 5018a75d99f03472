#include "support/file_conversion.h"

#include "engine/stream/element_codec.h"
#include "headless/program_state.h"
#include "window/conversion/conversion_driver.h"
#include "window/conversion/conversion_state.h"
#include "window/conversion/step_runner.h"
#include "window/errors/host_flags.h"
#include "window/errors/runtime_error.h"
#include "window/files/buffered_file_system.h"
#include "window/files/file_channel.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

// With no one to ask, an error ends the conversion: the box is recorded and
// answered No, and the host is at once ready for the stop that follows.
class RecordingDialog final : public ErrorDialog {
public:
    // The flags of the state the dialog answers for, set once that is made.
    HostFlags* flags = nullptr;

    bool askContinue(const std::string&, const std::string&) override {
        flags->stopping.store(true, std::memory_order_release);
        return false;
    }

    // Only a critical error (out of memory) shows a notice, and it ends the
    // process at once: say so where a command's errors go, and end with a
    // failure rather than the window's code 0.
    void showNotice(const std::string& caption, const std::string& text) override {
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
        std::fflush(stderr);
        std::_Exit(1);
    }
};

// The steps that read the input; every other step that can fail writes.
constexpr StepNumber readSteps[] = {114, 221, 259, 271};

bool isReadStep(StepNumber step) {
    for (StepNumber read : readSteps) {
        if (read == step) {
            return true;
        }
    }
    return false;
}

PlyFormat flipped(PlyFormat format) {
    return format == PlyFormat::binaryBigEndian ? PlyFormat::binaryLittleEndian
                                                : PlyFormat::binaryBigEndian;
}

// The two files given to a conversion, which the channels open under the
// names "input" and "output" (each once).
class GivenFiles final : public FileSystem {
public:
    GivenFiles(std::unique_ptr<ByteFile> input, std::unique_ptr<ByteFile> output)
        : input_(std::move(input)), output_(std::move(output)) {}

    OpenResult open(const std::string& name, FileAccess, FileUse) override {
        std::unique_ptr<ByteFile>& file = name == "input" ? input_ : output_;
        if (!file) {
            return {nullptr, FileFault::other};
        }
        return {std::move(file), FileFault::none};
    }

private:
    std::unique_ptr<ByteFile> input_;
    std::unique_ptr<ByteFile> output_;
};

} // namespace

struct FileConversion::Run {
    Run(std::unique_ptr<ByteFile> input, std::unique_ptr<ByteFile> output)
        : given(std::move(input), std::move(output)), buffered(given), program(dialog, buffered) {
        dialog.flags = &program.flags;
        // No one hears the bell of a conversion without a window: a header
        // full of bell bytes costs no waiting here.
        program.console.sleepMs = [](int) {};
    }

    GivenFiles given;
    BufferedFileSystem buffered;
    RecordingDialog dialog;
    ProgramState program;
    ConversionState state;
};

FileConversion::FileConversion() = default;
FileConversion::~FileConversion() = default;

void FileConversion::requestStop() {
    stopRequested_.store(true, std::memory_order_release);
    Run* run = current_.load(std::memory_order_acquire);
    if (run != nullptr) {
        run->program.flags.stopping.store(true, std::memory_order_release);
        run->program.errors.eventFlag.store(true, std::memory_order_release);
    }
}

ConversionReport FileConversion::convert(std::unique_ptr<ByteFile> input,
                                         std::unique_ptr<ByteFile> output) {
    ConversionReport report;
    auto run = std::make_unique<Run>(std::move(input), std::move(output));
    ConversionState& state = run->state;
    current_.store(run.get(), std::memory_order_release);
    if (stopRequested_.load(std::memory_order_acquire)) {
        requestStop();
    }

    openChannel(run->program.channels, "input", step::inputChannel, FileUse::input);
    openChannel(run->program.channels, "output", step::outputChannel, FileUse::output);

    bool stopped = false;
    ChannelConversionEnd end = ChannelConversionEnd::finished;
    try {
        step::check(run->program.context, 96);
        end = convertChannels(run->program.context, state);
        // Nothing may stay unwritten: a failure to hand the last bytes over
        // fails the file like any other write.
        flushAllChannels(run->program.channels);
        step::check(run->program.context, 302);
    } catch (const ProgramThreadStop&) {
        stopped = true;
    }
    const std::int32_t error = run->program.errors.pendingError.load(std::memory_order_relaxed);
    const StepNumber step = run->program.errors.reportedStep;
    // The files are closed whatever happened; what they still held no
    // longer matters once the conversion has failed.
    run->program.errors.pendingError.store(0, std::memory_order_relaxed);
    closeAllChannels(run->program.channels);
    current_.store(nullptr, std::memory_order_release);

    const PlyLayout& layout = state.header.layout();
    report.layout = layout;
    report.inputFormat = layout.format;
    report.outputFormat = state.formatLineKept ? layout.format : flipped(layout.format);
    report.bytesRead = step::channelPosition(state.inputPosition) - 1;
    report.bytesWritten = step::channelPosition(state.outputPosition) - 1;

    if (stopped && error == 0) {
        report.outcome = ConversionReport::Outcome::stopped;
        return report;
    }
    report.outcome = ConversionReport::Outcome::failed;
    if (stopped) {
        report.errorNumber = error;
        report.inputFailed = isReadStep(step);
        report.outputFailed = !report.inputFailed;
        report.problem = std::string(report.inputFailed ? "reading failed: " : "writing failed: ") +
                         errorMessage(error);
        return report;
    }
    switch (end) {
    case ChannelConversionEnd::firstLineRejected:
        report.problem = plyProblem::notPly();
        return report;
    case ChannelConversionEnd::countsMissing:
        report.problem = state.vertexCount == 0 ? "the header gives no vertex count"
                                                : "the header gives no face count";
        return report;
    case ChannelConversionEnd::finished:
        break;
    }
    report.outcome = state.formatLineKept ? ConversionReport::Outcome::copiedUnchanged
                                          : ConversionReport::Outcome::converted;
    return report;
}
