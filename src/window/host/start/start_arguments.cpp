/*
 * Sorts the command line into a request for help, the version, a usage problem or the window. One
 * pass walks the arguments and looks each up in a fixed table of window options, which tells
 * whether the next argument belongs to it. Nothing is printed here; the caller acts on the
 * returned request.
 */
#include "window/host/start/start_arguments.h"

#include <algorithm>
#include <string_view>

namespace {

// The window library's standard options, and whether each takes a value.
struct WindowOption {
    std::string_view name;
    bool takesValue;
};

constexpr WindowOption windowOptions[] = {
    {"-display", true},   {"-geometry", true}, {"-iconic", false}, {"-direct", false},
    {"-indirect", false}, {"-gldebug", false}, {"-sync", false},
};

const WindowOption* findWindowOption(std::string_view name) {
    const auto* found = std::find_if(std::begin(windowOptions), std::end(windowOptions),
                                     [name](const WindowOption& o) { return o.name == name; });
    // The pointer leads into the constant table, so it stays valid for the whole run.
    return found == std::end(windowOptions) ? nullptr : found;
}

} // namespace

// Help and version return at once, so they win even over an earlier bad argument: "foo --help"
// gives help. Any other problem is kept while the scan goes on, and a later one replaces it: "foo
// bar" reports bar.
StartArguments readStartArguments(const std::vector<std::string>& args) {
    StartArguments result;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h") {
            return {StartRequest::help, {}};
        }
        if (arg == "--version") {
            return {StartRequest::version, {}};
        }
        const WindowOption* option = findWindowOption(arg);
        if (option == nullptr) {
            // A name typed here would be mistaken for an input file: the
            // names are asked for in the window.
            result = {StartRequest::usage, "unknown argument '" + arg + "'"};
            continue;
        }
        if (option->takesValue) {
            if (i + 1 == args.size()) {
                result = {StartRequest::usage, "option '" + arg + "' needs a value"};
                continue;
            }
            // The value is stepped over unread, whatever it looks like: in "-display --help" the
            // second word counts as the display, and no help is shown.
            ++i;
        }
    }
    return result;
}

std::string startUsageText() {
    return "Usage: plyswap [X OPTIONS]\n"
           "  or:  plyswap --help | --version\n"
           "Opens a window that asks for the name of a binary PLY mesh and of the\n"
           "file to write, and converts the mesh from one byte order to the other.\n"
           "Names are resolved in the program's folder, or, for an installed copy\n"
           "in a folder you cannot write, in the folder it was started from.\n"
           "\n"
           "  -h, --help            print this help and exit\n"
           "      --version         print the version and exit\n"
           "  -display DISPLAY      open the window on that X display\n"
           "  -geometry WxH+X+Y     place and size the window\n"
           "  -iconic, -direct, -indirect, -gldebug, -sync\n"
           "                        the window library's other options\n"
           "\n"
           "The command line converter is plyswap-batch.\n";
}
