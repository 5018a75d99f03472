// The POSIX side of path_queries.h.

#include "files/command_line/path_queries.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Answers questions about names and standard streams with stat, fstat, access and isatty, changing
// nothing. A failed stat, for whatever reason, yields default facts with exists false, so callers
// cannot tell a missing name from an unreachable one.
PathFacts factsOf(const struct stat& status) {
    PathFacts facts;
    facts.exists = true;
    facts.regularFile = S_ISREG(status.st_mode);
    facts.folder = S_ISDIR(status.st_mode);
    facts.device = static_cast<std::uint64_t>(status.st_dev);
    facts.inode = static_cast<std::uint64_t>(status.st_ino);
    return facts;
}

} // namespace

PathFacts pathFacts(const std::string& name) {
    struct stat status {};
    return ::stat(name.c_str(), &status) == 0 ? factsOf(status) : PathFacts{};
}

PathFacts standardOutputFacts() {
    struct stat status {};
    return ::fstat(STDOUT_FILENO, &status) == 0 ? factsOf(status) : PathFacts{};
}

bool isFolder(const std::string& name) {
    return pathFacts(name).folder;
}

// The folder test comes first because access alone would also accept an executable, writable
// regular file.
bool isWritableFolder(const std::string& name) {
    return isFolder(name) && ::access(name.c_str(), W_OK | X_OK) == 0;
}

bool standardErrorIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

bool standardOutputIsTerminal() {
    return ::isatty(STDOUT_FILENO) == 1;
}
