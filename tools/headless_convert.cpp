// Runs one conversion with the program's own engine and no window: the two
// names are typed into the key queue as the keyboard would, every error box
// is answered Yes, and the end prompt is answered with a key. Prints the
// screen rows when asked. Used by the benchmark and by outside checks.
//
// --quick-polls makes the waits for keys and for the stop yield instead of
// sleeping their 10, 16 and 100 ms: no person is typing, and a benchmark
// should time the conversion rather than the pauses between key presses.
#include "headless/typed_conversion.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

void yieldOnly(int) {
    std::this_thread::yield();
}

// Answers every box Yes, as a user who always goes on, and prints each box
// on standard error as it comes: an output that cannot be written brings one
// box for each record of the body, so keeping them for the end took memory
// in step with the input's size.
class AlwaysGoOn final : public ErrorDialog {
public:
    bool askContinue(const std::string& caption, const std::string& text) override {
        showNotice(caption, text);
        return true;
    }
    void showNotice(const std::string& caption, const std::string& text) override {
        std::lock_guard lock(mutex_);
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    }

private:
    std::mutex mutex_;
};

} // namespace

int main(int argc, char** argv) {
    bool showScreen = false;
    bool quickPolls = false;
    int first = 1;
    for (; first < argc && argv[first][0] == '-' && argv[first][1] == '-'; ++first) {
        if (std::strcmp(argv[first], "--screen") == 0) {
            showScreen = true;
        } else if (std::strcmp(argv[first], "--quick-polls") == 0) {
            quickPolls = true;
        } else {
            break;
        }
    }
    if (argc - first != 2) {
        std::fprintf(stderr, "usage: headless_convert [--screen] [--quick-polls] INPUT OUTPUT\n");
        return 2;
    }
    AlwaysGoOn dialog;
    TypedConversion run(dialog, posixFileSystem());
    if (quickPolls) {
        run.console.sleepMs = yieldOnly;
        run.errors.sleepMs = yieldOnly;
    }
    const bool ended = run.convert(argv[first], argv[first + 1], std::chrono::hours(24));
    run.finish();
    if (showScreen) {
        for (const std::string& row : run.trimmedRows()) {
            std::printf("%s\n", row.c_str());
        }
    }
    return ended ? 0 : 1;
}
