// Writing into an OutputSink a little at a time: the room the sink last gave
// is kept and filled, and handed back (wrote) only when more is wanted than
// it has left or when the writer is done, so that small writes cost no call
// to the sink each.
#pragma once

#include "engine/stream/element_codec.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

class OutputRoom {
public:
    explicit OutputRoom(OutputSink& sink) : sink_(sink) {}
    ~OutputRoom() = default;
    OutputRoom(const OutputRoom&) = delete;
    OutputRoom& operator=(const OutputRoom&) = delete;

    // At least min(bytes, maxRoomRequest) bytes of free room at where().
    std::uint8_t* need(std::size_t bytes) {
        bytes = std::min(bytes, OutputSink::maxRoomRequest);
        if (room_.size() - used_ < bytes) {
            handOver();
            room_ = sink_.room(bytes);
            used_ = 0;
        }
        return room_.data() + used_;
    }
    std::size_t free() const { return room_.size() - used_; }
    // The next bytes of the room are written.
    void advance(std::size_t bytes) { used_ += bytes; }

    // Copies bytes in, asking for room as it goes.
    void put(const std::uint8_t* bytes, std::size_t length) {
        while (length > 0) {
            std::uint8_t* to = need(length);
            const std::size_t chunk = std::min(length, free());
            std::memcpy(to, bytes, chunk);
            advance(chunk);
            bytes += chunk;
            length -= chunk;
        }
    }
    void put(std::span<const std::uint8_t> bytes) { put(bytes.data(), bytes.size()); }

    // What was written goes to the sink; call before the sink is used
    // otherwise and at the end.
    void handOver() {
        if (used_ > 0) {
            sink_.wrote(used_);
        }
        room_ = {};
        used_ = 0;
    }

private:
    OutputSink& sink_;
    std::span<std::uint8_t> room_;
    std::size_t used_ = 0;
};
