// Conversion in memory into memory the caller owns and enlarges on demand,
// as a C++ interface over plyswap_convert_grow: how a front end converts
// straight into an object of its own (the Python module's bytes) with no
// second buffer and no copy. Uses the public interface alone.
#pragma once

#include <plyswap/plyswap.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace plyswap::detail {

// The caller's memory, filled from its start. Called on the converting
// thread only.
class GrowableOutput {
public:
    virtual ~GrowableOutput() = default;
    // All the memory there is now; may be empty.
    virtual std::span<std::uint8_t> memory() = 0;
    // Memory of at least bytes, its first bytes as they were written (the
    // conversion's so far); gives all of it. Throws std::bad_alloc when
    // there is none to have.
    virtual std::span<std::uint8_t> grow(std::size_t bytes) = 0;
};

// The memory a conversion of inputBytes is likely to need: enough for any
// binary target of a binary input.
inline std::size_t likelyOutputBytes(std::size_t inputBytes) {
    return plyswap_likely_output_size(inputBytes);
}

// Converts input into output, as convertBytes does (progress, stop and
// errors alike); gives the bytes written, at output's start. What lies
// beyond them is not the conversion's.
inline std::size_t convertBytesInto(std::span<const std::uint8_t> input, GrowableOutput& output,
                                    const Options& options) {
    struct Growth {
        GrowableOutput& output;
        std::exception_ptr thrown;
        static void* grow(void* data, std::size_t, std::size_t needed,
                          std::size_t* capacity) noexcept {
            auto& self = *static_cast<Growth*>(data);
            try {
                std::span<std::uint8_t> memory = self.output.memory();
                if (memory.size() < needed) {
                    memory = self.output.grow(needed);
                }
                *capacity = memory.size();
                return memory.data();
            } catch (...) {
                self.thrown = std::current_exception();
                return nullptr;
            }
        }
    } growth{output, {}};
    CallOptions call(options);
    OwnedError error;
    std::size_t written = 0;
    const int status = plyswap_convert_grow(input.data(), input.size(), &Growth::grow, &growth,
                                            &written, call.get(), nullptr, error.out());
    call.rethrowCallback();
    if (growth.thrown) {
        std::rethrow_exception(growth.thrown);
    }
    check(status, error);
    return written;
}

} // namespace plyswap::detail
