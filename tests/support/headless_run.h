// A whole conversion run on its own thread with no display, as tests drive
// it: keys go into the KeyQueue as the keyboard would put them, dialog
// answers come from a script, and the test reads the screen rows and the
// files on disk; temporary folders and file helpers for the same tests.
#pragma once

#include "headless/typed_conversion.h"
#include "window/errors/error_dialog.h"
#include "window/errors/host_flags.h"
#include "window/errors/runtime_error.h"
#include "window/files/byte_file.h"
#include "window/files/file_channel.h"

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

// ScriptedDialog comes first so that it exists before the state that
// answers through it.
struct ScriptedDialogHolder {
    ScriptedDialog dialog;
};

// The program's own run without a window (TypedConversion), answered by a
// script, with the conditions tests wait for written against itself.
class HeadlessRun : public ScriptedDialogHolder, public TypedConversion {
public:
    explicit HeadlessRun(FileSystem& fileSystem = posixFileSystem())
        : TypedConversion(dialog, fileSystem) {}

    bool waitFor(const std::function<bool(const HeadlessRun&)>& condition,
                 std::chrono::milliseconds timeout = defaultTimeout) {
        return waitUntil([&] { return condition(*this); }, timeout);
    }

    // The 80 bytes of every row.
    std::vector<std::string> rows() const;
};
