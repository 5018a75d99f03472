// The command line of plyswap-batch: which files to convert into which, and
// how. Parsing only; nothing is opened here.
#pragma once

#include <string>
#include <vector>

enum class BatchMode {
    pair,       // INPUT OUTPUT
    intoFolder, // -o DIR FILE...
    inPlace,    // --in-place FILE...
    help,       // -h, --help
    version,    // --version
};

// What each file is converted to (--to); flip when none is given.
enum class BatchTarget { flip, little, big, ascii, binary };

struct BatchOptions {
    BatchMode mode = BatchMode::pair;
    BatchTarget target = BatchTarget::flip;
    bool quiet = false;
    // Every output reaches the disk before its line is printed.
    bool sync = false;
    std::string outputFolder;       // intoFolder only
    std::vector<std::string> names; // pair: input and output; otherwise the inputs
};

struct OptionsParse {
    BatchOptions options;
    // Set for a command line that cannot be run: what is wrong, in words.
    std::string usageError;
};

// args: the arguments after the program name, exactly as given. Options are
// those of the system's getopt_long: long ones may be shortened to any
// unambiguous prefix, short ones grouped, and "--" ends them.
OptionsParse parseOptions(const std::vector<std::string>& args);

// The text of --help; no line is wider than 79 columns.
std::string helpText();
