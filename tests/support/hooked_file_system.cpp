/*
 * Puts a wrapper around a file as it is opened, so that the hooks run before its transfers. The
 * wrapper refers back to the file system instead of copying the hooks: a hook set after the open
 * still takes effect, and the file system must outlive its files.
 */
#include "support/hooked_file_system.h"

#include <memory>
#include <utility>

namespace {

class HookedFile final : public ByteFile {
public:
    HookedFile(const HookedFileSystem& system, std::string name, std::unique_ptr<ByteFile> file)
        : system_(system), name_(std::move(name)), file_(std::move(file)) {}

    TransferResult readAt(std::int64_t offset, std::uint8_t* buffer, std::int64_t length) override {
        if (system_.beforeRead) {
            const FileFault fault = system_.beforeRead({name_, offset, length});
            if (fault != FileFault::none) {
                // The hook's fault stands in for the read: no bytes are reported and the wrapped
                // file is not asked.
                return {0, fault};
            }
        }
        return file_->readAt(offset, buffer, length);
    }
    TransferResult writeAt(std::int64_t offset, const std::uint8_t* buffer,
                           std::int64_t length) override {
        if (system_.beforeWrite) {
            system_.beforeWrite(offset, length);
        }
        return file_->writeAt(offset, buffer, length);
    }
    FileFault flush() override { return file_->flush(); }
    void close() override { file_->close(); }
    FileIdentity identity() const override { return file_->identity(); }

private:
    const HookedFileSystem& system_;
    std::string name_;
    std::unique_ptr<ByteFile> file_;
};

} // namespace

OpenResult HookedFileSystem::open(const std::string& name, FileAccess access, FileUse use) {
    OpenResult opened = underlying_.open(name, access, use);
    // A failed open has nothing to wrap and goes back with its fault unchanged.
    if (opened.file) {
        opened.file = std::make_unique<HookedFile>(*this, name, std::move(opened.file));
    }
    return opened;
}
