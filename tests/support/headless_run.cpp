#include "support/headless_run.h"

#include "converter/conversion_driver.h"
#include "converter/program_end.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

void ScriptedDialog::answerNext(bool goOn) {
    std::lock_guard lock(mutex_);
    answers_.push_back(goOn);
}

std::vector<ScriptedDialog::Shown> ScriptedDialog::shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
}

bool ScriptedDialog::askContinue(const std::string& caption, const std::string& text) {
    std::lock_guard lock(mutex_);
    shown_.push_back({caption, text});
    if (answers_.empty()) {
        return true;
    }
    const bool answer = answers_.front();
    answers_.pop_front();
    return answer;
}

void ScriptedDialog::showNotice(const std::string& caption, const std::string& text) {
    std::lock_guard lock(mutex_);
    shown_.push_back({caption, text});
}

TemporaryFolder::TemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "plyswap-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::abort();
    }
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

CurrentFolder::CurrentFolder() : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder_.path());
}

CurrentFolder::~CurrentFolder() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
}

std::string readFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFileBytes(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool fileExists(const std::string& path) {
    return std::filesystem::exists(path);
}

HeadlessRun::HeadlessRun(FileSystem& fileSystem)
    : errors(flags, dialog), console(screen, keys, errors), channels(errors, fileSystem),
      context{flags, errors, console, channels} {}

HeadlessRun::~HeadlessRun() {
    finish();
}

void HeadlessRun::start() {
    program_ = std::thread([this] {
        try {
            runConversion(context);
        } catch (const ProgramThreadStop&) {
        }
    });
}

void HeadlessRun::pressKey(std::uint8_t character, std::uint8_t scanCode) {
    const auto deadline = Clock::now() + defaultTimeout;
    while (!keys.append(character, scanCode)) {
        if (Clock::now() > deadline) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void HeadlessRun::type(std::string_view bytes) {
    for (char byte : bytes) {
        pressKey(static_cast<std::uint8_t>(byte));
    }
}

void HeadlessRun::typeLine(std::string_view bytes) {
    type(bytes);
    pressKey(13, 0x1C);
}

bool HeadlessRun::waitFor(const std::function<bool(const HeadlessRun&)>& condition,
                          std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!condition(*this)) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool HeadlessRun::waitForEndPrompt(std::chrono::milliseconds timeout) {
    return waitFor([](const HeadlessRun& run) {
        return run.row(25).rfind(endPromptText, 0) == 0;
    }, timeout);
}

bool HeadlessRun::waitForStop(std::chrono::milliseconds timeout) {
    return waitFor([](const HeadlessRun& run) {
        return run.flags.programStopped.load(std::memory_order_acquire);
    }, timeout);
}

bool HeadlessRun::convert(std::string_view inputName, std::string_view outputName,
                          std::chrono::milliseconds timeout) {
    start();
    typeLine(inputName);
    typeLine(outputName);
    if (!waitForEndPrompt(timeout)) {
        return false;
    }
    return endPromptAnswered();
}

bool HeadlessRun::endPromptAnswered() {
    // Keys that arrive before the prompt has emptied the queue are thrown
    // away with the type-ahead, so press until the program takes one.
    const auto deadline = Clock::now() + defaultTimeout;
    while (Clock::now() < deadline) {
        waitFor([](const HeadlessRun& run) { return run.keys.head() == run.keys.tail(); });
        pressKey('x', 0x2D);
        if (waitForStop(std::chrono::milliseconds(250))) {
            return true;
        }
    }
    return false;
}

void HeadlessRun::finish() {
    if (finished_) {
        return;
    }
    finished_ = true;
    if (program_.joinable()) {
        exitSequence(context);
        program_.join();
    }
}

std::string HeadlessRun::row(int number) const {
    return rowText(screen, number);
}

std::vector<std::string> HeadlessRun::rows() const {
    std::vector<std::string> all;
    for (int number = 1; number <= TextScreen::screenRows; ++number) {
        all.push_back(row(number));
    }
    return all;
}

std::vector<std::string> HeadlessRun::trimmedRows() const {
    std::vector<std::string> all = rows();
    for (std::string& text : all) {
        text.erase(text.find_last_not_of(' ') + 1);
    }
    return all;
}
