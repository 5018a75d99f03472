// The command line of plyswap-batch: which files to convert into which, and
// how. Parsing only; nothing is opened here.
#pragma once

#include "converter/headless/file_conversion.h"

#include <string>
#include <vector>

enum class BatchMode {
    pair,       // INPUT OUTPUT
    intoFolder, // -o DIR FILE...
    inPlace,    // --in-place FILE...
    help,       // -h, --help
    version,    // --version
};

struct BatchOptions {
    BatchMode mode = BatchMode::pair;
    TargetOrder target = TargetOrder::flip;
    bool quiet = false;
    std::string outputFolder;       // intoFolder only
    std::vector<std::string> names; // pair: input and output; otherwise the inputs
};

struct OptionsParse {
    BatchOptions options;
    // Set for a command line that cannot be run: what is wrong, in words.
    std::string usageError;
};

// args: the arguments after the program name, exactly as given.
OptionsParse parseOptions(const std::vector<std::string>& args);

// The text of --help.
std::string helpText();
