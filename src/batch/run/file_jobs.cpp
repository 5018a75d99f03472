// Planning the jobs of one run.

#include "batch/run/file_jobs.h"

#include "batch/report/report_lines.h"
#include "paths/path_queries.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <utility>

namespace {

// The last component of a name, trailing slashes aside: "a/b.ply" and
// "a/b.ply/" give "b.ply".
std::string baseName(std::string name) {
    while (name.size() > 1 && name.back() == '/') {
        name.pop_back();
    }
    const auto slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string inFolder(const std::string& folder, const std::string& base) {
    return folder.ends_with('/') ? folder + base : folder + "/" + base;
}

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

struct SeenFile {
    std::uint64_t device;
    std::uint64_t inode;
    auto operator<=>(const SeenFile&) const = default;
};

} // namespace

std::string runProblem(const BatchOptions& options) {
    for (const auto& name : options.names) {
        if (name.empty()) {
            return "an empty name ('') names no file";
        }
    }
    if (options.mode == BatchMode::intoFolder) {
        if (options.outputFolder.empty()) {
            return "-o '': an empty name names no folder";
        }
        const PathFacts folder = pathFacts(options.outputFolder);
        if (!folder.exists) {
            return "-o " + shownOutputName(options.outputFolder) + ": " +
                   (folder.error == ENOENT || folder.error == 0 ? "no such folder"
                                                                : std::strerror(folder.error));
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

namespace {

SeenFile fileOf(const PathFacts& facts) {
    return {facts.device, facts.inode};
}

// A terminal or /dev/null may be both ends of a run without harm; any other
// file read and written at once would change under its reader.
bool sharedSafely(const PathFacts& facts) {
    return facts.characterDevice;
}

// Why a file in place is refused, or nothing: a rename gives the new
// contents to the one name given, so a file with other hard links would be
// split in two, its other names keeping the old bytes.
std::string inPlaceRefusal(const std::string& name, const PathFacts& input) {
    if (!input.exists) {
        return {};
    }
    // A rename can only replace a regular file; a pipe or a device read and
    // then written would lose what it held.
    if (!input.regularFile) {
        return "not a regular file; --in-place replaces regular files only";
    }
    if (input.links > 1) {
        return "has " + std::to_string(input.links) +
               " hard links; --in-place would replace this name only and the other names "
               "would keep the old bytes (convert it into a new file, then copy that over it: "
               "cp NEW " +
               safeName(name) + " keeps the links)";
    }
    return {};
}

} // namespace

std::vector<FileJob> planJobs(const BatchOptions& options) {
    std::vector<FileJob> jobs = namedJobs(options);
    const PathFacts standardOutput = standardOutputFacts();
    // Every file the run reads, whatever names it, known before any target
    // is looked at: no job may write any of them (but a file in place).
    std::set<SeenFile> inputs;
    for (auto& job : jobs) {
        job.inputFacts = job.input == "-" ? standardInputFacts() : pathFacts(job.input);
        if (job.inputFacts.exists) {
            inputs.insert(fileOf(job.inputFacts));
        }
    }
    std::set<SeenFile> read;
    std::set<SeenFile> written;
    for (auto& job : jobs) {
        const PathFacts& input = job.inputFacts;
        if (job.input == "-" && !input.exists) {
            job.refusal = "closed, nothing to read";
            continue;
        }
        if (job.inPlace) {
            // Said before a second mention: the links are why neither name
            // is converted.
            job.refusal = inPlaceRefusal(job.input, input);
            if (!job.refusal.empty()) {
                continue;
            }
        }
        // Said first: the other reasons to refuse a file named again are
        // only what follows from that.
        if (input.exists && !read.insert(fileOf(input)).second) {
            job.refusal = "named twice, converted once";
            continue;
        }
        if (!job.refusal.empty()) {
            continue;
        }
        if (job.inPlace) {
            job.outputExisted = true;
            job.outputFacts = input;
            continue;
        }
        if (job.output != "-") {
            const PathFacts output = pathFacts(job.output);
            job.outputFacts = output;
            if (output.sameFileAs(input) && !sharedSafely(output)) {
                job.refusal = shownOutputName(job.output) +
                              " is the input itself (use --in-place to replace it)";
                continue;
            }
            if (output.exists && !sharedSafely(output) && inputs.contains(fileOf(output))) {
                job.refusal = shownOutputName(job.output) +
                              " is another input of this run; it is not replaced";
                continue;
            }
            if (output.exists && output.sameFileAs(standardOutput)) {
                job.output = "-";
            } else {
                if (output.exists && !output.folder && !sharedSafely(output) &&
                    !written.insert(fileOf(output)).second) {
                    job.refusal = shownOutputName(job.output) +
                                  " is the output of an earlier file; it is kept for that one";
                    continue;
                }
                job.outputExisted = output.exists;
                job.outputIsStream = output.exists && !output.regularFile && !output.folder;
                continue;
            }
        }
        job.outputIsStream = true;
        // As cat refuses "input file is output file": standard output is
        // checked against every input, whatever names them.
        if (standardOutput.exists && !sharedSafely(standardOutput) &&
            inputs.contains(fileOf(standardOutput))) {
            job.refusal = standardOutput.sameFileAs(input)
                              ? "standard output is the input itself (use --in-place to "
                                "replace it)"
                              : "standard output is another input of this run; nothing is "
                                "written there";
        }
    }
    // The lines of the run go to standard output too: a file read there
    // would change under its reader, or after it.
    const bool linesToStandardOutput =
        !options.quiet && std::none_of(jobs.begin(), jobs.end(),
                                       [](const FileJob& job) { return job.output == "-"; });
    if (linesToStandardOutput && standardOutput.exists && !sharedSafely(standardOutput)) {
        for (auto& job : jobs) {
            if (job.refusal.empty() && job.inputFacts.sameFileAs(standardOutput)) {
                job.refusal = "is standard output as well, where this run's lines go; it is "
                              "not read (use -q)";
            }
        }
    }
    return jobs;
}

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
        if (job.inPlace) {
            written.push_back(input);
        } else if (job.outputFacts.exists) {
            const SeenFile output{job.outputFacts.device, job.outputFacts.inode};
            ++touched[output];
            written.push_back(output);
        }
    }
    for (const SeenFile& file : written) {
        if (touched[file] > 1) {
            return false;
        }
    }
    return true;
}
