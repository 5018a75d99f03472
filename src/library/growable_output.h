// Conversion in memory into memory the caller owns and enlarges on demand:
// what convertBytes is made of, and how a front end converts straight into
// an object of its own (the Python module's bytes) with no second buffer
// and no copy.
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
// binary target of a binary input (the header's format line may grow by a
// few bytes). A text output, or a binary one of a text input, may need more
// or less.
std::size_t likelyOutputBytes(std::size_t inputBytes);

// Converts input into output, as convertBytes does (progress, stop and
// errors alike); gives the bytes written, at output's start. What lies
// beyond them is not the conversion's.
std::size_t convertBytesInto(std::span<const std::uint8_t> input, GrowableOutput& output,
                             const Options& options);

} // namespace plyswap::detail
