// The POSIX side of path_queries.h.

#include "paths/path_queries.h"

#include <cerrno>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

PathFacts factsOf(const struct stat& status) {
    PathFacts facts;
    facts.exists = true;
    facts.regularFile = S_ISREG(status.st_mode);
    facts.folder = S_ISDIR(status.st_mode);
    facts.characterDevice = S_ISCHR(status.st_mode);
    facts.links = static_cast<std::uint64_t>(status.st_nlink);
    facts.device = static_cast<std::uint64_t>(status.st_dev);
    facts.inode = static_cast<std::uint64_t>(status.st_ino);
    return facts;
}

PathFacts missing() {
    PathFacts facts;
    // Must run straight after the failed call, before anything else can change errno.
    facts.error = errno;
    return facts;
}

PathFacts descriptorFacts(int descriptor) {
    struct stat status {};
    return ::fstat(descriptor, &status) == 0 ? factsOf(status) : missing();
}

} // namespace

PathFacts pathFacts(const std::string& name) {
    struct stat status {};
    // stat follows symbolic links, so a link whose target is gone counts as missing, with ENOENT.
    return ::stat(name.c_str(), &status) == 0 ? factsOf(status) : missing();
}

PathFacts standardInputFacts() {
    return descriptorFacts(STDIN_FILENO);
}

PathFacts standardOutputFacts() {
    return descriptorFacts(STDOUT_FILENO);
}

bool standardOutputReaderGone() {
    // A pipe with no reader polls as an error for its writer.
    pollfd output{STDOUT_FILENO, POLLOUT, 0};
    // A timeout of 0 asks without waiting. POLLERR is reported even though the requested events do
    // not name it.
    return ::poll(&output, 1, 0) == 1 && (output.revents & POLLERR) != 0;
}

bool isFolder(const std::string& name) {
    // A missing name leaves folder at its default, false.
    return pathFacts(name).folder;
}

bool isWritableFolder(const std::string& name) {
    // Creating a file takes X_OK as well as W_OK, since names inside a folder are reached through
    // its search permission. The answer may change before the folder is used.
    return isFolder(name) && ::access(name.c_str(), W_OK | X_OK) == 0;
}

bool standardErrorIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

bool standardOutputIsTerminal() {
    return ::isatty(STDOUT_FILENO) == 1;
}
