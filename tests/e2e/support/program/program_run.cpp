/*
 * Runs a copy of the program as a child process in a temporary folder tree and tracks it until it
 * is reaped. The constructor makes the tree; start copies the binary in, forks and executes it,
 * with its output sent to a log in the root. pid_ is above zero only while a child is still to be
 * collected, which running does without blocking. The destructor kills a child still left before
 * it removes the tree.
 */
#include "program_run.h"

#include "polling.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#if !defined(PLYSWAP_PROGRAM) || !defined(PLYSWAP_INSTALLED_PROGRAM)
#error "PLYSWAP_PROGRAM and PLYSWAP_INSTALLED_PROGRAM must name the built programs"
#endif

namespace e2e {

namespace fs = std::filesystem;

ProgramRun::ProgramRun() : source_(PLYSWAP_PROGRAM) {
    std::string pattern = (fs::temp_directory_path() / "plyswap-e2e-XXXXXX").string();
    // mkdtemp fills in the X's in place. On failure root_ stays empty, which start reports and the
    // destructor takes as nothing to remove.
    if (mkdtemp(pattern.data()) != nullptr) {
        root_ = pattern;
        folder_ = root_ / "program";
        fs::create_directories(folder_);
        fs::create_directories(root_ / "elsewhere");
    }
}

ProgramRun::~ProgramRun() {
    kill();
    if (!root_.empty()) {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
}

void ProgramRun::writeFile(const std::string& name, const std::string& bytes) const {
    std::ofstream out(folder_ / name, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::optional<std::string> ProgramRun::readFile(const std::string& name) const {
    std::ifstream in(folder_ / name, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::stringstream bytes;
    // An empty file sets the failbit of bytes, yet str() still gives an empty string, so only a
    // file that cannot be opened gives nothing.
    bytes << in.rdbuf();
    return bytes.str();
}

void ProgramRun::useInstalledProgram() {
    source_ = PLYSWAP_INSTALLED_PROGRAM;
}

bool ProgramRun::start(const std::string& displayName, std::string& error) {
    if (root_.empty()) {
        error = "no temporary folder";
        return false;
    }
    fs::path program = folder_ / "plyswap";
    std::error_code failure;
    fs::copy_file(source_, program, fs::copy_options::overwrite_existing, failure);
    if (failure) {
        error = "cannot copy " + source_ + ": " + failure.message();
        return false;
    }
    std::string log = (root_ / "output.log").string();
    std::string workDir = (root_ / "elsewhere").string();
    std::string programPath = program.string();
    // The child may only make async-signal-safe calls before exec, so its
    // environment is made here: this process's, with DISPLAY replaced.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, "DISPLAY=", 8) != 0) {
            environment.emplace_back(*entry);
        }
    }
    environment.push_back("DISPLAY=" + displayName);
    std::vector<char*> envp;
    // The pointers are taken only once environment is complete, since growing it could move the
    // strings.
    for (std::string& variable : environment) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        error = "fork failed";
        return false;
    }
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Had the parent ended before the prctl call, the death signal would never come; a changed
        // parent pid shows that case.
        if (getppid() != parent) {
            _exit(127);
        }
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out >= 0) {
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
            close(out);
        }
        if (chdir(workDir.c_str()) != 0) {
            _exit(126);
        }
        execle(programPath.c_str(), programPath.c_str(), "-geometry", "640x400+0+0",
               static_cast<char*>(nullptr), envp.data());
        _exit(127);
    }
    pid_ = pid;
    exitCode_.reset();
    return true;
}

bool ProgramRun::running() {
    if (pid_ <= 0) {
        return false;
    }
    int status = 0;
    // Zero means still running. Once the child is collected pid_ is cleared, so that its number,
    // which the system may reuse, is not waited on again.
    if (waitpid(pid_, &status, WNOHANG) != pid_) {
        return true;
    }
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pid_ = -1;
    return false;
}

std::optional<int> ProgramRun::waitForExit(std::chrono::milliseconds timeout) {
    // The poll's result can be dropped: running sets exitCode_ when it collects the child, so a
    // time-out leaves it empty.
    pollUntil([&] { return !running(); }, timeout);
    return exitCode_;
}

std::string ProgramRun::output() const {
    std::ifstream in(root_ / "output.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void ProgramRun::kill() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        // SIGKILL cannot be caught, so this wait needs no time limit; it reaps the child and
        // leaves exitCode_ unset.
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
}

} // namespace e2e
