// Fixtures of the end-to-end tests. DesktopTest gives each test suite a
// private X server and the test a connection to it; ProgramTest adds a run of
// the real program, its console window, and waits on what the window shows.
#pragma once

#include "program_run.h"
#include "screen_reader.h"
#include "x_server.h"
#include "x_session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>

namespace e2e {

class DesktopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;

    // A viewable window whose title starts with prefix, other than previous,
    // once it has the keyboard focus.
    std::optional<WindowInstance> waitForFocusedWindow(const std::string& prefix,
                                                       WindowInstance previous = {});
    bool waitUntilGone(XWindow window);
    // Asserts that the window shows these lines, each below the one before.
    void expectTextLines(XWindow window, std::initializer_list<const char*> lines);
    // Clicks the middle of the first glyph of label where the window shows it.
    void clickText(XWindow window, const std::string& label);

    static std::unique_ptr<XServer> server_;
    static std::string serverError_;
    std::unique_ptr<XSession> x_;
};

class ProgramTest : public DesktopTest {
protected:
    void TearDown() override;

    // Starts the program, waits for its window and gives it the keyboard.
    void startProgram();
    std::optional<ScreenText> readConsole();
    // Polls the console until the condition holds; the last reading is kept
    // for failure messages.
    bool waitForScreen(const std::function<bool(const ScreenText&)>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30));
    bool waitForRow(int row, const std::function<bool(const std::string&)>& condition,
                    std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // The last screen read, row by row, and the program's own output.
    std::string report() const;

    ProgramRun run_;
    XWindow console_ = 0;
    ScreenText lastScreen_;
};

// The rows appear on the screen in this order, each filling a whole row
// (blank up to column 80); other rows may stand between them.
bool rowsInOrder(const ScreenText& screen, std::initializer_list<std::string> rows);

// How many reply prompts ("? ") the screen shows, when the last one waits
// for its reply with nothing typed yet; else 0.
int waitingPrompt(const ScreenText& screen);

// The names of the entries of a folder.
std::set<std::string> filesIn(const std::filesystem::path& folder);

} // namespace e2e
