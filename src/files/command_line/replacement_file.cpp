// The output destinations of the command-line front end: a new temporary
// file beside the target, renamed over it on success and removed otherwise,
// or a stream for a target that is no regular file.

#include "files/command_line/output_destination.h"

#include "files/command_line/open_descriptor.h"
#include "files/command_line/stream_files.h"

#include <cerrno>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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

// ".NAME.plyswap-XXXXXX": hidden, recognisably ours, and beside the target
// so that the rename stays within one file system. A name component may
// hold 255 bytes; a target whose own name nearly fills that gives up the end
// of its name in the temporary's.
constexpr std::size_t longestComponent = 255;
constexpr char temporaryMark[] = ".plyswap-";
constexpr std::size_t suffixLength = 6;

std::string temporaryNameFor(const std::string& target, std::mt19937_64& random) {
    static constexpr char letters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const std::size_t room = longestComponent - 1 - (sizeof temporaryMark - 1) - suffixLength;
    std::string name = "." + baseOf(target).substr(0, room) + temporaryMark;
    for (std::size_t i = 0; i < suffixLength; ++i) {
        name += letters[random() % (sizeof letters - 1)];
    }
    const std::string folder = folderOf(target);
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// Where a chain of symbolic links ends, whether or not a file is there yet:
// a dangling link names the file to create. Other names come back as given.
std::string linkEnd(std::string path) {
    constexpr int mostHops = 40; // as the system allows when it follows links
    for (int hop = 0; hop < mostHops; ++hop) {
        struct stat link {};
        if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
            return path;
        }
        std::string target(static_cast<std::size_t>(link.st_size > 0 ? link.st_size : 255) + 1,
                           '\0');
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0 || static_cast<std::size_t>(length) >= target.size()) {
            return path;
        }
        target.resize(static_cast<std::size_t>(length));
        path = target.starts_with('/') ? target : folderOf(path) + "/" + target;
    }
    return path;
}

// Puts a folder's entries (a rename in it) on the disk.
bool syncFolder(const std::string& folder, OpenDescriptor& noted) {
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        noted.noteError(errno);
        return false;
    }
    const bool synced = ::fsync(descriptor) == 0;
    if (!synced) {
        noted.noteError(errno);
    }
    ::close(descriptor);
    return synced;
}

std::mt19937_64& temporaryNameRandom() {
    static std::mt19937_64 random{std::random_device{}() ^
                                  (static_cast<std::uint64_t>(::getpid()) << 32)};
    return random;
}

class ReplacementFile final : public OutputDestination {
public:
    ReplacementFile(std::shared_ptr<OpenDescriptor> descriptor, const FileIdentity& identity,
                    std::string temporary, std::string target, bool sync)
        : descriptor_(std::move(descriptor)), identity_(identity), temporary_(std::move(temporary)),
          target_(std::move(target)), sync_(sync) {}
    ~ReplacementFile() override {
        if (!done_) {
            discard();
        }
    }

    // The descriptor stays open after the engine is done with the file, for
    // commit to sync it before it is closed, or for discard to close it.
    std::unique_ptr<ByteFile> takeFile() override {
        return positionalFile(descriptor_, identity_, false);
    }

    // Only a file that was wholly written and closed replaces the target.
    // Synced, the new file is on the disk before the rename and the rename
    // after it: a crash at any moment leaves the old file or the new one.
    bool commit() override {
        if (sync_ && !descriptor_->sync()) {
            discard();
            return false;
        }
        descriptor_->close();
        if (descriptor_->watch().closeFailed) {
            discard();
            return false;
        }
        if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
            descriptor_->noteError(errno);
            discard();
            return false;
        }
        done_ = true;
        return !sync_ || syncFolder(folderOf(target_), *descriptor_);
    }

    void discard() override {
        descriptor_->close();
        if (!done_) {
            ::unlink(temporary_.c_str());
            done_ = true;
        }
    }

private:
    std::shared_ptr<OpenDescriptor> descriptor_;
    FileIdentity identity_;
    std::string temporary_;
    std::string target_;
    bool sync_;
    bool done_ = false;
};

// An existing target that is no regular file (a pipe, a terminal,
// /dev/null) cannot be replaced by a rename: it is written as a stream.
DestinationOpening openStreamTarget(const std::string& target, std::shared_ptr<FileWatch> watch) {
    int descriptor;
    do {
        descriptor = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    } while (descriptor < 0 && errno == EINTR && !watch->stopping());
    if (descriptor < 0) {
        return {nullptr, errno};
    }
    return {makeOutputStream(descriptor, true, std::move(watch)), 0};
}

} // namespace

DestinationOpening openOutputDestination(const std::string& target,
                                         std::shared_ptr<FileWatch> watch, bool sync) {
    if (!watch) {
        watch = std::make_shared<FileWatch>();
    }
    std::string replaced = target;
    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (!exists && errno != ENOENT) {
        return {nullptr, errno};
    }
    if (exists && S_ISDIR(existing.st_mode)) {
        return {nullptr, EISDIR};
    }
    if (exists && !S_ISREG(existing.st_mode)) {
        return openStreamTarget(target, std::move(watch));
    }
    // A link stays; the file it leads to is the one replaced, or created
    // when the link dangles.
    replaced = linkEnd(target);

    std::string temporary;
    int descriptor = -1;
    for (int attempt = 0; attempt < 100 && descriptor < 0; ++attempt) {
        temporary = temporaryNameFor(replaced, temporaryNameRandom());
        descriptor =
            ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (descriptor < 0 && errno != EEXIST && errno != EINTR) {
            break;
        }
    }
    if (descriptor < 0) {
        return {nullptr, errno};
    }
    if (exists) {
        // The replacement looks like what it replaces; where the system
        // refuses (another owner), it keeps this process's own.
        if (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid()) {
            [[maybe_unused]] const int ignored =
                ::fchown(descriptor, existing.st_uid, existing.st_gid);
        }
        ::fchmod(descriptor, existing.st_mode & 0777);
    }
    struct stat created {};
    FileIdentity identity;
    identity.regularFile = true;
    if (::fstat(descriptor, &created) == 0) {
        identity.device = static_cast<std::uint64_t>(created.st_dev);
        identity.inode = static_cast<std::uint64_t>(created.st_ino);
    }
    auto open = std::make_shared<OpenDescriptor>(descriptor, true, std::move(watch));
    return {std::make_unique<ReplacementFile>(std::move(open), identity, std::move(temporary),
                                              std::move(replaced), sync),
            0};
}

DestinationOpening openStandardOutputDestination(std::shared_ptr<FileWatch> watch) {
    return {makeOutputStream(STDOUT_FILENO, false, std::move(watch)), 0};
}
