#include "x_server.h"

#include "polling.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef XVFB_PROGRAM
#define XVFB_PROGRAM "Xvfb"
#endif

namespace e2e {

namespace {

std::string readWhole(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The server writes its display number and a line feed on the descriptor it
// was given once it listens; the number is read here, a byte at a time.
bool readDisplayNumber(int fd, std::string& number, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return false;
        }
        char c = 0;
        ssize_t n = ::read(fd, &c, 1);
        if (n <= 0) {
            return false; // the server ended before it was ready
        }
        if (c == '\n') {
            return !number.empty();
        }
        number.push_back(c);
    }
}

} // namespace

XServer::~XServer() {
    stop();
}

bool XServer::start(std::string& error, const std::vector<std::string>& extraArguments) {
    std::string logPath = (std::filesystem::temp_directory_path() / "plyswap-xvfb-XXXXXX").string();
    int logFd = mkstemp(logPath.data());
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error = "pipe failed";
        if (logFd >= 0) {
            close(logFd);
            unlink(logPath.c_str());
        }
        return false;
    }
    // Everything the child needs is made before the fork: between fork and
    // exec only async-signal-safe calls are allowed.
    std::string fdText = std::to_string(fds[1]);
    std::vector<std::string> arguments = {XVFB_PROGRAM,  "-displayfd", fdText,
                                          "-noreset",    "-screen",    "0",
                                          "1024x768x24", "-nolisten",  "tcp"};
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        error = "fork failed";
        return false;
    }
    if (pid == 0) {
        // Take the server down with the test process, even if it crashes.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) {
            _exit(127);
        }
        fcntl(fds[1], F_SETFD, 0); // the server writes its number here
        if (logFd >= 0) {
            dup2(logFd, STDOUT_FILENO);
            dup2(logFd, STDERR_FILENO);
        }
        execvp(XVFB_PROGRAM, argv.data());
        _exit(127);
    }
    pid_ = pid;
    close(fds[1]);
    std::string number;
    bool ready = readDisplayNumber(fds[0], number, generousTimeout);
    close(fds[0]);
    if (logFd >= 0) {
        close(logFd);
    }
    if (!ready) {
        stop();
        error =
            std::string("the X server did not start (") + XVFB_PROGRAM + "): " + readWhole(logPath);
        unlink(logPath.c_str());
        return false;
    }
    unlink(logPath.c_str());
    display_ = ":" + number;
    return true;
}

void XServer::stop() {
    if (pid_ <= 0) {
        return;
    }
    kill(pid_, SIGTERM);
    int status = 0;
    bool ended = pollUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 10s);
    if (!ended) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
    }
    pid_ = -1;
}

} // namespace e2e
