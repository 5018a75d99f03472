// One run of the real program: a copy of the built binary in a fresh folder
// of its own (the program resolves typed names against its own folder), its
// exit code, and the files it leaves. The folder goes away with the object.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

namespace e2e {

class ProgramRun {
public:
    ProgramRun();
    ~ProgramRun();
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    // The folder that holds the program's copy.
    const std::filesystem::path& folder() const { return folder_; }
    // The folder the program is started from.
    std::filesystem::path startingFolder() const { return root_ / "elsewhere"; }
    // Runs the program the install rules install, in place of the one that
    // runs from the build tree; before start.
    void useInstalledProgram();

    void writeFile(const std::string& name, const std::string& bytes) const;
    std::optional<std::string> readFile(const std::string& name) const;

    // Starts the copy on the display with a fixed window place, from a
    // working directory other than its own folder.
    bool start(const std::string& displayName, std::string& error);

    bool running();
    // The process while it runs; -1 before it starts.
    pid_t pid() const { return pid_; }
    // The exit code, or 128 + the signal number; nothing on time-out.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);
    // The exit code once the program was seen to end.
    std::optional<int> exitCode() const { return exitCode_; }
    // What the program wrote on its standard output and error.
    std::string output() const;

private:
    void kill();

    std::string source_; // the built program copied and run
    std::filesystem::path root_;
    std::filesystem::path folder_;
    pid_t pid_ = -1;
    std::optional<int> exitCode_;
};

} // namespace e2e
