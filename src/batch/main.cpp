// plyswap-batch: the conversion engine of plyswap from the command line, for
// scripts, servers and folders of files. It needs no display and links no
// window system.

#include "batch/options/batch_options.h"
#include "batch/run/batch_run.h"
#include "batch/run/file_jobs.h"
#include "version/plyswap_version.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int usageStatus = 2;

int usageError(const std::string& why) {
    std::fprintf(stderr, "plyswap-batch: %s\nTry 'plyswap-batch --help' for more information.\n",
                 why.c_str());
    return usageStatus;
}

// Help and version are the program's output: when standard output cannot
// take them (a full disk, a closed descriptor), that is a failure to say.
int printText(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        const int code = errno;
        std::fprintf(stderr, "plyswap-batch: standard output: %s\n", std::strerror(code));
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const OptionsParse parsed = parseOptions(args);
    if (!parsed.usageError.empty()) {
        return usageError(parsed.usageError);
    }
    switch (parsed.options.mode) {
    case BatchMode::help:
        return printText(helpText());
    case BatchMode::version:
        return printText(std::string("plyswap-batch ") + plyswapVersion + "\n");
    default:
        break;
    }
    if (const std::string problem = runProblem(parsed.options); !problem.empty()) {
        return usageError(problem);
    }
    return runBatch(parsed.options);
}
