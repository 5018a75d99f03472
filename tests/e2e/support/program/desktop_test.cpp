/*
 * Runs desktop tests against a virtual X server that is started once per suite, with a fresh
 * connection for each test. Program tests start the program, wait for its window and then poll its
 * pixels, decoded to text, until a condition holds. The last decoded screen is kept so that a
 * failing test can print what was visible. Waiting functions return false or nothing on a timeout
 * and leave the assertion to their caller.
 */
#include "desktop_test.h"

#include "polling.h"

#include <cstdlib>
#include <iostream>
#include <sstream>

namespace e2e {

namespace {

constexpr int sanitizerExitCode = 66;

} // namespace

std::unique_ptr<XServer> DesktopTest::server_;
std::string DesktopTest::serverError_;

void DesktopTest::SetUpTestSuite() {
    server_ = std::make_unique<XServer>();
    // A failed start is only recorded here; the empty pointer makes SetUp fail each test with the
    // stored text.
    if (!server_->start(serverError_)) {
        server_.reset();
    }
}

void DesktopTest::TearDownTestSuite() {
    server_.reset();
}

void DesktopTest::SetUp() {
    ASSERT_TRUE(server_) << serverError_;
    // Message boxes shown inside the test process open the default display.
    setenv("DISPLAY", server_->displayName().c_str(), 1);
    x_ = std::make_unique<XSession>(server_->displayName());
    // This comes before the extension checks, which use the connection without testing it.
    ASSERT_TRUE(x_->connected()) << "cannot connect to " << server_->displayName();
    ASSERT_TRUE(x_->hasExtension("XTEST")) << "the X server has no XTEST";
    // The console is an OpenGL window: the server needs GLX, which the
    // virtual server has through Mesa's software renderer.
    ASSERT_TRUE(x_->hasExtension("GLX")) << "the X server has no GLX (install Mesa's DRI drivers)";
}

std::optional<WindowInstance> DesktopTest::waitForFocusedWindow(const std::string& prefix,
                                                                WindowInstance previous) {
    std::optional<WindowInstance> found;
    pollUntil([&] {
        auto windows = x_->windowsTitled(
            [&](const std::string& title) { return title.rfind(prefix, 0) == 0; });
        for (XWindow w : windows) {
            WindowInstance candidate = x_->instance(w);
            // The comparison covers id and creation count, so a new box that was given the id of
            // the previous one is still accepted. Focus is required too, because keys typed
            // earlier would go elsewhere.
            if (candidate != previous && x_->isViewable(w) && x_->focusedWindow() == w) {
                found = candidate;
                return true;
            }
        }
        return false;
    });
    return found;
}

bool DesktopTest::waitUntilGone(XWindow window) {
    // Only the id is checked, so a new window that received the same id counts as still there.
    return pollUntil([&] { return !x_->exists(window); });
}

void DesktopTest::expectTextLines(XWindow window, std::initializer_list<const char*> lines) {
    auto picture = x_->capture(window);
    ASSERT_TRUE(picture);
    // Starting at -1 lets the first line sit at y = 0. The comparison is strict, so two texts at
    // the same height fail.
    int lastY = -1;
    for (const char* line : lines) {
        auto at = findText(*picture, line);
        ASSERT_TRUE(at) << "the window does not show " << line;
        EXPECT_GT(at->y, lastY) << line << " is not below the line before";
        lastY = at->y;
    }
}

// A failed assertion leaves only this function, so the calling test runs on unless it checks for
// failures itself.
void DesktopTest::clickText(XWindow window, const std::string& label) {
    auto picture = x_->capture(window);
    ASSERT_TRUE(picture);
    auto at = findText(*picture, label);
    ASSERT_TRUE(at) << label << " is not drawn";
    auto place = x_->geometry(window);
    ASSERT_TRUE(place);
    // The text's place in the picture is added to the window's place on the root, then moved into
    // the first glyph. A window at (100, 50) with text at (20, 30) is clicked at (124, 88).
    x_->click(place->x + at->x + 4, place->y + at->y + 8);
}

void ProgramTest::TearDown() {
    // A program built with ThreadSanitizer reports a race on its standard
    // error and ends with the exit code the sanitizer is given (66).
    const std::string output = run_.output();
    EXPECT_EQ(output.find("ThreadSanitizer"), std::string::npos) << output;
    EXPECT_NE(run_.exitCode(), std::optional<int>(sanitizerExitCode)) << output;
    // Failures of the two checks above count as well, so the report is printed for them too.
    if (HasFailure()) {
        std::cerr << report();
    }
}

void ProgramTest::startProgram() {
    std::string error;
    ASSERT_TRUE(run_.start(server_->displayName(), error)) << error;
    std::optional<XWindow> window;
    bool shown = pollUntil([&] {
        window = x_->findWindowTitled("Untitled");
        // The window can be found before it is mapped, and neither focus nor capture works until
        // it is viewable.
        return window && x_->isViewable(*window);
    });
    ASSERT_TRUE(shown) << "no window titled Untitled\n" << run_.output();
    console_ = *window;
    auto size = x_->geometry(console_);
    ASSERT_TRUE(size);
    // readConsole captures exactly 640x400; on a smaller window that capture would give nothing.
    EXPECT_EQ(size->width, 640);
    EXPECT_EQ(size->height, 400);
    // No window manager hands out the focus here: the tests give it, as a
    // person's click would.
    x_->focus(console_);
}

std::optional<ScreenText> ProgramTest::readConsole() {
    auto picture = x_->capture(console_, 640, 400);
    if (!picture) {
        return std::nullopt;
    }
    return readScreen(*picture);
}

bool ProgramTest::waitForScreen(const std::function<bool(const ScreenText&)>& condition,
                                std::chrono::milliseconds timeout) {
    return pollUntil(
        [&] {
            auto screen = readConsole();
            if (!screen) {
                return false;
            }
            // Stored before the condition is tested, so after a timeout the report shows the last
            // screen that was rejected. A pass without a picture keeps the screen before it.
            lastScreen_ = *screen;
            return condition(lastScreen_);
        },
        timeout);
}

// row is 1 to 25 and is not checked here.
bool ProgramTest::waitForRow(int row, const std::function<bool(const std::string&)>& condition,
                             std::chrono::milliseconds timeout) {
    return waitForScreen([&](const ScreenText& s) { return condition(s.row(row)); }, timeout);
}

std::string ProgramTest::report() const {
    std::ostringstream out;
    out << "Last screen read (" << lastScreen_.unreadCells << " unread cells):\n";
    for (int r = 1; r <= 25; ++r) {
        out << (r < 10 ? " " : "") << r << " |" << lastScreen_.row(r) << "|\n";
    }
    out << "Program output:\n" << run_.output() << "\n";
    return out.str();
}

// True if the wanted rows appear from top to bottom, with other rows allowed between them. Rows
// are compared in full, padded to 80 bytes, so a mere prefix does not match.
bool rowsInOrder(const ScreenText& screen, std::initializer_list<std::string> rows) {
    int next = 1;
    for (const std::string& wanted : rows) {
        std::string full = fullRow(wanted);
        while (next <= 25 && screen.row(next) != full) {
            ++next;
        }
        if (next > 25) {
            return false;
        }
        // Moving past the match means that a text wanted twice needs two separate rows.
        ++next;
    }
    return true;
}

// Returns how many rows begin with a prompt, but only while the lowest of them has nothing typed
// after it. With "? a" on row 3 and a bare "? " on row 5 the result is 2; once row 5 holds an
// answer it is 0.
int waitingPrompt(const ScreenText& screen) {
    int prompts = 0;
    int last = 0;
    for (int r = 1; r <= 25; ++r) {
        if (screen.row(r).rfind("? ", 0) == 0) {
            ++prompts;
            last = r;
        }
    }
    return prompts > 0 && screen.row(last) == fullRow("? ") ? prompts : 0;
}

std::set<std::string> filesIn(const std::filesystem::path& folder) {
    std::set<std::string> names;
    // Subfolders are listed by name but not entered.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

} // namespace e2e
