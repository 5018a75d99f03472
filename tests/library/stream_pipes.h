// convertStream between two pipes: one thread feeds the input pipe, another
// drains the output pipe, the caller converts between them.
#pragma once

#include <plyswap/plyswap.h>

#include <string>

namespace library_test {

struct StreamRun {
    std::string output; // every byte the reader received
    plyswap::Report report;
};

// Throws what convertStream throws, once both pipes are drained and closed;
// received then holds what was sent before the failure.
StreamRun convertThroughPipes(const std::string& input, const plyswap::Options& options,
                              std::string* received = nullptr);

} // namespace library_test
