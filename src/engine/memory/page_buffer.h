// Memory for the bytes handed to read(), write(), pread() and pwrite().
// Every such buffer starts on a page boundary: the system's copy between a
// file's pages and a buffer 16 bytes into a page (where new[] puts large
// blocks) takes about twice as long as the same copy into a page-aligned
// one. Every I/O buffer is made here, so the rule holds wherever one is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

// The alignment of every I/O buffer: a page of the machines this is built
// for (a larger page only means a buffer may start inside one).
inline constexpr std::size_t ioBufferAlignment = 4096;

struct PageRelease {
    void operator()(std::uint8_t* bytes) const noexcept {
        ::operator delete[](bytes, std::align_val_t{ioBufferAlignment});
    }
};

// Bytes that start on a page boundary, left uninitialised.
using PageBytes = std::unique_ptr<std::uint8_t[], PageRelease>;

// Throws std::bad_alloc when the memory cannot be had.
inline PageBytes allocatePageBytes(std::size_t size) {
    return PageBytes(
        static_cast<std::uint8_t*>(::operator new[](size, std::align_val_t{ioBufferAlignment})));
}

// For containers that hand their bytes to the system: each allocation
// starts on a page boundary.
template <typename T> struct PageAllocator {
    using value_type = T;

    PageAllocator() noexcept = default;
    template <typename U> PageAllocator(const PageAllocator<U>&) noexcept {}

    T* allocate(std::size_t count) {
        return static_cast<T*>(
            ::operator new (count * sizeof(T), std::align_val_t{ioBufferAlignment}));
    }
    void deallocate(T* items, std::size_t) noexcept {
        ::operator delete (items, std::align_val_t{ioBufferAlignment});
    }

    template <typename U> bool operator==(const PageAllocator<U>&) const noexcept { return true; }
};
