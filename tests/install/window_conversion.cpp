// Runs a conversion in the window of an installed program, as a person
// would: starts a private X server, starts the given command on it, types
// the input and output names at the two prompts, waits for the end prompt,
// presses a key and reports the program's exit code as its own. The command
// runs in the current folder; the names are resolved where the program
// decides. Used by the package check; the end-to-end tests' support does the
// X work.
//
//   window_conversion INPUT OUTPUT -- COMMAND [ARGUMENT...]
#include "polling.h"
#include "screen_reader.h"
#include "x_server.h"
#include "x_session.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace e2e;

constexpr int setupFailed = 125;

std::optional<ScreenText> readConsole(XSession& x, XWindow console) {
    auto picture = x.capture(console, 640, 400);
    if (!picture) {
        return std::nullopt;
    }
    return readScreen(*picture);
}

bool showsRow(const ScreenText& screen, const std::string& text) {
    for (const auto& row : screen.rows) {
        if (row == fullRow(text)) {
            return true;
        }
    }
    return false;
}

bool showsSomewhere(const ScreenText& screen, const std::string& text) {
    for (const auto& row : screen.rows) {
        if (row.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

void printScreen(const std::optional<ScreenText>& screen) {
    if (screen) {
        for (const auto& row : screen->rows) {
            std::fprintf(stderr, "|%s|\n", row.c_str());
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 5 || std::strcmp(argv[3], "--") != 0) {
        std::fprintf(stderr, "usage: window_conversion INPUT OUTPUT -- COMMAND [ARGUMENT...]\n");
        return 2;
    }
    const std::string input = argv[1];
    const std::string output = argv[2];

    XServer server;
    std::string error;
    if (!server.start(error)) {
        std::fprintf(stderr, "window_conversion: %s\n", error.c_str());
        return setupFailed;
    }
    const pid_t child = fork();
    if (child == 0) {
        setenv("DISPLAY", server.displayName().c_str(), 1);
        execvp(argv[4], argv + 4);
        std::perror(argv[4]);
        _exit(127);
    }

    XSession x(server.displayName());
    std::optional<XWindow> console;
    std::optional<ScreenText> screen;
    std::optional<int> status;
    auto exited = [&] {
        int raw = 0;
        if (!status && waitpid(child, &raw, WNOHANG) == child) {
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        }
        return status.has_value();
    };
    auto screenShows = [&](const auto& test) {
        return pollUntil([&] {
            if (exited()) {
                return true;
            }
            screen = readConsole(x, *console);
            return screen && test(*screen);
        });
    };
    auto fail = [&](const char* what) {
        std::fprintf(stderr, "window_conversion: %s\n", what);
        printScreen(screen);
        if (!exited()) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        return 1;
    };

    if (!pollUntil([&] {
            console = x.findWindowTitled("Untitled");
            return exited() || (console && x.isViewable(*console));
        }) ||
        status) {
        return fail("the program showed no window");
    }
    // No window manager hands out the focus: given as a click would.
    x.focus(*console);
    if (!screenShows([](const ScreenText& s) { return showsRow(s, "? "); }) || status) {
        return fail("no prompt for the input name");
    }
    x.type(input + "\n");
    if (!screenShows(
            [&](const ScreenText& s) { return showsRow(s, "? " + input) && showsRow(s, "? "); }) ||
        status) {
        return fail("no prompt for the output name");
    }
    x.type(output + "\n");
    if (!screenShows(
            [](const ScreenText& s) { return showsSomewhere(s, "Press any key to continue"); }) ||
        status) {
        return fail("the conversion did not reach its end");
    }
    x.type(" ");
    if (!pollUntil(exited)) {
        return fail("the program did not end after the last key");
    }
    std::printf("window_conversion: %s -> %s, exit code %d\n", input.c_str(), output.c_str(),
                *status);
    return *status;
}
