// BufferedFileSystem: opens files through another FileSystem and gives each
// open regular file a bounded read-ahead and write-behind, so that reading
// and writing a few bytes at a time costs few system calls. The read-ahead
// is filled with plain reads into one reused buffer: a short read is the end
// of the file, so a file cut short by another process ends sooner and never
// reads as zeros. Every handle on the same file shares one buffer, so what
// one handle writes the others read at once. Blocks of half a buffer or
// more go straight between the caller's memory and the system. Program
// thread only (and the exit path once that thread stopped).
// FIXME: what another process writes to a file open here may go unseen by
// reads that the read-ahead serves; the program only reads its own files.
#pragma once

#include "window/files/byte_file.h"

#include <cstddef>
#include <memory>
#include <vector>

class BufferedFileSystem final : public FileSystem {
public:
    // Small enough that the read-ahead, the run being written and the run
    // being filled stay in the processor's cache together: larger buffers
    // measured slower, as each byte then leaves the cache between the read,
    // the conversion and the write.
    static constexpr std::size_t defaultBufferBytes = std::size_t{256} << 10;

    // Each open file gets at most twice bufferBytes (and a sixteenth) of
    // read-ahead and bufferBytes of unwritten bytes, whatever its size.
    explicit BufferedFileSystem(FileSystem& underlying,
                                std::size_t bufferBytes = defaultBufferBytes);

    // The underlying file system opens (and closes) as the use says; every
    // written byte reaches it before its handle closes.
    OpenResult open(const std::string& name, FileAccess access, FileUse use) override;

    struct SharedFile; // the buffers of one open file

private:
    // The file the underlying system opened, given its buffers; anything
    // but a regular file comes back as it was.
    std::unique_ptr<ByteFile> adopt(std::unique_ptr<ByteFile> file);

    FileSystem& underlying_;
    std::size_t bufferBytes_;
    // The files open now, found again by identity when opened a second time.
    std::vector<std::weak_ptr<SharedFile>> openFiles_;
};
