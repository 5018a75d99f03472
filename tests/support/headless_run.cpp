/*
 * Stands in for the person and the disk around a test's conversion. The dialog's script and its
 * record share one mutex, so the test thread can queue answers and read the boxes while the run's
 * thread asks. The folder classes undo in their destructors what their constructors did, and the
 * remaining helpers bring files and screen rows into strings for comparison.
 */
#include "support/headless_run.h"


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
    // A used-up script means Yes: one queued No answers the first box, and later boxes let the run
    // go on.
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
    // Owner rights come back first, since a folder without them could not be emptied.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

CurrentFolder::CurrentFolder() : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder_.path());
}

CurrentFolder::~CurrentFolder() {
    // This body runs before folder_ is destroyed, so the folder is no longer current when it is
    // removed.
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

std::vector<std::string> HeadlessRun::rows() const {
    std::vector<std::string> all;
    for (int number = 1; number <= TextScreen::screenRows; ++number) {
        all.push_back(row(number));
    }
    return all;
}
