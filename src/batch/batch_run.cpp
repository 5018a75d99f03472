// The loop over the files of one run.

#include "batch/batch_run.h"

#include "batch/file_jobs.h"
#include "batch/progress_line.h"
#include "batch/report_lines.h"
#include "batch/stop_signals.h"
#include "files/command_line/input_file.h"
#include "files/command_line/output_destination.h"
#include "files/command_line/path_queries.h"

#include <cerrno>
#include <memory>

namespace {

struct RunContext {
    FileConversion& conversion;
    ConversionPolicy policy;
    const BatchOptions& options;
    Reporter& reporter;
    ProgressLine& progress;
};

// How one file ended, for the loop.
enum class FileEnd {
    converted,
    failed,
    // The reader of standard output went away: the run ends quietly, as
    // other filters do.
    readerGone,
};

std::shared_ptr<FileWatch> newWatch() {
    auto watch = std::make_shared<FileWatch>();
    watch->stopRequested = stopSignalFlag();
    return watch;
}

// What became of the output of a file that failed or was stopped, as it is:
// bytes a stream sent cannot be called back; a file was left or never made.
std::string outputFate(const FileJob& job, const FileWatch& output) {
    const std::string name = shownOutputName(job.output);
    if (output.bytesSent > 0) {
        return name + ": " + std::to_string(output.bytesSent) +
               " bytes already sent, output incomplete";
    }
    if (job.output == "-") {
        return "nothing sent to standard output";
    }
    return name + (job.outputExisted ? " left as it was" : " not created");
}

// A reader that closed its end is no fault of the conversion.
bool readerGone(const FileJob& job, const FileWatch& output) {
    return job.output == "-" && output.lastError == EPIPE;
}

// Reports a stop; a closed pipe (SIGPIPE) ends the run without a word.
void reportStop(Reporter& reporter, const FileJob& job, const FileWatch& output) {
    const int signal = caughtStopSignal();
    if (signal != SIGPIPE) {
        reporter.error(shownInputName(job.input), std::string("stopped by ") +
                                                      stopSignalName(signal) + "; " +
                                                      outputFate(job, output));
    }
}

// What failed, told by the file it happened to, in the system's words when
// a system call failed; and what was already sent of a stream's output.
void reportFailure(Reporter& reporter, const FileJob& job, const ConversionReport& report,
                   const FileWatch& input, const FileWatch& output) {
    if ((report.outputFailed && !output.failed()) || (report.inputFailed && !input.failed())) {
        // The engine gave up on what it read, with no system call failing:
        // the input's fault, whichever side it was working on.
        reporter.error(shownInputName(job.input),
                       "not a PLY file this program can convert (stopped after byte " +
                           std::to_string(report.bytesRead) + " of the input)");
    } else if (report.outputFailed) {
        reporter.error(shownOutputName(job.output), "cannot write: " + output.text());
    } else if (report.inputFailed) {
        reporter.error(shownInputName(job.input), "cannot read: " + input.text());
    } else {
        reporter.error(shownInputName(job.input),
                       report.problem.empty() ? std::string("not converted") : report.problem);
    }
    if (output.bytesSent > 0) {
        reporter.note(outputFate(job, output));
    }
}

TargetOrder targetOrder(BatchTarget target) {
    switch (target) {
    case BatchTarget::little:
    case BatchTarget::binary:
        return TargetOrder::little;
    case BatchTarget::big:
        return TargetOrder::big;
    case BatchTarget::flip:
    case BatchTarget::ascii:
        break;
    }
    return TargetOrder::flip;
}

FileEnd convertOne(RunContext& run, const FileJob& job) {
    Reporter& reporter = run.reporter;
    const std::string inputName = shownInputName(job.input);
    if (!job.refusal.empty()) {
        reporter.error(inputName, job.refusal);
        return FileEnd::failed;
    }
    if (run.options.target == BatchTarget::ascii) {
        reporter.error(inputName, "cannot convert to ascii: this build converts between the "
                                  "binary byte orders only");
        return FileEnd::failed;
    }

    auto inputWatch = newWatch();
    InputOpening input =
        job.input == "-" ? openStandardInput(inputWatch) : openInputFile(job.input, inputWatch);
    auto outputWatch = newWatch();
    if (!input.file) {
        if (caughtStopSignal() != 0) {
            reportStop(reporter, job, *outputWatch);
        } else {
            reporter.error(inputName, systemErrorText(input.error));
        }
        return FileEnd::failed;
    }
    // The input is open before anything is created: a missing input leaves
    // nothing behind.
    DestinationOpening output =
        job.output == "-"
            ? openStandardOutputDestination(outputWatch)
            : openOutputDestination(job.output, outputWatch, run.options.sync || job.inPlace);
    if (!output.destination) {
        if (caughtStopSignal() != 0) {
            reportStop(reporter, job, *outputWatch);
        } else {
            reporter.error(shownOutputName(job.output),
                           "cannot write: " + systemErrorText(output.error));
        }
        return FileEnd::failed;
    }

    run.progress.start(inputName, input.size);
    const ConversionReport report = run.conversion.convert(
        std::move(input.file), output.destination->takeFile(), run.policy, run.progress.hook());
    run.progress.clear();

    if (caughtStopSignal() != 0 || report.outcome == ConversionReport::Outcome::stopped) {
        output.destination->discard();
        reportStop(reporter, job, *outputWatch);
        return FileEnd::failed;
    }
    if (report.outcome == ConversionReport::Outcome::failed) {
        output.destination->discard();
        if (readerGone(job, *outputWatch)) {
            return FileEnd::readerGone;
        }
        reportFailure(reporter, job, report, *inputWatch, *outputWatch);
        return FileEnd::failed;
    }
    // A file already as asked is not replaced by a copy of itself.
    if (job.inPlace && report.outcome == ConversionReport::Outcome::copiedUnchanged) {
        output.destination->discard();
    } else if (!output.destination->commit()) {
        if (readerGone(job, *outputWatch)) {
            return FileEnd::readerGone;
        }
        reporter.error(shownOutputName(job.output), "cannot write: " + outputWatch->text());
        if (outputWatch->bytesSent > 0) {
            reporter.note(outputFate(job, *outputWatch));
        }
        return FileEnd::failed;
    }
    reporter.line(fileLine(job.input, job.inPlace ? std::string() : job.output, report));
    return FileEnd::converted;
}

} // namespace

int runBatch(const BatchOptions& options) {
    std::vector<FileJob> jobs = planJobs(options);
    bool outputIsStream = false;
    const bool binaryOutput = options.target != BatchTarget::ascii;
    for (auto& job : jobs) {
        outputIsStream = outputIsStream || job.output == "-";
        // Binary bytes on a terminal are taken for its commands.
        if (job.output == "-" && job.refusal.empty() && binaryOutput &&
            standardOutputIsTerminal()) {
            job.refusal = "standard output is a terminal; binary output is not written there";
        }
    }
    // While standard output carries a conversion, the lines go to standard
    // error instead.
    Reporter reporter(options.quiet, outputIsStream);
    ProgressLine progress(!options.quiet && standardErrorIsTerminal());
    FileConversion conversion;
    installStopSignals(conversion);

    // Unlike the window, a command line converts point clouds too, and
    // fails a file it cannot read rather than write its best guess; nobody
    // reads the lines the window shows for faces that are not triangles.
    ConversionPolicy policy;
    policy.target = targetOrder(options.target);
    policy.convertWithoutFaces = true;
    policy.strict = true;
    policy.nameFacesNotTriangles = false;
    RunContext run{conversion, policy, options, reporter, progress};
    bool anyFailed = false;
    for (const auto& job : jobs) {
        if (caughtStopSignal() != 0) {
            break;
        }
        const FileEnd end = convertOne(run, job);
        if (end == FileEnd::readerGone) {
            return 1;
        }
        anyFailed = anyFailed || end == FileEnd::failed;
    }
    if (caughtStopSignal() != 0) {
        return endBySignal(caughtStopSignal());
    }
    if (reporter.outputError() != 0) {
        reporter.note("standard output: " + systemErrorText(reporter.outputError()));
        return 1;
    }
    return anyFailed ? 1 : 0;
}
