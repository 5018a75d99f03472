// Files of this machine through the engine's layer of system calls: open,
// pread, pwrite, ftruncate, close. The only place in the window that
// reaches the file system; what is the window's own here is how a refusal
// is classed as a FileFault, and what an input or an output is at its open
// and its close.

#include "engine/system/system_calls.h"
#include "window/files/byte_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>

namespace {

struct ErrnoClass {
    int code;
    FileFault fault;
};

// How the system's refusals fall into the classes that channel errors are
// mapped from. Anything not listed is "other".
constexpr ErrnoClass errnoClasses[] = {
    {ENOENT, FileFault::pathNotFound},
    {ENOTDIR, FileFault::pathNotFound},
    {EACCES, FileFault::accessDenied},
    {EPERM, FileFault::accessDenied},
    {EROFS, FileFault::accessDenied},
    {ETXTBSY, FileFault::accessDenied},
    // Lock and lease conflicts: someone else holds the file.
    {EAGAIN, FileFault::accessDenied},
    {ENOLCK, FileFault::accessDenied},
    {EDEADLK, FileFault::accessDenied},
    {ENXIO, FileFault::deviceMissing},
    {ENODEV, FileFault::deviceMissing},
};

// For a transfer, an offset the system will not use (too large, or on
// something without offsets) is a refused position.
constexpr int refusedPositionCodes[] = {EINVAL, EOVERFLOW, ESPIPE};

// How a refusal at an open is classed.
FileFault faultOfErrno(int code) {
    for (const auto& entry : errnoClasses) {
        if (entry.code == code) {
            return entry.fault;
        }
    }
    return FileFault::other;
}

// How a transfer's result is classed.
TransferResult transferResultOf(const posix::SystemTransfer& moved) {
    if (moved.error == 0) {
        return {moved.bytes, FileFault::none};
    }
    for (int refused : refusedPositionCodes) {
        if (refused == moved.error) {
            return {moved.bytes, FileFault::positionRefused};
        }
    }
    return {moved.bytes, faultOfErrno(moved.error)};
}

// A regular file open through the file system, shared by its handles.
struct OpenFile {
    FileIdentity identity;
    // Set by the open of a second handle while one is open; read by the
    // close of an output. Opens and closes may run on different threads.
    std::atomic<bool> openedTwice{false};
};

// The regular files open now, found again by identity when opened a second
// time under any name.
class OpenFiles {
public:
    std::shared_ptr<OpenFile> enter(const FileIdentity& identity) {
        const std::lock_guard lock(mutex_);
        std::erase_if(files_, [](const auto& file) { return file.expired(); });
        for (const auto& known : files_) {
            if (auto file = known.lock(); file && file->identity.sameFileAs(identity)) {
                file->openedTwice.store(true, std::memory_order_relaxed);
                return file;
            }
        }
        auto file = std::make_shared<OpenFile>();
        file->identity = identity;
        files_.push_back(file);
        return file;
    }

private:
    std::mutex mutex_;
    std::vector<std::weak_ptr<OpenFile>> files_; // guarded by mutex_
};

class PosixByteFile final : public ByteFile {
public:
    // cutAtClose: an output (see FileUse), known as one of the open files.
    PosixByteFile(int descriptor, const FileIdentity& identity,
                  std::shared_ptr<OpenFile> known = nullptr, bool cutAtClose = false)
        : descriptor_(descriptor), identity_(identity), known_(std::move(known)),
          cutAtClose_(cutAtClose && known_ != nullptr) {}
    ~PosixByteFile() override { close(); }

    TransferResult readAt(std::int64_t offset, std::uint8_t* buffer, std::int64_t length) override {
        return transferResultOf(posix::readFully(descriptor_, offset, buffer, length));
    }

    TransferResult writeAt(std::int64_t offset, const std::uint8_t* buffer,
                           std::int64_t length) override {
        const posix::SystemTransfer moved = posix::writeFully(descriptor_, offset, buffer, length);
        if (moved.bytes > 0) {
            writtenEnd_ = std::max(writtenEnd_, offset + moved.bytes);
        }
        return transferResultOf(moved);
    }

    // Every byte that any layer above writes reaches the system through
    // writeAt, so the end kept there is the true end of what was written.
    // The results of cutting and closing are not looked at: there is
    // nothing left to undo.
    void close() override {
        if (descriptor_ < 0) {
            return;
        }
        if (cutAtClose_ && writtenEnd_ >= 0 &&
            !known_->openedTwice.load(std::memory_order_relaxed)) {
            posix::cutFile(descriptor_, writtenEnd_);
        }
        posix::closeDescriptor(descriptor_);
        descriptor_ = -1;
        known_.reset();
    }

    FileIdentity identity() const override { return identity_; }

private:
    int descriptor_;
    FileIdentity identity_;
    std::shared_ptr<OpenFile> known_; // null for anything but a regular file
    bool cutAtClose_;
    // Offset just past the furthest byte written; -1 while none was.
    std::int64_t writtenEnd_ = -1;
};

constexpr int accessFlags(FileAccess access) {
    switch (access) {
    case FileAccess::readWrite:
        return O_RDWR;
    case FileAccess::readOnly:
        return O_RDONLY;
    case FileAccess::writeOnly:
        return O_WRONLY;
    }
    return O_RDWR;
}

struct OpenedDescriptor {
    int descriptor = -1; // -1 on failure
    FileIdentity identity;
    int error = 0; // errno of the failure
};

// Opens the name with the flags (O_CREAT or not) as a channel's file.
OpenedDescriptor openDescriptor(const std::string& name, int accessAndCreate) {
    // Opened without waiting: a pipe or a device with nobody at the other
    // end must not hang the program at its open. The flag is cleared again
    // below so that transfers wait as usual.
    const int flags = accessAndCreate | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    const int descriptor = posix::openRetrying(name.c_str(), flags, 0666);
    if (descriptor < 0) {
        return {-1, {}, errno};
    }
    const auto refuse = [descriptor](int code) {
        posix::closeDescriptor(descriptor);
        return OpenedDescriptor{-1, {}, code};
    };

    posix::DescriptorFacts facts;
    if (const int error = posix::statDescriptor(descriptor, facts); error != 0) {
        return refuse(error);
    }
    // A directory is not a file that a channel can read or write. The
    // system already refuses one when asked to create, but whether it
    // opens one for reading varies; refuse it here as writing is refused.
    if (facts.folder) {
        return refuse(EISDIR);
    }
    if (const int error = posix::waitAgain(descriptor); error != 0) {
        return refuse(error);
    }

    FileIdentity identity;
    identity.regularFile = facts.regular;
    identity.device = facts.device;
    identity.inode = facts.inode;
    return {descriptor, identity, 0};
}

OpenResult failedOpen(int code) {
    return {nullptr, faultOfErrno(code)};
}

// An input that is not there: it reads as an empty file, and only a write
// makes it, as an open that creates would have made it at once.
class MissingFile final : public ByteFile {
public:
    MissingFile(std::string name, int access) : name_(std::move(name)), access_(access) {}

    TransferResult readAt(std::int64_t offset, std::uint8_t* buffer, std::int64_t length) override {
        if (made_) {
            return made_->readAt(offset, buffer, length);
        }
        return {};
    }

    TransferResult writeAt(std::int64_t offset, const std::uint8_t* buffer,
                           std::int64_t length) override {
        if (!made_) {
            const OpenedDescriptor opened = openDescriptor(name_, access_ | O_CREAT);
            if (opened.descriptor < 0) {
                return {0, faultOfErrno(opened.error)};
            }
            made_ = std::make_unique<PosixByteFile>(opened.descriptor, opened.identity);
        }
        return made_->writeAt(offset, buffer, length);
    }

    void close() override {
        if (made_) {
            made_->close();
        }
    }

    // Not a regular file until it is made: nothing buffers it or takes it
    // for another name of the same file.
    FileIdentity identity() const override { return {}; }

private:
    std::string name_;
    int access_;
    std::unique_ptr<ByteFile> made_;
};

// The folder a name lies in, as the system would look it up.
std::string folderOf(const std::string& name) {
    const std::size_t slash = name.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : name.substr(0, slash);
}

// A missing input reads as empty where an open that creates would have
// created it; where such an open would be refused for the name itself (no
// name, a name that ends in a folder separator, a missing or unreachable
// folder) it is refused the same way.
OpenResult openMissingInput(const std::string& name, int access) {
    if (name.empty()) {
        return failedOpen(ENOENT);
    }
    if (name.back() == '/') {
        return failedOpen(EISDIR);
    }
    posix::DescriptorFacts folder;
    if (const int error = posix::statPath(folderOf(name).c_str(), folder); error != 0) {
        return failedOpen(error);
    }
    if (!folder.folder) {
        return failedOpen(ENOTDIR);
    }
    return {std::make_unique<MissingFile>(name, access), FileFault::none};
}

class PosixFileSystem final : public FileSystem {
public:
    OpenResult open(const std::string& name, FileAccess access, FileUse use) override {
        const int flags = accessFlags(access);
        const OpenedDescriptor opened =
            openDescriptor(name, use == FileUse::input ? flags : flags | O_CREAT);
        if (opened.descriptor < 0) {
            if (use == FileUse::input && opened.error == ENOENT) {
                return openMissingInput(name, flags);
            }
            return failedOpen(opened.error);
        }
        if (!opened.identity.regularFile) {
            return {std::make_unique<PosixByteFile>(opened.descriptor, opened.identity),
                    FileFault::none};
        }
        return {std::make_unique<PosixByteFile>(opened.descriptor, opened.identity,
                                                openFiles_.enter(opened.identity),
                                                use == FileUse::output),
                FileFault::none};
    }

private:
    OpenFiles openFiles_;
};

} // namespace

FileSystem& unbufferedPosixFileSystem() {
    static PosixFileSystem system;
    return system;
}
