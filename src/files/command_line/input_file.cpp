// The POSIX side of opening an input.

#include "files/command_line/input_file.h"

#include "files/command_line/open_descriptor.h"
#include "files/command_line/stream_files.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

InputOpening openInputFile(const std::string& name, std::shared_ptr<FileWatch> watch) {
    if (!watch) {
        watch = std::make_shared<FileWatch>();
    }
    // No O_CREAT: a missing input must stay missing. No O_NONBLOCK: a named
    // pipe is opened once its writer is there, and read as it writes.
    int descriptor;
    do {
        descriptor = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    } while (descriptor < 0 && errno == EINTR && !watch->stopping());
    if (descriptor < 0) {
        return {nullptr, errno};
    }
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        const int code = errno;
        ::close(descriptor);
        return {nullptr, code};
    }
    if (S_ISDIR(status.st_mode)) {
        ::close(descriptor);
        return {nullptr, EISDIR};
    }
    if (!S_ISREG(status.st_mode)) {
        return {makeInputStream(descriptor, true, std::move(watch)), 0, -1};
    }
    FileIdentity identity;
    identity.regularFile = true;
    identity.device = static_cast<std::uint64_t>(status.st_dev);
    identity.inode = static_cast<std::uint64_t>(status.st_ino);
    auto open = std::make_shared<OpenDescriptor>(descriptor, true, std::move(watch));
    return {positionalFile(std::move(open), identity), 0,
            static_cast<std::int64_t>(status.st_size)};
}

InputOpening openStandardInput(std::shared_ptr<FileWatch> watch) {
    return {makeInputStream(STDIN_FILENO, false, std::move(watch)), 0, -1};
}
