// An OutputSink into memory of its own, for a part of a body converted on a
// helper thread and handed to the real sink afterwards, in order. The
// memory starts on a page boundary and is kept from one part to the next:
// it grows to the largest part's output and no further.
#pragma once

#include "engine/stream/element_codec.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

class ChunkSink final : public OutputSink {
public:
    std::span<std::uint8_t> room(std::size_t bytes) override {
        if (capacity_ - used_ < bytes) {
            grow(used_ + bytes);
        }
        return {bytes_.get() + used_, capacity_ - used_};
    }
    void wrote(std::size_t bytes) override { used_ += bytes; }

    std::span<const std::uint8_t> written() const { return {bytes_.get(), used_}; }
    void clear() { used_ = 0; }

    // Copies what was written into out.
    void handTo(OutputSink& out) const {
        for (std::size_t at = 0; at < used_;) {
            const std::span<std::uint8_t> room = out.room(std::min(used_ - at, maxRoomRequest));
            const std::size_t part = std::min(room.size(), used_ - at);
            std::memcpy(room.data(), bytes_.get() + at, part);
            out.wrote(part);
            at += part;
        }
    }

private:
    static constexpr std::size_t pageBytes = 4096;

    struct Free {
        void operator()(std::uint8_t* bytes) const noexcept { std::free(bytes); }
    };

    void grow(std::size_t least) {
        std::size_t capacity = std::max<std::size_t>(capacity_ * 2, 256 * 1024);
        while (capacity < least) {
            capacity *= 2;
        }
        capacity = (capacity + pageBytes - 1) / pageBytes * pageBytes;
        std::unique_ptr<std::uint8_t, Free> bytes(
            static_cast<std::uint8_t*>(std::aligned_alloc(pageBytes, capacity)));
        if (!bytes) {
            throw std::bad_alloc();
        }
        if (used_ > 0) {
            std::memcpy(bytes.get(), bytes_.get(), used_);
        }
        bytes_ = std::move(bytes);
        capacity_ = capacity;
    }

    std::unique_ptr<std::uint8_t, Free> bytes_;
    std::size_t capacity_ = 0;
    std::size_t used_ = 0;
};
