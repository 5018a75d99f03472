// The byte-moving loops of every variant and the choice among them (see
// swap_kernels.h). The x86 variants are compiled for their instruction set
// function by function, so the rest of the build keeps the baseline target
// and runs on any x86-64; which one runs is decided from the processor.
#include "engine/swap/swap_kernels.h"

#include "engine/swap/scalar_swap.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#define PLYSWAP_X86_KERNELS 1
#include <immintrin.h>
#endif

namespace {

// Without shuffles every block goes record by record through the scalar
// loops, which the caller does itself when runBlocks is null.
const SwapKernels portableKernels{SwapKernelLevel::portable, swapValuesScalar, nullptr, nullptr};

#ifdef PLYSWAP_X86_KERNELS

// How far ahead of the bytes being converted the loops ask for bytes: the
// input often comes straight from the system's page cache, page by page,
// where the processor's own prefetching keeps stopping at page ends.
constexpr std::size_t prefetchDistance = 2048;

// Shuffle masks that reverse every value of 2, 4 or 8 bytes in 16 bytes,
// indexed by the value size.
alignas(16) constexpr std::uint8_t reverseMasks[9][16] = {
    {},
    {},
    {1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14},
    {},
    {3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12},
    {},
    {},
    {},
    {7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8},
};

__attribute__((target("ssse3"))) inline __m128i load16(const std::uint8_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

__attribute__((target("ssse3"))) inline void store16(std::uint8_t* at, __m128i value) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), value);
}

__attribute__((target("ssse3"))) void swapValuesSsse3(const std::uint8_t* from, std::uint8_t* to,
                                                      std::size_t count, int size) {
    const std::size_t bytes = count * static_cast<std::size_t>(size);
    if (size == 1) {
        std::memcpy(to, from, bytes);
        return;
    }
    if (bytes < 16) {
        swapValuesScalar(from, to, count, size);
        return;
    }
    const __m128i mask = _mm_load_si128(reinterpret_cast<const __m128i*>(reverseMasks[size]));
    std::size_t i = 0;
    for (; i + 64 <= bytes; i += 64) {
        const __m128i a = load16(from + i);
        const __m128i b = load16(from + i + 16);
        const __m128i c = load16(from + i + 32);
        const __m128i d = load16(from + i + 48);
        store16(to + i, _mm_shuffle_epi8(a, mask));
        store16(to + i + 16, _mm_shuffle_epi8(b, mask));
        store16(to + i + 32, _mm_shuffle_epi8(c, mask));
        store16(to + i + 48, _mm_shuffle_epi8(d, mask));
    }
    for (; i + 16 <= bytes; i += 16) {
        store16(to + i, _mm_shuffle_epi8(load16(from + i), mask));
    }
    if (i < bytes) {
        // The last 16 bytes again: they start on a value, since both the
        // length and 16 are multiples of the value size.
        store16(to + bytes - 16, _mm_shuffle_epi8(load16(from + bytes - 16), mask));
    }
}

__attribute__((target("avx2"))) inline __m256i load32(const std::uint8_t* at) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

__attribute__((target("avx2"))) inline void store32(std::uint8_t* at, __m256i value) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), value);
}

__attribute__((target("avx2"))) void swapValuesAvx2(const std::uint8_t* from, std::uint8_t* to,
                                                    std::size_t count, int size) {
    const std::size_t bytes = count * static_cast<std::size_t>(size);
    if (size == 1) {
        std::memcpy(to, from, bytes);
        return;
    }
    if (bytes < 32) {
        swapValuesSsse3(from, to, count, size);
        return;
    }
    // The same reversal in both 16-byte lanes.
    const __m256i mask = _mm256_broadcastsi128_si256(
        _mm_load_si128(reinterpret_cast<const __m128i*>(reverseMasks[size])));
    std::size_t i = 0;
    for (; i + 128 <= bytes; i += 128) {
        _mm_prefetch(reinterpret_cast<const char*>(from + i + prefetchDistance), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(from + i + prefetchDistance + 64), _MM_HINT_T0);
        const __m256i a = load32(from + i);
        const __m256i b = load32(from + i + 32);
        const __m256i c = load32(from + i + 64);
        const __m256i d = load32(from + i + 96);
        store32(to + i, _mm256_shuffle_epi8(a, mask));
        store32(to + i + 32, _mm256_shuffle_epi8(b, mask));
        store32(to + i + 64, _mm256_shuffle_epi8(c, mask));
        store32(to + i + 96, _mm256_shuffle_epi8(d, mask));
    }
    for (; i + 32 <= bytes; i += 32) {
        store32(to + i, _mm256_shuffle_epi8(load32(from + i), mask));
    }
    if (i < bytes) {
        store32(to + bytes - 32, _mm256_shuffle_epi8(load32(from + bytes - 32), mask));
    }
}

// One block program run over consecutive blocks. Each segment is loaded,
// shuffled and stored as a whole 16 bytes; the bytes past its values are
// stored unchanged and rewritten by the next segment or bulk step, which is
// why the steps go strictly in order. The counts of the records a block
// reaches are compared just before it is converted, so that no byte past the
// run is written, and in the same pass, so that the bytes are read once
// from memory.
template <void (*bulk)(const std::uint8_t*, std::uint8_t*, std::size_t, int)>
__attribute__((target("ssse3"), always_inline)) inline std::size_t
runBlocksBody(const std::uint8_t* from, std::uint8_t* to, std::size_t bytes, const SwapPlan& plan,
              const BlockProgram& program) {
    if (program.steps.empty()) {
        return 0;
    }
    const ShuffleSegment* segments = program.segments.data();
    const std::size_t blockBytes = program.bytes;
    const std::size_t recordBytes = plan.recordBytes;
    // Most faces: one count of one byte.
    const bool oneByte = plan.checks.size() == 1 && plan.checks.front().size == 1;
    const std::size_t countOffset = oneByte ? plan.checks.front().offset : 0;
    const std::uint8_t want = oneByte ? plan.checks.front().bytes[0] : 0;
    const bool segmentsOnly = program.steps.size() == 1 && program.steps.front().bulkCount == 0;
    const std::size_t segmentCount = program.segments.size();

    // The commonest shapes (a triangle of one count byte and three 4-byte
    // indices, a vertex of floats and colour bytes) are records of at most
    // 16 bytes with one count byte or none, converted by one shuffle each: a
    // loop of its own, with the counts compared first and nothing looked up
    // per record. A store reaches the next record's first bytes, which the
    // next store rewrites, so only records whose 16 bytes lie within the run
    // checked so far are converted here.
    const BlockProgram& single = plan.singles;
    if (single.records == 1 && single.segments.size() == 1 && single.steps.size() == 1 &&
        single.steps.front().bulkCount == 0 && single.segments[0].offset == 0 &&
        (oneByte || plan.checks.empty())) {
        const std::size_t inBytes = bytes / recordBytes;
        const __m128i mask =
            _mm_load_si128(reinterpret_cast<const __m128i*>(single.segments[0].mask));
        // A chunk of records at a time: their counts are compared and then
        // they are shuffled while their lines are still at hand.
        constexpr std::size_t chunk = 64;
        std::size_t checked = 0; // records [0, checked) have the counts
        std::size_t stored = 0;  // records [0, stored) are converted
        for (;;) {
            const std::size_t chunkEnd = std::min(inBytes, checked + chunk);
            std::size_t r = checked;
            if (oneByte) {
                const std::uint8_t* at = from + countOffset;
                while (r < chunkEnd && at[r * recordBytes] == want) {
                    ++r;
                }
            } else {
                r = chunkEnd;
            }
            const bool runEnds = r < chunkEnd || r == inBytes;
            checked = r;
            const std::size_t runBytes = checked * recordBytes;
            const std::size_t reachable = runBytes >= 16 ? (runBytes - 16) / recordBytes + 1 : 0;
            for (; stored + 4 <= reachable; stored += 4) {
                const std::size_t at = stored * recordBytes;
                const __m128i a = load16(from + at);
                const __m128i b = load16(from + at + recordBytes);
                const __m128i c = load16(from + at + 2 * recordBytes);
                const __m128i d = load16(from + at + 3 * recordBytes);
                store16(to + at, _mm_shuffle_epi8(a, mask));
                store16(to + at + recordBytes, _mm_shuffle_epi8(b, mask));
                store16(to + at + 2 * recordBytes, _mm_shuffle_epi8(c, mask));
                store16(to + at + 3 * recordBytes, _mm_shuffle_epi8(d, mask));
            }
            for (; stored < reachable; ++stored) {
                const std::size_t at = stored * recordBytes;
                store16(to + at, _mm_shuffle_epi8(load16(from + at), mask));
            }
            if (runEnds) {
                return stored;
            }
        }
    }

    // Records [0, checkedEnd) have been found to have the counts.
    std::size_t checkedEnd = 0;
    const std::uint8_t* const start = from;
    for (std::size_t b = 0;; ++b, from += blockBytes, to += blockBytes) {
        // The records the block reaches, which must lie in the bytes.
        const std::size_t wanted = b * program.records + program.checkedRecords;
        if (wanted * recordBytes > bytes) {
            return b * program.records;
        }
        if (oneByte) {
            const std::uint8_t* at = start + countOffset + checkedEnd * recordBytes;
            std::size_t r = checkedEnd;
            for (; r + 4 <= wanted; r += 4, at += 4 * recordBytes) {
                if (((at[0] ^ want) | (at[recordBytes] ^ want) | (at[2 * recordBytes] ^ want) |
                     (at[3 * recordBytes] ^ want)) != 0) {
                    return b * program.records;
                }
            }
            for (; r < wanted; ++r, at += recordBytes) {
                if (*at != want) {
                    return b * program.records;
                }
            }
        } else if (!plan.checks.empty()) {
            for (std::size_t r = checkedEnd; r < wanted; ++r) {
                if (!recordHasCounts(start + r * recordBytes, plan)) {
                    return b * program.records;
                }
            }
        }
        checkedEnd = std::max(checkedEnd, wanted);
        if (segmentsOnly) {
            // Small records of mixed sizes: nothing but segments.
            for (std::size_t s = 0; s < segmentCount; ++s) {
                const ShuffleSegment& segment = segments[s];
                const __m128i mask = _mm_load_si128(reinterpret_cast<const __m128i*>(segment.mask));
                store16(to + segment.offset, _mm_shuffle_epi8(load16(from + segment.offset), mask));
            }
            continue;
        }
        for (const BlockStep& step : program.steps) {
            for (std::uint32_t s = step.firstSegment; s < step.endSegment; ++s) {
                const ShuffleSegment& segment = segments[s];
                const __m128i mask = _mm_load_si128(reinterpret_cast<const __m128i*>(segment.mask));
                store16(to + segment.offset, _mm_shuffle_epi8(load16(from + segment.offset), mask));
            }
            if (step.bulkCount != 0) {
                bulk(from + step.bulkOffset, to + step.bulkOffset, step.bulkCount, step.bulkSize);
            }
        }
    }
}

// Permuted periods (see PermutedPeriod), 32 bytes at a time with AVX2.
// Each period's count bytes are compared first, all of them, and only then
// is the period written, so no record that lacks the counts is touched.
__attribute__((target("ssse3"))) inline __m128i permutedLane(const std::uint8_t* from,
                                                            const std::uint8_t* fromBefore,
                                                            const std::uint8_t* fromAfter) {
    return _mm_or_si128(_mm_shuffle_epi8(load16(from - 8), load16(fromBefore)),
                        _mm_shuffle_epi8(load16(from + 8), load16(fromAfter)));
}

// The first lane of a call, whose 8 bytes before may not be readable.
__attribute__((target("ssse3"))) inline void permutedFirstLane(const std::uint8_t* from,
                                                              std::uint8_t* to,
                                                              const PermutedPeriod& period) {
    store16(to, _mm_or_si128(_mm_shuffle_epi8(load16(from), load16(period.firstFromStart)),
                             _mm_shuffle_epi8(load16(from + 8), load16(period.firstFromAfter))));
}

__attribute__((target("ssse3"))) std::size_t runBlocksSsse3(const std::uint8_t* from,
                                                            std::uint8_t* to, std::size_t bytes,
                                                            const SwapPlan& plan,
                                                            const BlockProgram& program) {
    return runBlocksBody<swapValuesSsse3>(from, to, bytes, plan, program);
}

__attribute__((target("avx2"))) std::size_t runBlocksAvx2(const std::uint8_t* from,
                                                          std::uint8_t* to, std::size_t bytes,
                                                          const SwapPlan& plan,
                                                          const BlockProgram& program) {
    return runBlocksBody<swapValuesAvx2>(from, to, bytes, plan, program);
}

__attribute__((target("avx2"))) inline bool permutedCountsMatch32(const std::uint8_t* from,
                                                                 const PermutedPeriod& period) {
    __m256i differ = _mm256_setzero_si256();
    for (const PermutedChunk& chunk : period.chunks) {
        differ = _mm256_or_si256(
            differ, _mm256_and_si256(_mm256_xor_si256(load32(from), load32(chunk.counts)),
                                     load32(chunk.countMask)));
        from += 32;
    }
    return _mm256_testz_si256(differ, differ) != 0;
}

__attribute__((target("avx2"))) std::size_t runPermutedAvx2(const std::uint8_t* from,
                                                            std::uint8_t* to, std::size_t bytes,
                                                            const PermutedPeriod& period) {
    const std::size_t periodBytes = period.bytes;
    const std::size_t chunks = period.chunks.size();
    const PermutedChunk* const table = period.chunks.data();
    std::size_t at = 0;
    for (; chunks != 0 && at + periodBytes + 8 <= bytes; at += periodBytes) {
        if (period.checked && !permutedCountsMatch32(from + at, period)) {
            break;
        }
        std::size_t k = 0;
        if (at == 0) {
            permutedFirstLane(from, to, period);
            store16(to + 16, permutedLane(from + 16, table[0].fromBefore + 16,
                                          table[0].fromAfter + 16));
            k = 1;
        }
        for (; k < chunks; ++k) {
            const PermutedChunk& chunk = table[k];
            const std::uint8_t* in = from + at + 32 * k;
            _mm_prefetch(reinterpret_cast<const char*>(in + prefetchDistance), _MM_HINT_T0);
            store32(to + at + 32 * k,
                    _mm256_or_si256(_mm256_shuffle_epi8(load32(in - 8), load32(chunk.fromBefore)),
                                    _mm256_shuffle_epi8(load32(in + 8), load32(chunk.fromAfter))));
        }
    }
    return chunks == 0 ? 0 : at / periodBytes * period.records;
}

// 16-byte shuffles are too narrow for permuted periods to pay: two loads
// and two shuffles per 16 bytes cost more than one shuffle per record.
const SwapKernels ssse3Kernels{SwapKernelLevel::ssse3, swapValuesSsse3, runBlocksSsse3, nullptr};
const SwapKernels avx2Kernels{SwapKernelLevel::avx2, swapValuesAvx2, runBlocksAvx2,
                              runPermutedAvx2};

#endif

const SwapKernels* kernelsOf(SwapKernelLevel level) {
    switch (level) {
#ifdef PLYSWAP_X86_KERNELS
    case SwapKernelLevel::avx2:
        return __builtin_cpu_supports("avx2") ? &avx2Kernels : nullptr;
    case SwapKernelLevel::ssse3:
        return __builtin_cpu_supports("ssse3") ? &ssse3Kernels : nullptr;
#endif
    case SwapKernelLevel::portable:
        return &portableKernels;
    default:
        return nullptr;
    }
}

const SwapKernels* bestKernels() {
    for (SwapKernelLevel level : {SwapKernelLevel::avx2, SwapKernelLevel::ssse3}) {
        if (const SwapKernels* kernels = kernelsOf(level)) {
            return kernels;
        }
    }
    return &portableKernels;
}

std::atomic<const SwapKernels*>& kernelsInUse() {
    static std::atomic<const SwapKernels*> inUse{bestKernels()};
    return inUse;
}

} // namespace

bool swapKernelsSupported(SwapKernelLevel level) {
    return kernelsOf(level) != nullptr;
}

const SwapKernels& swapKernels() {
    return *kernelsInUse().load(std::memory_order_relaxed);
}

bool chooseSwapKernels(SwapKernelLevel level) {
    const SwapKernels* kernels = kernelsOf(level);
    if (kernels == nullptr) {
        return false;
    }
    kernelsInUse().store(kernels, std::memory_order_relaxed);
    return true;
}
