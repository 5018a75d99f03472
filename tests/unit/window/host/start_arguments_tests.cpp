/*
 * Runs argument lists through readStartArguments and checks both the chosen request and the exact
 * problem text, then measures the usage text line by line. Window options leave the request at
 * window, while an unknown argument or a missing option value turns it into usage with a message.
 */
#include "window/host/start/start_arguments.h"

#include <gtest/gtest.h>

namespace {

TEST(StartArguments, AnswerHelpAndVersionLeaveWindowOptionsAloneAndRefuseTheRest) {
    struct Case {
        std::vector<std::string> args;
        StartRequest request;
        const char* problem;
    };
    const Case cases[] = {
        {{}, StartRequest::window, ""},
        {{"-geometry", "640x400+0+0"}, StartRequest::window, ""},
        {{"-display", ":5", "-iconic", "-sync"}, StartRequest::window, ""},
        {{"--help"}, StartRequest::help, ""},
        {{"-h"}, StartRequest::help, ""},
        {{"--version"}, StartRequest::version, ""},
        {{"-geometry", "1x1", "--version"}, StartRequest::version, ""},
        {{"cube.ply"}, StartRequest::usage, "unknown argument 'cube.ply'"},
        {{"--verbose"}, StartRequest::usage, "unknown argument '--verbose'"},
        {{"-display"}, StartRequest::usage, "option '-display' needs a value"},
        // The value of a window option is never read as an option.
        {{"-display", "--help"}, StartRequest::window, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const StartArguments start = readStartArguments(c.args);
        EXPECT_EQ(start.request, c.request);
        EXPECT_EQ(start.problem, c.problem);
    }
}

TEST(StartArguments, UsageFitsATerminal) {
    const std::string text = startUsageText();
    std::size_t begin = 0;
    // begin sits at the start of a line on every pass. The assertion has to come before the step:
    // with end at npos, end + 1 would wrap to 0 and the loop would never finish. The width
    // excludes the line feed.
    while (begin < text.size()) {
        const std::size_t end = text.find('\n', begin);
        ASSERT_NE(end, std::string::npos) << "the text ends with a line feed";
        EXPECT_LE(end - begin, 79u) << text.substr(begin, end - begin);
        begin = end + 1;
    }
}

} // namespace
