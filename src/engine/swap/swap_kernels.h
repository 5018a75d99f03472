// The loops that move the bytes, in one variant per instruction set: plain
// C++ for any processor, 16-byte shuffles (SSSE3) and 32-byte shuffles (AVX2)
// on x86-64. The best one the processor runs is chosen once; the tests and
// the benchmark may choose another, so that every variant runs on one
// machine.
#pragma once

#include "engine/swap/swap_plan.h"

#include <cstddef>
#include <cstdint>

enum class SwapKernelLevel : std::uint8_t { portable, ssse3, avx2 };

struct SwapKernels {
    SwapKernelLevel level = SwapKernelLevel::portable;
    // Writes count values of size bytes each (1, 2, 4 or 8), reversed, from
    // from into to; reads and writes only those count * size bytes.
    void (*swapValues)(const std::uint8_t* from, std::uint8_t* to, std::size_t count,
                       int size) = nullptr;
    // Converts the records at from by blocks of the program (one of the
    // plan's), from the first on, as long as the records a block reaches
    // lie wholly within `bytes` and have the plan's counts (checked here,
    // while the bytes are brought in anyway); gives how many records it
    // converted. Null when the variant has no shuffles.
    std::size_t (*runBlocks)(const std::uint8_t* from, std::uint8_t* to, std::size_t bytes,
                             const SwapPlan& plan, const BlockProgram& program) = nullptr;
    // Converts the records at from by whole periods, from the first on, as
    // long as a period and the 8 bytes after it lie within `bytes` and its
    // records have the plan's counts; gives how many records it converted.
    // Reads nothing before from; from and to must not overlap. Null unless
    // the variant has 32-byte shuffles.
    std::size_t (*runPermuted)(const std::uint8_t* from, std::uint8_t* to, std::size_t bytes,
                               const PermutedPeriod& period) = nullptr;
};

// Whether this processor (and this build) can run the variant.
bool swapKernelsSupported(SwapKernelLevel level);

// The variant in use: the best supported, unless chosen.
const SwapKernels& swapKernels();

// Makes a supported variant the one in use for converters made from now on;
// false, and no change, when it is not supported.
bool chooseSwapKernels(SwapKernelLevel level);
