// What the desktop program's command line asks for. The program has no
// arguments of its own for a conversion: the window library's standard X
// options go to it untouched, and only --help and --version are answered
// here, without opening a window. Pure: any thread.
#pragma once

#include <string>
#include <vector>

enum class StartRequest {
    window,  // no argument, or only the window library's options
    help,    // --help: print startUsageText and exit 0
    version, // --version: print the version and exit 0
    usage,   // anything else: print the problem and the usage, exit 2
};

struct StartArguments {
    StartRequest request = StartRequest::window;
    // For StartRequest::usage: what is wrong, in words.
    std::string problem;
};

// args: the arguments after the program name, exactly as given.
StartArguments readStartArguments(const std::vector<std::string>& args);

// The text of --help; also follows a usage message.
std::string startUsageText();
