// Planning the jobs of one run.

#include "batch/file_jobs.h"

#include "files/command_line/path_queries.h"

#include <set>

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

} // namespace

std::vector<FileJob> planJobs(const BatchOptions& options) {
    std::vector<FileJob> jobs;
    const auto& names = options.names;
    switch (options.mode) {
    case BatchMode::pair: {
        FileJob job{names.at(0), names.at(1), false, {}};
        if (job.output != "-" && isFolder(job.output)) {
            const std::string base = baseName(job.input);
            if (job.input == "-" || !nameable(base)) {
                job.refusal = "has no file name to give its output in the folder " + job.output;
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
            FileJob job{name, {}, false, {}};
            const std::string base = baseName(name);
            if (!nameable(base)) {
                job.refusal = "has no file name to give its output";
            } else {
                job.output = inFolder(options.outputFolder, base);
                if (!outputs.insert(job.output).second) {
                    job.refusal = "an earlier file has the same name; " + job.output +
                                  " is kept for that one";
                }
            }
            jobs.push_back(job);
        }
        break;
    }
    case BatchMode::inPlace:
        for (const auto& name : names) {
            jobs.push_back({name, name, true, {}});
        }
        break;
    case BatchMode::help:
    case BatchMode::version:
        break;
    }
    return jobs;
}
