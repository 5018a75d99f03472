// plyswap-batch: the conversion engine of plyswap from the command line, for
// scripts, servers and folders of files. It needs no display and links no
// window system.

#include "batch/batch_options.h"
#include "batch/batch_run.h"
#include "version/plyswap_version.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int usageStatus = 2;

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const OptionsParse parsed = parseOptions(args);
    if (!parsed.usageError.empty()) {
        std::fprintf(stderr,
                     "plyswap-batch: %s\nTry 'plyswap-batch --help' for more information.\n",
                     parsed.usageError.c_str());
        return usageStatus;
    }
    switch (parsed.options.mode) {
    case BatchMode::help:
        std::fputs(helpText().c_str(), stdout);
        return 0;
    case BatchMode::version:
        std::printf("plyswap-batch %s\n", plyswapVersion);
        return 0;
    default:
        return runBatch(parsed.options);
    }
}
