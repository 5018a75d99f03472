// Opening, replacing and removing the files of a file-to-file conversion.

#include "engine/pump/file_ends.h"

#include "engine/system/system_calls.h"

#include <array>
#include <cerrno>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Opening a named pipe waits for its other end. Given a stop flag, the
// open itself does not wait (O_NONBLOCK): a pipe opened for writing with no
// reader yet (ENXIO, which no call can wait on) is tried again after a
// bounded pause that looks at the flag; a pipe opened for reading is waited
// on by poll once open (see InputFileEnd). Without a flag the open waits as
// usual, and a signal may cut it short.
int openStoppable(const char* path, int flags, const std::atomic<bool>* stop) {
    if (stop == nullptr) {
        return posix::openRetrying(path, flags);
    }
    for (;;) {
        checkStop(stop);
        const int descriptor = posix::openRetrying(path, flags | O_NONBLOCK);
        if (descriptor >= 0 || errno != ENXIO) {
            return descriptor;
        }
        [[maybe_unused]] const int paused = ::poll(nullptr, 0, stopCheckMilliseconds);
    }
}

// Reads and writes of a descriptor opened by openStoppable wait again as
// usual.
void waitingAgain(int descriptor, const std::atomic<bool>* stop) {
    if (stop != nullptr) {
        posix::waitAgain(descriptor);
    }
}

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The end of a chain of symbolic links: its path, and what is there unless
// nothing is yet (that name is then the file to create).
struct LinkEnd {
    std::string path;
    bool exists = false;
    struct stat facts {};
};

// Each link's text is read relative to its own folder. ELOOP past the
// system's own limit.
LinkEnd followLinks(std::string path) {
    constexpr int mostLinks = 40;
    for (int links = 0; links <= mostLinks; ++links) {
        struct stat facts {};
        if (::lstat(path.c_str(), &facts) != 0) {
            if (errno == ENOENT) {
                return {std::move(path), false, {}};
            }
            throw PumpFault(errno, PumpSide::output, "examine");
        }
        if (!S_ISLNK(facts.st_mode)) {
            return {std::move(path), true, facts};
        }
        std::array<char, 4096> text{};
        const ssize_t length = ::readlink(path.c_str(), text.data(), text.size());
        if (length < 0) {
            throw PumpFault(errno, PumpSide::output, "read the link");
        }
        if (static_cast<std::size_t>(length) == text.size()) {
            throw PumpFault(ENAMETOOLONG, PumpSide::output, "read the link");
        }
        std::string next(text.data(), static_cast<std::size_t>(length));
        if (!next.empty() && next.front() != '/') {
            next = folderOf(path) + "/" + next;
        }
        path = std::move(next);
    }
    throw PumpFault(ELOOP, PumpSide::output, "open");
}

// ".NAME.plyswap-XXXXXX" beside the target, so that the rename stays within
// one file system; a name component holds 255 bytes at most, so a target
// whose name nearly fills that gives up the end of its name here.
constexpr std::size_t longestComponent = 255;
constexpr std::string_view temporaryMark = ".plyswap-";
constexpr std::size_t suffixLength = 6;

std::string temporaryNameFor(const std::string& target) {
    static constexpr std::string_view letters =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const std::size_t room = longestComponent - 1 - temporaryMark.size() - suffixLength;
    std::string name = "." + baseOf(target).substr(0, room) + std::string(temporaryMark);
    // The kernel's random bytes: no generator state shared between threads.
    std::array<unsigned char, suffixLength> noise{};
    if (::getrandom(noise.data(), noise.size(), 0) != static_cast<ssize_t>(noise.size())) {
        throw PumpFault(errno != 0 ? errno : EIO, PumpSide::output, "name a temporary file");
    }
    for (const unsigned char byte : noise) {
        name += letters[byte % letters.size()];
    }
    const std::string folder = folderOf(target);
    return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string procPathOf(int descriptor) {
    return "/proc/self/fd/" + std::to_string(descriptor);
}

// An unnamed file in the target's folder (O_TMPFILE), that a crash, a kill
// or a power cut leaves nowhere: it gets a name only once it is whole. -1
// where the file system cannot make one, or where /proc, through which it
// is linked without privileges, is missing.
int openUnnamed(const std::string& target) {
    const int descriptor =
        posix::openRetrying(folderOf(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        return -1;
    }
    if (::access(procPathOf(descriptor).c_str(), F_OK) != 0) {
        posix::closeDescriptor(descriptor);
        return -1;
    }
    return descriptor;
}

// Gives the unnamed file a name: the target's own when there is no target
// yet (nothing else is ever seen), otherwise a temporary name beside it,
// which the caller renames over the target. Returns the temporary name, or
// an empty one when the target itself was made.
std::string linkUnnamed(int descriptor, const std::string& target) {
    const std::string source = procPathOf(descriptor);
    if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return {};
    }
    if (errno != EEXIST) {
        throw PumpFault(errno, PumpSide::output, "link");
    }
    constexpr int attempts = 100;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        std::string temporary = temporaryNameFor(target);
        if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) ==
            0) {
            return temporary;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    throw PumpFault(errno, PumpSide::output, "link");
}

void syncFolderOf(const std::string& path) {
    const int folder =
        posix::openRetrying(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        throw PumpFault(errno, PumpSide::output, "open the folder");
    }
    const int synced = ::fsync(folder);
    const int error = errno;
    posix::closeDescriptor(folder);
    // Some file systems cannot sync a folder at all; the rename stands.
    if (synced != 0 && error != EINVAL && error != EROFS) {
        throw PumpFault(error, PumpSide::output, "sync the folder");
    }
}

} // namespace

InputFileEnd::InputFileEnd(const std::filesystem::path& path, const std::atomic<bool>* stop) {
    constexpr int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY;
    descriptor_ = openStoppable(path.c_str(), flags, stop);
    if (descriptor_ < 0) {
        throw PumpFault(errno, PumpSide::input, "open");
    }
    try {
        facts_ = describeDescriptor(descriptor_, PumpSide::input);
        // A pipe with no writer yet would read as its end: wait until a
        // writer has written or come and gone.
        if (!facts_.regular && !facts_.folder) {
            awaitInput(descriptor_, stop);
        }
        waitingAgain(descriptor_, stop);
    } catch (...) {
        posix::closeDescriptor(descriptor_);
        throw;
    }
    if (facts_.folder) {
        posix::closeDescriptor(descriptor_);
        throw PumpFault(EISDIR, PumpSide::input, "read");
    }
}

InputFileEnd::~InputFileEnd() {
    posix::closeDescriptor(descriptor_); // read only: nothing can be lost
}

bool isSameFile(const std::filesystem::path& output, const DescriptorFacts& input) {
    DescriptorFacts facts;
    if (posix::statPath(output.c_str(), facts) != 0) {
        return false;
    }
    return facts.device == input.device && facts.inode == input.inode;
}

OutputFileEnd::OutputFileEnd(const std::filesystem::path& path, const std::atomic<bool>* stop) {
    LinkEnd end = followLinks(path.string());
    target_ = std::move(end.path);
    const bool exists = end.exists;
    const struct stat& existing = end.facts;
    if (exists && S_ISDIR(existing.st_mode)) {
        throw PumpFault(EISDIR, PumpSide::output, "write");
    }
    if (exists && !S_ISREG(existing.st_mode)) {
        constexpr int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY;
        descriptor_ = openStoppable(target_.c_str(), flags, stop);
        if (descriptor_ < 0) {
            throw PumpFault(errno, PumpSide::output, "open");
        }
        waitingAgain(descriptor_, stop);
        return;
    }
    // Created as any new file is: 0666 less the umask and the folder's
    // default access rules, applied by the kernel. Unnamed where the file
    // system allows it, else under a hidden temporary name.
    descriptor_ = openUnnamed(target_);
    unnamed_ = descriptor_ >= 0;
    constexpr int attempts = 100;
    for (int attempt = 0; attempt < attempts && descriptor_ < 0; ++attempt) {
        temporary_ = temporaryNameFor(target_);
        descriptor_ = posix::openRetrying(temporary_.c_str(),
                                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (descriptor_ < 0 && errno != EEXIST) {
            break;
        }
    }
    if (descriptor_ < 0) {
        const int error = errno;
        temporary_.clear();
        throw PumpFault(error, PumpSide::output, "create a temporary file for");
    }
    if (exists) {
        // The replacement looks like what it replaces; where the system
        // refuses another owner, it keeps this process's own.
        if (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid()) {
            [[maybe_unused]] const int ignored =
                ::fchown(descriptor_, existing.st_uid, existing.st_gid);
        }
        if (::fchmod(descriptor_, existing.st_mode & 07777) != 0) {
            const int error = errno;
            posix::closeDescriptor(descriptor_);
            if (!temporary_.empty()) {
                ::unlink(temporary_.c_str());
            }
            temporary_.clear();
            descriptor_ = -1;
            throw PumpFault(error, PumpSide::output, "set the permissions of");
        }
    }
}

OutputFileEnd::~OutputFileEnd() {
    if (descriptor_ >= 0) {
        posix::closeDescriptor(descriptor_);
    }
    if (!committed_ && !temporary_.empty()) {
        ::unlink(temporary_.c_str());
    }
}

void OutputFileEnd::commit(bool sync) {
    if (sync && ::fsync(descriptor_) != 0 && errno != EINVAL) {
        throw PumpFault(errno, PumpSide::output, "sync");
    }
    bool linkedAsTarget = false;
    if (unnamed_) {
        temporary_ = linkUnnamed(descriptor_, target_);
        linkedAsTarget = temporary_.empty();
        if (linkedAsTarget) {
            // The new target is this conversion's own: a failed close below
            // removes it, as it would a temporary file.
            temporary_ = target_;
        }
    }
    const int descriptor = descriptor_;
    descriptor_ = -1;
    closeChecked(descriptor, PumpSide::output);
    if (temporary_.empty()) {
        committed_ = true;
        return;
    }
    if (!linkedAsTarget && ::rename(temporary_.c_str(), target_.c_str()) != 0) {
        throw PumpFault(errno, PumpSide::output, "rename");
    }
    committed_ = true;
    if (sync) {
        syncFolderOf(target_);
    }
}
