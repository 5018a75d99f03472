// Planning the jobs of one run.

#include "batch/file_jobs.h"

#include "batch/report_lines.h"
#include "files/command_line/path_queries.h"

#include <map>
#include <set>
#include <utility>

namespace {

// The last component of a name, trailing slashes aside: "a/b.ply" and
// "a/b.ply/" give "b.ply".
std::string baseName(std::string name) {
    // Stopping at one character keeps "/" from becoming empty here; the slash is then found at 0
    // and the result is an empty name, which nameable() refuses.
    while (name.size() > 1 && name.back() == '/') {
        name.pop_back();
    }
    const auto slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Adds a slash only where one is lacking: "out" and "out/" both give "out/b.ply", so outputs
// compare equal as text.
std::string inFolder(const std::string& folder, const std::string& base) {
    return folder.ends_with('/') ? folder + base : folder + "/" + base;
}

// "." and ".." name folders, so joined to a folder they would give no file to write.
bool nameable(const std::string& base) {
    return !base.empty() && base != "." && base != ".." && base != "/";
}

// The names of one job worked out from the command line alone.
std::vector<FileJob> namedJobs(const BatchOptions& options) {
    std::vector<FileJob> jobs;
    const auto& names = options.names;
    switch (options.mode) {
    case BatchMode::pair: {
        FileJob job;
        job.input = names.at(0);
        job.output = names.at(1);
        if (job.output != "-" && isFolder(job.output)) {
            const std::string base = baseName(job.input);
            if (!nameable(base)) {
                job.refusal = "has no file name to give its output in the folder " +
                              shownOutputName(job.output);
            } else {
                job.output = inFolder(job.output, base);
            }
        }
        jobs.push_back(job);
        break;
    }
    case BatchMode::intoFolder: {
        // Compares the planned outputs as text. With "x/a.ply y/a.ply" both become "out/a.ply":
        // the first insert succeeds, the second fails and that job is refused.
        std::set<std::string> outputs;
        for (const auto& name : names) {
            FileJob job;
            job.input = name;
            const std::string base = baseName(name);
            if (!nameable(base)) {
                job.refusal = "has no file name to give its output";
            } else {
                job.output = inFolder(options.outputFolder, base);
                if (!outputs.insert(job.output).second) {
                    job.refusal = "an earlier file has the same name; " +
                                  shownOutputName(job.output) + " is kept for that one";
                }
            }
            jobs.push_back(job);
        }
        break;
    }
    case BatchMode::inPlace:
        for (const auto& name : names) {
            FileJob job;
            job.input = name;
            job.output = name;
            job.inPlace = true;
            jobs.push_back(job);
        }
        break;
    case BatchMode::help:
    case BatchMode::version:
        break;
    }
    return jobs;
}

// Device and inode together identify a file whatever name led to it, so two hard links count as
// one. The defaulted comparison gives the order that std::set and std::map need.
struct SeenFile {
    std::uint64_t device;
    std::uint64_t inode;
    auto operator<=>(const SeenFile&) const = default;
};

} // namespace

// Gives the reason the run as a whole cannot start, or an empty string. The pair check is needed
// because "-" passes nameable(): namedJobs() would plan an output called "-" in the folder.
std::string runProblem(const BatchOptions& options) {
    if (options.mode == BatchMode::intoFolder) {
        const PathFacts folder = pathFacts(options.outputFolder);
        if (!folder.exists) {
            return "-o " + shownOutputName(options.outputFolder) + ": no such folder";
        }
        if (!folder.folder) {
            return "-o " + shownOutputName(options.outputFolder) + ": not a folder";
        }
    }
    if (options.mode == BatchMode::pair && options.names.size() == 2 && options.names[0] == "-" &&
        options.names[1] != "-" && isFolder(options.names[1])) {
        return "'-' has no name to give its output in the folder " +
               shownOutputName(options.names[1]);
    }
    return {};
}

// Completes the named jobs with what the file system says now. The order of the checks decides
// which refusal is told, and a refused job stays in the list so that it can be reported in its
// turn.
std::vector<FileJob> planJobs(const BatchOptions& options) {
    std::vector<FileJob> jobs = namedJobs(options);
    const PathFacts standardOutput = standardOutputFacts();
    std::set<SeenFile> inputs;
    for (auto& job : jobs) {
        // Said first: the other reasons to refuse a file named again are
        // only what follows from that.
        const PathFacts input = job.input == "-" ? PathFacts{} : pathFacts(job.input);
        job.inputFacts = input;
        // Jobs already refused are recorded too, and this reason replaces theirs: "a.ply a.ply"
        // into a folder says "named twice", not that an earlier file has the same name. A missing
        // input is not recorded; opening it reports the error.
        if (input.exists && !inputs.insert({input.device, input.inode}).second) {
            job.refusal = "named twice, converted once";
            continue;
        }
        if (!job.refusal.empty()) {
            continue;
        }
        if (job.inPlace) {
            // A rename can only replace a regular file; a pipe or a device
            // read and then written would lose what it held.
            if (input.exists && !input.regularFile) {
                job.refusal = "not a regular file; --in-place replaces regular files only";
            }
            // Makes the message for a failed conversion say "left as it was" instead of "not
            // created".
            job.outputExisted = true;
            job.outputFacts = input;
            continue;
        }
        if (job.output == "-") {
            job.outputIsStream = true;
            continue;
        }
        const PathFacts output = pathFacts(job.output);
        job.outputFacts = output;
        // Compares the files, not the names, so "./a.ply" is recognised as "a.ply".
        if (output.sameFileAs(input)) {
            job.refusal =
                shownOutputName(job.output) + " is the input itself (use --in-place to replace it)";
        } else if (output.sameFileAs(standardOutput)) {
            // Treated as "-" from here on, so runBatch() sends its own lines to standard error
            // instead of mixing them into the converted bytes.
            job.output = "-";
            job.outputIsStream = true;
        } else {
            job.outputExisted = output.exists;
            // An existing output that is neither a regular file nor a folder, such as a pipe or a
            // device, counts as a stream.
            job.outputIsStream = output.exists && !output.regularFile && !output.folder;
        }
    }
    return jobs;
}

// True when no file that is written is also touched by another job, so the jobs' order does not
// matter. Streams and inputs that are not regular files rule it out at once; refused jobs do not
// count.
bool convertibleSideBySide(const std::vector<FileJob>& jobs) {
    // How many jobs read or write each existing file, and the files written.
    std::map<SeenFile, int> touched;
    std::vector<SeenFile> written;
    for (const auto& job : jobs) {
        if (!job.refusal.empty()) {
            continue;
        }
        if (job.input == "-" || job.output == "-" || job.outputIsStream ||
            !job.inputFacts.regularFile) {
            return false;
        }
        const SeenFile input{job.inputFacts.device, job.inputFacts.inode};
        ++touched[input];
        // An in-place job counts its file once, though it reads and writes it, so alone it stays
        // at 1 and passes.
        if (job.inPlace) {
            written.push_back(input);
        } else if (job.outputFacts.exists) {
            const SeenFile output{job.outputFacts.device, job.outputFacts.inode};
            ++touched[output];
            written.push_back(output);
        }
    }
    for (const SeenFile& file : written) {
        // With jobs a to b and b to c, where b exists, b is written once and read once: its count
        // is 2 and the answer is false. Files that are only read may have higher counts.
        if (touched[file] > 1) {
            return false;
        }
    }
    return true;
}
