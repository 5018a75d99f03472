// The POSIX side of path_queries.h.

#include "files/command_line/path_queries.h"

#include <sys/stat.h>
#include <unistd.h>

bool isFolder(const std::string& name) {
    struct stat status {};
    return ::stat(name.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool isWritableFolder(const std::string& name) {
    return isFolder(name) && ::access(name.c_str(), W_OK | X_OK) == 0;
}

bool standardErrorIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}
