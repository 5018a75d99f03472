// A window of a regular file mapped into memory, read only: the read-ahead
// reads the file's bytes where the system keeps them instead of having them
// copied into a buffer first.
//
// Another process may cut the file short while it is mapped; touching a
// page past the new end would then kill the program with SIGBUS. A handler
// puts a page of zeros in place of such a page, so the access completes,
// and marks the window damaged: its owner must drop it and read the file
// again, which then ends where it now ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class MappedBytes {
public:
    ~MappedBytes();
    MappedBytes(const MappedBytes&) = delete;
    MappedBytes& operator=(const MappedBytes&) = delete;

    const std::uint8_t* bytes() const { return bytes_; }
    std::int64_t length() const { return length_; }
    // Some page was found cut off and read as zeros.
    bool damaged() const;

private:
    friend std::unique_ptr<MappedBytes> mapFileBytes(int, std::int64_t, std::int64_t);
    MappedBytes() = default;

    void* mapping_ = nullptr;
    std::size_t mappedLength_ = 0;
    const std::uint8_t* bytes_ = nullptr;
    std::int64_t length_ = 0;
    int slot_ = -1;
};

// Maps up to length bytes of the open regular file from offset on, as far
// as the file reaches now; null when nothing can be mapped (not a regular
// file, offset at or past the end, too many windows open, or the system
// refuses).
std::unique_ptr<MappedBytes> mapFileBytes(int descriptor, std::int64_t offset, std::int64_t length);
