// The loop over the files of one run.

#include "batch/batch_run.h"

#include "batch/file_jobs.h"
#include "batch/progress_line.h"
#include "batch/report_lines.h"
#include "batch/stop_signals.h"
#include "files/command_line/input_file.h"
#include "files/command_line/output_destination.h"
#include "files/command_line/path_queries.h"

#include <memory>

namespace {

struct RunContext {
    FileConversion& conversion;
    ConversionPolicy policy;
    Reporter& reporter;
    ProgressLine& progress;
};

std::shared_ptr<FileWatch> newWatch() {
    auto watch = std::make_shared<FileWatch>();
    watch->stopRequested = stopSignalFlag();
    return watch;
}

std::string stoppedText(const FileJob& job) {
    return std::string("stopped by ") + stopSignalName(caughtStopSignal()) + "; " +
           shownOutputName(job.output) + " left as it was";
}

// What failed, told by the file it happened to, in the system's words when
// a system call failed.
void reportFailure(Reporter& reporter, const FileJob& job, const ConversionReport& report,
                   const FileWatch& input, const FileWatch& output) {
    if (report.outputFailed) {
        reporter.error(shownOutputName(job.output),
                       "cannot write: " + (output.failed() ? output.text() : report.problem));
    } else if (report.inputFailed) {
        reporter.error(shownInputName(job.input),
                       "cannot read: " + (input.failed() ? input.text() : report.problem));
    } else {
        reporter.error(shownInputName(job.input),
                       report.problem.empty() ? std::string("not converted") : report.problem);
    }
}

bool convertFile(RunContext& run, const FileJob& job) {
    Reporter& reporter = run.reporter;
    const std::string inputName = shownInputName(job.input);
    if (!job.refusal.empty()) {
        reporter.error(inputName, job.refusal);
        return false;
    }

    auto inputWatch = newWatch();
    InputOpening input =
        job.input == "-" ? openStandardInput(inputWatch) : openInputFile(job.input, inputWatch);
    if (!input.file) {
        reporter.error(inputName,
                       caughtStopSignal() != 0 ? stoppedText(job) : systemErrorText(input.error));
        return false;
    }
    // The input is open before anything is created: a missing input leaves
    // nothing behind.
    auto outputWatch = newWatch();
    DestinationOpening output = job.output == "-" ? openStandardOutputDestination(outputWatch)
                                                  : openOutputDestination(job.output, outputWatch);
    if (!output.destination) {
        reporter.error(shownOutputName(job.output),
                       caughtStopSignal() != 0 ? stoppedText(job)
                                               : "cannot write: " + systemErrorText(output.error));
        return false;
    }

    run.progress.start(inputName, input.size);
    const ConversionReport report = run.conversion.convert(
        std::move(input.file), output.destination->takeFile(), run.policy, run.progress.hook());
    run.progress.clear();

    if (caughtStopSignal() != 0 || report.outcome == ConversionReport::Outcome::stopped) {
        output.destination->discard();
        reporter.error(inputName, stoppedText(job));
        return false;
    }
    if (report.outcome == ConversionReport::Outcome::failed) {
        output.destination->discard();
        reportFailure(reporter, job, report, *inputWatch, *outputWatch);
        return false;
    }
    // A file already as asked is not replaced by a copy of itself.
    if (job.inPlace && report.outcome == ConversionReport::Outcome::copiedUnchanged) {
        output.destination->discard();
    } else if (!output.destination->commit()) {
        reporter.error(shownOutputName(job.output), "cannot write: " + outputWatch->text());
        return false;
    }
    reporter.line(fileLine(job.input, job.inPlace ? std::string() : job.output, report));
    return true;
}

} // namespace

int runBatch(const BatchOptions& options) {
    const std::vector<FileJob> jobs = planJobs(options);
    bool outputIsStream = false;
    for (const auto& job : jobs) {
        outputIsStream = outputIsStream || job.output == "-";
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
    policy.target = options.target;
    policy.convertWithoutFaces = true;
    policy.strict = true;
    policy.nameFacesNotTriangles = false;
    RunContext run{conversion, policy, reporter, progress};
    bool anyFailed = false;
    for (const auto& job : jobs) {
        if (caughtStopSignal() != 0) {
            break;
        }
        anyFailed = !convertFile(run, job) || anyFailed;
    }
    if (caughtStopSignal() != 0) {
        return 128 + caughtStopSignal();
    }
    if (reporter.outputError() != 0) {
        reporter.note("standard output: " + systemErrorText(reporter.outputError()));
        return 1;
    }
    return anyFailed ? 1 : 0;
}
