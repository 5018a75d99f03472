// A whole conversion run on its own thread with no display: keys go into the
// KeyQueue as the keyboard would put them, dialog answers come from a script,
// and the test reads the screen rows and the files on disk.
#pragma once

#include "console/console.h"
#include "converter/program_context.h"
#include "errors/error_dialog.h"
#include "errors/host_flags.h"
#include "errors/runtime_error.h"
#include "files/byte_file.h"
#include "files/file_channel.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// Records every box and answers from a script (Yes once the script is used up).
class ScriptedDialog : public ErrorDialog {
public:
    struct Shown {
        std::string caption;
        std::string text;
    };

    void answerNext(bool goOn);
    std::vector<Shown> shown() const;

    bool askContinue(const std::string& caption, const std::string& text) override;
    void showNotice(const std::string& caption, const std::string& text) override;

private:
    mutable std::mutex mutex_;
    std::deque<bool> answers_;
    std::vector<Shown> shown_;
};

// A folder of its own under the system's temporary folder, removed at the end.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

private:
    std::string path_;
};

// A temporary folder that is the current directory while it lives, so that
// a test types short names as a user would; the previous one comes back.
class CurrentFolder {
public:
    CurrentFolder();
    ~CurrentFolder();
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;

    const std::string& path() const { return folder_.path(); }
    std::string file(std::string_view name) const { return folder_.file(name); }

private:
    TemporaryFolder folder_;
    std::filesystem::path previous_;
};

std::string readFileBytes(const std::string& path);
void writeFileBytes(const std::string& path, std::string_view bytes);
bool fileExists(const std::string& path);

class HeadlessRun {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds defaultTimeout{20};

    explicit HeadlessRun(FileSystem& fileSystem = posixFileSystem());
    ~HeadlessRun();
    HeadlessRun(const HeadlessRun&) = delete;
    HeadlessRun& operator=(const HeadlessRun&) = delete;

    // Starts the conversion on its own thread.
    void start();

    // Puts one key into the queue as the keyboard would, waiting while the
    // queue is full. Extended keys are (0, scan code).
    void pressKey(std::uint8_t character, std::uint8_t scanCode = 0);
    // Each byte as one key press.
    void type(std::string_view bytes);
    // A reply: the bytes and Enter.
    void typeLine(std::string_view bytes);

    // Waits until the predicate holds for the screen; false on time-out.
    bool waitFor(const std::function<bool(const HeadlessRun&)>& condition,
                 std::chrono::milliseconds timeout = defaultTimeout);
    // Row 25 shows the end prompt.
    bool waitForEndPrompt(std::chrono::milliseconds timeout = defaultTimeout);
    // The program thread has reported itself stopped.
    bool waitForStop(std::chrono::milliseconds timeout = defaultTimeout);

    // A typical run to its end: the two replies, the end prompt, a key.
    // Returns true when the run reached the end prompt and stopped.
    bool convert(std::string_view inputName, std::string_view outputName,
                 std::chrono::milliseconds timeout = defaultTimeout);

    // Presses a key at the end prompt until the program has taken one.
    bool endPromptAnswered();

    // Runs the host's exit sequence and joins the program thread.
    void finish();

    // The 80 bytes of a row (1-based).
    std::string row(int number) const;
    std::vector<std::string> rows() const;
    // The rows with their trailing blanks removed, empty rows included.
    std::vector<std::string> trimmedRows() const;

    HostFlags flags;
    ScriptedDialog dialog;
    ErrorState errors;
    TextScreen screen;
    KeyQueue keys;
    Console console;
    ChannelTable channels;
    ProgramContext context;

private:
    std::thread program_;
    bool finished_ = false;
};
