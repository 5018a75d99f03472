// The loop over the files of one run, each converted by the library.

#include "batch/run/batch_run.h"

#include "batch/report/progress_line.h"
#include "batch/report/report_lines.h"
#include "batch/run/file_jobs.h"
#include "batch/run/side_by_side.h"
#include "batch/run/stop_signals.h"
#include "paths/opened_input.h"
#include "paths/path_queries.h"

#include <plyswap/plyswap.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <new>
#include <unistd.h>
#include <vector>

namespace {

// How one file ended, for the loop.
enum class FileEnd {
    converted,
    failed,
    // The reader of standard output went away: the run ends quietly, as
    // other filters do.
    readerGone,
};

struct TargetOf {
    BatchTarget batch;
    plyswap::Target library;
};

constexpr TargetOf targets[] = {
    {BatchTarget::flip, plyswap::Target::flip},     {BatchTarget::little, plyswap::Target::little},
    {BatchTarget::big, plyswap::Target::big},       {BatchTarget::ascii, plyswap::Target::ascii},
    {BatchTarget::binary, plyswap::Target::binary},
};

// "1 byte", "2 bytes".
std::string bytesText(std::uint64_t count) {
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

plyswap::Target libraryTarget(BatchTarget target) {
    for (const auto& entry : targets) {
        if (entry.batch == target) {
            return entry.library;
        }
    }
    return plyswap::Target::flip;
}

// Converts files one call at a time; what it has to say about each goes to
// its reporter.
class Run {
public:
    // sideBySide: other files are converted at the same time on threads of
    // their own.
    Run(const BatchOptions& options, Say& reporter, ProgressShown& progress, bool sideBySide)
        : options_(options), reporter_(reporter), progress_(progress), sideBySide_(sideBySide) {}

    FileEnd convert(const FileJob& job) {
        if (!job.refusal.empty()) {
            reporter_.error(shownInputName(job.input), job.refusal);
            return FileEnd::failed;
        }
        sent_ = {};
        plyswap::Options options;
        options.target = libraryTarget(options_.target);
        options.sync = options_.sync;
        options.replaceInput = job.inPlace;
        options.stop = stopRequested();
        // A stream is written by this thread, whose waits a stop signal cuts
        // short; a writer thread could be left waiting on a silent reader.
        options.writerThread = !sideBySide_ && !job.outputIsStream;
        options.progress = [this](const plyswap::Progress& figures) {
            sent_ = figures;
            progress_.update(static_cast<std::int64_t>(figures.bytesRead), figures.totalBytes);
        };
        progress_.start(shownInputName(job.input));
        FileEnd end = FileEnd::failed;
        try {
            if (job.inPlace && alreadyAsAsked(job)) {
                return FileEnd::converted;
            }
            const plyswap::Report report = convertFiles(job, options);
            progress_.clear();
            done(job, report);
            end = FileEnd::converted;
        } catch (const plyswap::Stopped&) {
            progress_.clear();
            stopped(job);
        } catch (const plyswap::FileError& error) {
            progress_.clear();
            end = fileFailed(job, error);
        } catch (const plyswap::Error& error) {
            progress_.clear();
            failed(job, error.what());
        } catch (const std::bad_alloc&) {
            progress_.clear();
            failed(job, "out of memory");
        }
        return end;
    }

private:
    // Names go to the library exactly as given. "-" to "-" is one stream;
    // standard input into a file is opened again as /dev/stdin, so that the
    // output still goes through a temporary file and a rename; a file into
    // standard output streams from its own descriptor.
    plyswap::Report convertFiles(const FileJob& job, const plyswap::Options& options) {
        if (job.input == "-" && job.output == "-") {
            return plyswap::convertStream(STDIN_FILENO, STDOUT_FILENO, options);
        }
        if (job.input == "-") {
            return plyswap::convertFile("/dev/stdin", job.output, options);
        }
        if (job.output == "-") {
            const OpenedInput input(job.input);
            if (input.descriptor() < 0) {
                throw plyswap::FileError(input.error(), plyswap::FileError::Side::input, job.input,
                                         "cannot open");
            }
            return plyswap::convertStream(input.descriptor(), STDOUT_FILENO, options);
        }
        return plyswap::convertFile(job.input, job.output, options);
    }

    // A file in place that is already as asked is left alone rather than
    // replaced by a copy of itself: its inode and times stay.
    bool alreadyAsAsked(const FileJob& job) {
        const plyswap::Format format = plyswap::readLayout(job.input).format;
        const plyswap::Target target = libraryTarget(options_.target);
        const bool same = format == plyswap::Format::ascii
                              ? target == plyswap::Target::flip || target == plyswap::Target::ascii
                              : (format == plyswap::Format::binaryLittleEndian) ==
                                        (target == plyswap::Target::little ||
                                         target == plyswap::Target::binary) &&
                                    target != plyswap::Target::flip &&
                                    target != plyswap::Target::ascii;
        if (!same) {
            return false;
        }
        plyswap::Report report;
        report.inputFormat = format;
        report.outputFormat = format;
        report.copiedUnchanged = true;
        reporter_.line(fileLine(job.input, std::string(), report));
        return true;
    }

    // A failure that came with a stop is the stop's doing (a wait for a
    // silent pipe cut short, say).
    void failed(const FileJob& job, const std::string& message) {
        if (caughtStopSignal() != 0) {
            stopped(job);
            return;
        }
        reporter_.error(shownInputName(job.input), message);
        sentNote(job);
    }

    void done(const FileJob& job, const plyswap::Report& report) {
        if (report.trailingBytesDropped > 0) {
            reporter_.error(shownInputName(job.input), bytesText(report.trailingBytesDropped) +
                                                           " after the last element left out");
        }
        reporter_.line(fileLine(job.input, job.inPlace ? std::string() : job.output, report));
    }

    // What became of the output of a file that failed or was stopped, as it
    // is: bytes a stream sent cannot be called back; a file was left as it
    // was or never made.
    std::string outputFate(const FileJob& job) const {
        const std::string name = shownOutputName(job.output);
        if (job.outputIsStream && sent_.bytesWritten > 0) {
            return name + ": " + bytesText(sent_.bytesWritten) + " already sent, output incomplete";
        }
        if (job.output == "-") {
            return "nothing sent to standard output";
        }
        return name + (job.outputExisted ? " left as it was" : " not created");
    }

    // After an error, a stream's reader is told that what it got is cut.
    void sentNote(const FileJob& job) {
        if (job.outputIsStream && sent_.bytesWritten > 0) {
            reporter_.note(outputFate(job));
        }
    }

    // A closed pipe (SIGPIPE) ends the run without a word; a SIGPIPE sent
    // by another process is told as any other stop.
    void stopped(const FileJob& job) {
        const int signal = caughtStopSignal();
        if (signal != SIGPIPE || !standardOutputReaderGone()) {
            reporter_.error(shownInputName(job.input), std::string("stopped by ") +
                                                           stopSignalName(signal) + "; " +
                                                           outputFate(job));
        }
    }

    // What was being done, as the library says it ("cannot open 'x': ..."
    // gives "open").
    static std::string action(const plyswap::FileError& error) {
        const std::string_view what = error.what();
        constexpr std::string_view lead = "cannot ";
        if (what.starts_with(lead)) {
            const auto word = what.substr(lead.size());
            const auto end = word.find_first_of(" :");
            if (end != std::string_view::npos && end > 0) {
                return std::string(word.substr(0, end));
            }
        }
        return error.side() == plyswap::FileError::Side::input ? "read" : "write";
    }

    // The system's own words, told by the file it happened to.
    FileEnd fileFailed(const FileJob& job, const plyswap::FileError& error) {
        const int code = error.code().value();
        const bool input = error.side() == plyswap::FileError::Side::input;
        if (!input && job.output == "-" && code == EPIPE) {
            return FileEnd::readerGone;
        }
        if (caughtStopSignal() != 0) {
            stopped(job);
            return FileEnd::failed;
        }
        const std::string name = input ? shownInputName(job.input) : shownOutputName(job.output);
        reporter_.error(name, "cannot " + action(error) + ": " + std::strerror(code));
        if (!input) {
            sentNote(job);
        }
        return FileEnd::failed;
    }

    const BatchOptions& options_;
    Say& reporter_;
    ProgressShown& progress_;
    bool sideBySide_;
    // The last figures the conversion gave: what a stream already sent.
    plyswap::Progress sent_;
};

// The job's output may be binary: always for a binary target; without
// --to, when the input is (a regular file's header tells; a stream's cannot
// be read ahead, so it may be).
bool mayBeBinary(BatchTarget target, const FileJob& job) {
    if (target == BatchTarget::ascii) {
        return false;
    }
    if (target != BatchTarget::flip || job.input == "-" || !job.inputFacts.regularFile) {
        return true;
    }
    try {
        return plyswap::readLayout(job.input).format != plyswap::Format::ascii;
    } catch (const plyswap::Error&) {
        return false; // not a PLY file: its conversion says so, and writes nothing
    }
}

} // namespace

int runBatch(const BatchOptions& options) {
    std::vector<FileJob> jobs = planJobs(options);
    bool outputIsStream = false;
    for (auto& job : jobs) {
        outputIsStream = outputIsStream || job.output == "-";
        // Binary bytes on a terminal are taken for its commands.
        if (job.output == "-" && job.refusal.empty() && standardOutputIsTerminal() &&
            mayBeBinary(options.target, job)) {
            job.refusal = "standard output is a terminal; binary output is not written there";
        }
    }
    // While standard output carries a conversion, the lines go to standard
    // error instead.
    Reporter reporter(options.quiet, outputIsStream);
    ProgressLine progress(!options.quiet && standardErrorIsTerminal());
    installStopSignals();

    bool anyFailed = false;
    // Files converted side by side keep the processors busy while each
    // waits on its own system calls; one after the other, the run would
    // wait at every file's start and end.
    const std::size_t atOnce = filesAtOnce(jobs.size());
    if (atOnce > 1 && convertibleSideBySide(jobs)) {
        struct Outcome {
            KeptWords words;
            FileEnd end = FileEnd::failed;
        };
        std::vector<Outcome> outcomes(jobs.size());
        FrontProgress front(progress, jobs.size());
        front.follow(0, shownInputName(jobs.front().input));
        convertSideBySide(
            jobs.size(), atOnce,
            [&](std::size_t file) {
                FileProgress fileProgress(front, file);
                Run run(options, outcomes[file].words, fileProgress, true);
                outcomes[file].end = run.convert(jobs[file]);
            },
            [&](std::size_t file) {
                front.clear();
                outcomes[file].words.tell(reporter);
                anyFailed = anyFailed || outcomes[file].end == FileEnd::failed;
                if (file + 1 < jobs.size()) {
                    front.follow(file + 1, shownInputName(jobs[file + 1].input));
                }
            },
            [] { return caughtStopSignal() == 0; });
        front.clear();
    } else {
        Run run(options, reporter, progress, false);
        for (const auto& job : jobs) {
            if (caughtStopSignal() != 0) {
                break;
            }
            const FileEnd end = run.convert(job);
            if (end == FileEnd::readerGone) {
                // Ended by SIGPIPE as other filters are, unless it is ignored.
                return caughtStopSignal() != 0 ? endBySignal(caughtStopSignal()) : 1;
            }
            anyFailed = anyFailed || end == FileEnd::failed;
        }
    }
    if (caughtStopSignal() != 0) {
        return endBySignal(caughtStopSignal());
    }
    if (reporter.outputError() != 0) {
        reporter.note("standard output: " + std::string(std::strerror(reporter.outputError())));
        return 1;
    }
    return anyFailed ? 1 : 0;
}
