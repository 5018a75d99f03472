#include "version/plyswap_version.h"
#include "window/host/host_main.h"
#include "window/host/start/start_arguments.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int usageStatus = 2;

// --help and --version print to standard output; a failed write (a closed
// or full output) is an error, not a silent success.
int printAndEnd(const std::string& text) {
    if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
        std::perror("plyswap: standard output");
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const StartArguments start =
        readStartArguments(std::vector<std::string>(argv + 1, argv + argc));
    switch (start.request) {
    case StartRequest::help:
        return printAndEnd(startUsageText());
    case StartRequest::version:
        return printAndEnd(std::string("plyswap ") + plyswapVersion + "\n");
    case StartRequest::usage:
        std::fprintf(stderr, "plyswap: %s\nTry 'plyswap --help' for more information.\n",
                     start.problem.c_str());
        return usageStatus;
    case StartRequest::window:
        break;
    }
    hostMain(argc, argv);
}
