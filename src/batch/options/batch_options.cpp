// Parsing the command line of plyswap-batch with the system's getopt_long.
// Names are taken exactly as given: "-" alone is standard input or output.

#include "batch/options/batch_options.h"

#include <cstddef>
#include <cstring>

#include <getopt.h>

namespace {

// Turns the arguments of plyswap-batch into an OptionsParse and supplies the help text.
// parseOptions hands them to a Parser, which builds a C-style argument array, lets getopt_long
// walk it and passes each code to option(), which fills result_. Names left over are collected
// once the options are done, and checkNames then settles the mode from the flags and the number of
// names. Errors travel as text in usageError, and the first one found is kept. getopt_long works
// through process-wide globals, so two parses must not run at the same time.
struct TargetName {
    const char* name;
    BatchTarget target;
};

// Both the matching of --to and the choices listed in its error text read this table, so an entry
// added here reaches both; the help text is written by hand.
constexpr TargetName targetNames[] = {
    {"little", BatchTarget::little},
    {"big", BatchTarget::big},
    {"ascii", BatchTarget::ascii},
    {"binary", BatchTarget::binary},
};

// The values getopt_long returns for options that have no letter.
enum LongOnly : int { inPlaceOption = 256, toOption, syncOption, versionOption };

// The leading colon makes getopt_long return ':' for a missing value; without it the code would be
// '?' and the default branch would call the option unknown. The colon after o gives that letter a
// value.
constexpr char shortOptions[] = ":ho:q";
// With a null flag pointer getopt_long returns the fourth member. Where that is a letter, the long
// and short spellings share one case in option(). The row of zeros ends the table.
const option longOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"in-place", no_argument, nullptr, inPlaceOption},
    {"output-dir", required_argument, nullptr, 'o'},
    {"quiet", no_argument, nullptr, 'q'},
    {"sync", no_argument, nullptr, syncOption},
    {"to", required_argument, nullptr, toOption},
    {"version", no_argument, nullptr, versionOption},
    {nullptr, 0, nullptr, 0},
};

// Gives "little|big|ascii|binary": the bar goes before each name but the first, when text is still
// empty.
std::string targetChoices() {
    std::string text;
    for (const auto& entry : targetNames) {
        text += std::string(text.empty() ? "" : "|") + entry.name;
    }
    return text;
}

class Parser {
public:
    explicit Parser(const std::vector<std::string>& args) {
        storage_.reserve(args.size() + 1);
        storage_.emplace_back("plyswap-batch");
        storage_.insert(storage_.end(), args.begin(), args.end());
        // Pointers are taken only after storage_ has its final size: growing the vector later
        // could move the strings and leave argv_ dangling. For the same reason a Parser must not
        // be copied, as the copy's argv_ would still point into the first one's strings.
        for (auto& arg : storage_) {
            argv_.push_back(arg.data());
        }
        argv_.push_back(nullptr);
    }

    OptionsParse run() {
        // getopt_long keeps its place in globals: optind 0 starts afresh.
        optind = 0;
        // Silences getopt_long's own messages, since errors are reported through usageError.
        opterr = 0;
        // The closing null pointer is not counted.
        const int argc = static_cast<int>(argv_.size() - 1);
        int code;
        while ((code = getopt_long(argc, argv_.data(), shortOptions, longOptions, nullptr)) != -1) {
            // Names are not checked after an early end, so --help with no files is no error.
            if (!option(code)) {
                return result_;
            }
        }
        // optind is now the first name. For a.ply --to big b.ply, getopt_long's usual reordering
        // leaves the names at 3 and 4, with argc 5.
        for (int i = optind; i < argc; ++i) {
            result_.options.names.emplace_back(argv_[static_cast<std::size_t>(i)]);
        }
        checkNames();
        return result_;
    }

private:
    void fail(std::string why) {
        if (result_.usageError.empty()) {
            result_.usageError = std::move(why);
        }
    }

    // The argument getopt_long just refused, as given (argv_ is in
    // getopt_long's order, which moves names after the options).
    std::string lastArgument() const {
        const auto at = static_cast<std::size_t>(optind - 1);
        // The last slot of argv_ is null, which must not be made into a string, so an index that
        // reaches it gives empty text.
        return at + 1 < argv_.size() ? std::string(argv_[at]) : std::string();
    }

    // False once parsing is over (help, version, or an error).
    bool option(int code) {
        BatchOptions& options = result_.options;
        switch (code) {
        case 'h':
            options.mode = BatchMode::help;
            return false;
        case versionOption:
            options.mode = BatchMode::version;
            return false;
        case 'q':
            options.quiet = true;
            return true;
        case inPlaceOption:
            // Only noted here: a clash with -o is judged in checkNames, so the order of the two
            // does not matter.
            inPlace_ = true;
            return true;
        case syncOption:
            options.sync = true;
            return true;
        case 'o':
            // A second folder is refused rather than replacing the first; a repeated --to, by
            // contrast, takes the last value.
            if (folderGiven_) {
                fail("-o is given twice");
                return false;
            }
            folderGiven_ = true;
            options.outputFolder = optarg;
            return true;
        case toOption:
            for (const auto& entry : targetNames) {
                // The value must match whole: --to lit is refused, though the option's own name
                // may be shortened.
                if (std::strcmp(optarg, entry.name) == 0) {
                    options.target = entry.target;
                    return true;
                }
            }
            fail("--to takes " + targetChoices() + ", not '" + optarg + "'");
            return false;
        case ':':
            // For --to, optopt would hold 257, which is no letter, so the argument's text is shown
            // instead. For -qo at the end of the line, optopt gives just the o.
            fail("option '" +
                 (lastArgument().starts_with("--")
                      ? lastArgument()
                      : "-" + std::string(1, static_cast<char>(optopt))) +
                 "' needs a value");
            return false;
        default:
            if (!lastArgument().starts_with("--")) {
                fail("unknown option '-" + std::string(1, static_cast<char>(optopt)) + "'");
            } else {
                // A long option that is unknown, an ambiguous prefix, or
                // one given a value it does not take.
                fail("unknown or ambiguous option, or a value it does not take: '" +
                     lastArgument() + "'");
            }
            return false;
        }
    }

    void checkNames() {
        BatchOptions& options = result_.options;
        const auto& names = options.names;
        bool anyStream = false;
        for (const auto& name : names) {
            anyStream = anyStream || name == "-";
        }
        if (inPlace_ && folderGiven_) {
            fail("--in-place and -o cannot be used together");
        } else if (inPlace_ || folderGiven_) {
            // At most one flag is set by now, so inPlace_ alone decides the mode.
            options.mode = inPlace_ ? BatchMode::inPlace : BatchMode::intoFolder;
            if (names.empty()) {
                fail("no files to convert");
            } else if (anyStream) {
                fail(std::string("'-' has no name to give its output; with ") +
                     (inPlace_ ? "--in-place" : "-o") + " name files only");
            } else if (folderGiven_ && options.outputFolder.empty()) {
                fail("-o needs a folder name");
            }
        } else if (names.size() != 2) {
            options.mode = BatchMode::pair;
            // Without -o or --in-place exactly two names are needed; none, one, and three or more
            // each get their own message.
            fail(names.empty()       ? "no files to convert"
                 : names.size() == 1 ? "no OUTPUT given (or give -o DIR or --in-place)"
                                     : "too many names: to convert several files, give -o "
                                       "DIR or --in-place");
        } else {
            options.mode = BatchMode::pair;
        }
    }

    std::vector<std::string> storage_;
    std::vector<char*> argv_;
    OptionsParse result_;
    bool inPlace_ = false;
    bool folderGiven_ = false;
};

} // namespace

OptionsParse parseOptions(const std::vector<std::string>& args) {
    return Parser(args).run();
}

std::string helpText() {
    return "Usage: plyswap-batch [OPTIONS] INPUT OUTPUT\n"
           "  or:  plyswap-batch [OPTIONS] -o DIR FILE...\n"
           "  or:  plyswap-batch [OPTIONS] --in-place FILE...\n"
           "Converts PLY files between their encodings: line 2 of the header is\n"
           "rewritten, every value of the body is converted, everything else is\n"
           "copied byte for byte. A file already as asked is copied unchanged.\n"
           "\n"
           "  -o, --output-dir DIR  convert each FILE into DIR under the same base name\n"
           "      --in-place        replace each FILE (a regular file) with its\n"
           "                        conversion, synced to the disk before it replaces it\n"
           "      --to ENCODING     little, big, ascii or binary (binary is little);\n"
           "                        without --to, each binary file flips its byte order\n"
           "      --sync            write each output to the disk before going on\n"
           "  -q, --quiet           print no line per file and no progress line, only\n"
           "                        errors\n"
           "  -h, --help            print this help and exit\n"
           "      --version         print the version and exit\n"
           "Long options may be shortened to any unambiguous prefix. Put '--' before\n"
           "names that start with '-'.\n"
           "\n"
           "INPUT or OUTPUT '-' is standard input or output, read and written as a\n"
           "stream in bounded memory: the first 1 MiB of output is held back until\n"
           "the file is known to convert. Binary output is not written to a\n"
           "terminal. An OUTPUT that is /dev/stdout is '-'. An OUTPUT that is a folder\n"
           "receives the file under INPUT's base name. When OUTPUT is '-', the line\n"
           "per file goes to standard error.\n"
           "\n"
           "Each output is written to a new temporary file beside it and renamed over\n"
           "the target only once complete; on an error or a stop the target is left\n"
           "as it was. An input is never changed, except by --in-place after success:\n"
           "an output that is any input of the run, by any name (standard output\n"
           "too), is refused before anything is written; a file named twice is\n"
           "converted once; --in-place refuses a file with other hard links. Bytes\n"
           "already sent to a pipe cannot be taken back.\n"
           "\n"
           "Exit status: 0 when every file converted, 1 when any failed, 2 for a\n"
           "usage error. A stopping signal (Ctrl+C, SIGTERM, ...) removes the\n"
           "temporary file and then ends the program by that signal; a signal\n"
           "ignored when the program started stays ignored.\n";
}
