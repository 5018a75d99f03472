// BufferedFileSystem: opens files through another FileSystem and gives each
// open regular file a bounded read-ahead and write-behind, so that reading
// and writing a few bytes at a time costs few system calls. Where the file
// can be mapped, the read-ahead is a mapped window of it, which spares the
// system a copy of every byte read. Every handle on
// the same file shares one buffer, so what one handle writes the others read
// at once. A full run of written bytes may go to the system on a thread of
// this file system's own while the program thread does a file's work (see
// WorkWhileWriting); the program thread waits for it within the same
// transfer. Program thread only (and the exit path once that thread stopped).
// FIXME: what another process writes to a file open here may go unseen by
// reads that the read-ahead serves; the program only reads its own files.
#pragma once

#include "files/byte_file.h"

#include <cstddef>
#include <memory>
#include <vector>

class BackgroundWriter;

class BufferedFileSystem final : public FileSystem {
public:
    static constexpr std::size_t defaultBufferBytes = std::size_t{1} << 20;

    // Each open file gets at most bufferBytes of read-ahead and as many of
    // unwritten bytes, whatever its size.
    explicit BufferedFileSystem(FileSystem& underlying,
                                std::size_t bufferBytes = defaultBufferBytes);
    ~BufferedFileSystem() override;
    BufferedFileSystem(const BufferedFileSystem&) = delete;
    BufferedFileSystem& operator=(const BufferedFileSystem&) = delete;

    OpenResult open(const std::string& name, FileAccess access) override;
    // A file opened elsewhere, given the same buffers as one opened here;
    // anything but a regular file comes back as it was.
    std::unique_ptr<ByteFile> adopt(std::unique_ptr<ByteFile> file);

    struct SharedFile; // the buffers of one open file

private:
    FileSystem& underlying_;
    std::size_t bufferBytes_;
    // The files open now, found again by identity when opened a second time.
    std::vector<std::weak_ptr<SharedFile>> openFiles_;
    // Writes full runs while the program thread works; started when first used.
    std::shared_ptr<BackgroundWriter> writer_;
};
