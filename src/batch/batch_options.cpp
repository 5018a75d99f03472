// Parsing the command line of plyswap-batch. Names are taken exactly as
// given: "-" alone is standard input or output, "--" ends the options so
// that a name may start with a dash.

#include "batch/batch_options.h"

#include "files/command_line/stream_files.h"

#include <cstddef>

namespace {

// Turns the argument list into a BatchOptions, or into one message saying why the command line
// cannot be run. One pass over the arguments sorts each into a name, a long option or a group of
// letters, with a shared cursor that lets an option take the argument after it. Only when the pass
// ends without an error or a request for help or the version are names and options checked against
// each other, because that check needs the whole line. The first error found ends the parsing and
// is the one reported.
struct TargetName {
    const char* name;
    TargetOrder order;
};

// setTarget compares whole words, so "Little" or "l" is refused. A new word added here must also
// go into the message there and into helpText().
constexpr TargetName targetNames[] = {
    {"little", TargetOrder::little},
    {"big", TargetOrder::big},
};

class Parser {
public:
    // Keeps a reference to args, so the vector must outlive the parser; the result holds copies of
    // the names.
    explicit Parser(const std::vector<std::string>& args) : args_(args) {}

    OptionsParse run() {
        bool optionsEnded = false;
        for (next_ = 0; next_ < args_.size() && result_.usageError.empty();) {
            // The cursor moves on before the argument is handled, so that value() finds the
            // following argument at next_ and can consume it. For "-o out a.ply", the loop's next
            // round starts at "a.ply".
            const std::string& arg = args_[next_++];
            // The empty test comes before arg[0] is looked at; an empty argument counts as a name.
            // "--" must be matched before the "--" prefix below, or it would be taken for a long
            // option without a name.
            if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
                result_.options.names.push_back(arg);
            } else if (arg == "--") {
                optionsEnded = true;
            } else if (arg.starts_with("--")) {
                longOption(arg);
            } else {
                shortOptions(arg);
            }
            // Help and version leave before checkNames(), so they need no file names, and later
            // arguments are not looked at: "--help --bad" gives the help, while "--bad --help"
            // gives the error.
            if (stopEarly_) {
                return result_;
            }
        }
        if (result_.usageError.empty()) {
            checkNames();
        }
        return result_;
    }

private:
    // Keeps the first message; a later failure does not overwrite it.
    void fail(std::string why) {
        if (result_.usageError.empty()) {
            result_.usageError = std::move(why);
        }
    }

    // The value of an option: what follows "=" or the option's letter, or
    // else the next argument.
    bool value(const std::string& option, const std::string* attached, std::string& to) {
        if (attached != nullptr) {
            to = *attached;
            return true;
        }
        // The next argument is taken whatever it looks like: "-o -q" names a folder "-q" and does
        // not turn on quiet. Only the end of the list is an error here; an empty value is passed
        // on for the caller to judge.
        if (next_ >= args_.size()) {
            fail("option '" + option + "' needs a value");
            return false;
        }
        to = args_[next_++];
        return true;
    }

    // A second folder is refused rather than replacing the first, whichever spelling gave it. --to
    // differs: the last one given wins.
    void setFolder(const std::string& folder) {
        if (folderGiven_) {
            fail("-o is given twice");
            return;
        }
        folderGiven_ = true;
        result_.options.outputFolder = folder;
    }

    void setTarget(const std::string& word) {
        for (const auto& entry : targetNames) {
            if (word == entry.name) {
                result_.options.target = entry.order;
                return;
            }
        }
        fail("--to takes 'little' or 'big', not '" + word + "'");
    }

    void longOption(const std::string& arg) {
        // Only the first "=" splits, so "--output-dir=a=b" gives the folder "a=b". Without one,
        // find() returns npos and substr(0, npos) is the whole argument.
        const auto equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        const std::string attachedText =
            equals == std::string::npos ? std::string() : arg.substr(equals + 1);
        // A null pointer means no "=" at all, which sends value() to the next argument. "--to=" is
        // different: it points to an empty text, which setTarget() then refuses.
        const std::string* attached = equals == std::string::npos ? nullptr : &attachedText;
        const bool takesValue = name == "--to" || name == "--output-dir";
        if (attached != nullptr && !takesValue) {
            fail("option '" + name + "' takes no value");
            return;
        }
        std::string text;
        if (name == "--help") {
            result_.options.mode = BatchMode::help;
            stopEarly_ = true;
        } else if (name == "--version") {
            result_.options.mode = BatchMode::version;
            stopEarly_ = true;
        } else if (name == "--in-place") {
            // Only noted here; the mode is settled in checkNames(), since a -o may still follow.
            inPlace_ = true;
        } else if (name == "--quiet") {
            result_.options.quiet = true;
        } else if (name == "--to") {
            if (value(name, attached, text)) {
                setTarget(text);
            }
        } else if (name == "--output-dir") {
            if (value(name, attached, text)) {
                setFolder(text);
            }
        } else {
            fail("unknown option '" + name + "'");
        }
    }

    // Letters may be grouped ("-qo DIR"); -o takes the rest of its group
    // as its value, or else the next argument.
    void shortOptions(const std::string& arg) {
        for (std::size_t i = 1; i < arg.size(); ++i) {
            switch (arg[i]) {
            case 'h':
                result_.options.mode = BatchMode::help;
                stopEarly_ = true;
                return;
            case 'q':
                result_.options.quiet = true;
                break;
            case 'o': {
                // For "-qofoo", q sets quiet and the rest after o is "foo", the folder. For "-qo"
                // the rest is empty, so the next argument is taken. Either way the group ends
                // here, as its remaining letters were the value.
                const std::string rest = arg.substr(i + 1);
                std::string folder;
                if (value("-o", rest.empty() ? nullptr : &rest, folder)) {
                    setFolder(folder);
                }
                return;
            }
            default:
                fail("unknown option '-" + arg.substr(i, 1) + "'");
                return;
            }
        }
    }

    // Settles the mode and checks that the names fit it. A pair leaves here without an error only
    // with exactly two names, which namedJobs() relies on when it takes the first and the second.
    void checkNames() {
        BatchOptions& options = result_.options;
        const auto& names = options.names;
        bool anyStream = false;
        for (const auto& name : names) {
            // Names given after "--" are included, so "-" stays a stream even there.
            anyStream = anyStream || name == "-";
        }
        if (inPlace_ && folderGiven_) {
            fail("--in-place and -o cannot be used together");
        } else if (inPlace_ || folderGiven_) {
            options.mode = inPlace_ ? BatchMode::inPlace : BatchMode::intoFolder;
            if (names.empty()) {
                fail("no files to convert");
            } else if (anyStream) {
                fail(std::string("'-' has no name to give its output; with ") +
                     (inPlace_ ? "--in-place" : "-o") + " name files only");
            } else if (folderGiven_ && options.outputFolder.empty()) {
                // With an empty folder, inFolder() would make "/b.ply" out of "b.ply" and aim the
                // output at the root folder.
                fail("-o needs a folder name");
            }
        } else if (names.size() != 2) {
            options.mode = BatchMode::pair;
            fail(names.empty()       ? "no files to convert"
                 : names.size() == 1 ? "no OUTPUT given (or give -o DIR or --in-place)"
                                     : "too many names: to convert several files, give -o "
                                       "DIR or --in-place");
        } else {
            options.mode = BatchMode::pair;
        }
    }

    const std::vector<std::string>& args_;
    std::size_t next_ = 0;
    OptionsParse result_;
    bool inPlace_ = false;
    bool folderGiven_ = false;
    bool stopEarly_ = false;
};

} // namespace

OptionsParse parseOptions(const std::vector<std::string>& args) {
    return Parser(args).run();
}

std::string helpText() {
    // The figure comes from the constant itself, so the help follows a change to it. The division
    // drops any remainder: 1536 bytes would be shown as 1 KiB.
    const std::string hold = std::to_string(streamHoldBytes / 1024);
    return "Usage: plyswap-batch [OPTIONS] INPUT OUTPUT\n"
           "  or:  plyswap-batch [OPTIONS] -o DIR FILE...\n"
           "  or:  plyswap-batch [OPTIONS] --in-place FILE...\n"
           "Converts binary PLY files from one byte order to the other: line 2 of the\n"
           "header is rewritten, every value of the body is reversed by its own size,\n"
           "everything else is copied byte for byte. ASCII files are copied unchanged.\n"
           "\n"
           "  -o, --output-dir DIR  convert each FILE into DIR under the same base name\n"
           "      --in-place        replace each FILE with its conversion\n"
           "      --to little|big   convert to that byte order; a file already in it is\n"
           "                        copied unchanged (without --to, each file flips)\n"
           "  -q, --quiet           print no line per file, only errors\n"
           "  -h, --help            print this help and exit\n"
           "      --version         print the version and exit\n"
           "\n"
           "INPUT or OUTPUT '-' is standard input or output, read and written as a\n"
           "stream in bounded memory: at most " +
           hold +
           " KiB are held back on each side. An OUTPUT\n"
           "that is a folder receives the file under INPUT's base name. When OUTPUT\n"
           "is '-', the line per file goes to standard error.\n"
           "\n"
           "Each output is written to a new temporary file beside it and renamed over\n"
           "the target only once complete; on an error or a stop the target is left\n"
           "as it was. An input is never changed, except by --in-place after success.\n"
           "Bytes already sent to a pipe cannot be taken back.\n"
           "\n"
           "Exit status: 0 when every file converted, 1 when any failed, 2 for a\n"
           "usage error, 128+N when stopped by signal N (130 Ctrl+C, 143 SIGTERM).\n";
}
