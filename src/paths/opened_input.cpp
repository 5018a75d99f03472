// The POSIX side of opened_input.h.

#include "paths/opened_input.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

OpenedInput::OpenedInput(const std::string& name) {
    // O_NOCTTY keeps a terminal opened by name from becoming the controlling one.
    descriptor_ = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (descriptor_ < 0) {
        error_ = errno;
        return;
    }
    struct stat status {};
    // A folder can be opened read-only, so it is turned into a failure here and not at the first
    // read.
    if (::fstat(descriptor_, &status) == 0 && S_ISDIR(status.st_mode)) {
        error_ = EISDIR;
        ::close(descriptor_);
        descriptor_ = -1;
    }
}

OpenedInput::~OpenedInput() {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
}
