// The compiled form of one record shape: where its values lie, how big each
// is, which list counts make a record of this shape, and a program of wide
// shuffles for a block of such records. Made once per shape, then applied to
// every record of a run, so that no property is looked at again per record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// One property of an element, reduced to what the conversion needs.
struct PropertyShape {
    bool isList = false;
    std::uint8_t valueSize = 1; // the value, or each item of a list
    std::uint8_t countSize = 1; // lists only
};

// Values of one size that follow each other in a record.
struct ValueRun {
    std::uint64_t offset = 0;
    std::uint64_t count = 0;
    std::uint8_t size = 1;
};

// A list count as it lies in the input: a record has this plan's shape when
// the bytes at offset are these.
struct CountCheck {
    std::uint64_t offset = 0;
    std::uint8_t size = 1;
    std::uint8_t bytes[8] = {};
};

// Up to 16 bytes of whole values, reversed by one byte shuffle: byte i of the
// result is byte mask[i] of the 16 bytes loaded at offset. Bytes past the
// segment's own values keep their place; the following step rewrites them.
struct ShuffleSegment {
    std::uint64_t offset = 0;
    alignas(16) std::uint8_t mask[16] = {};
};

// The segments [firstSegment, endSegment) in order, then, when bulkCount is
// not 0, a long run of values of one size swapped by full-width blocks.
struct BlockStep {
    std::uint32_t firstSegment = 0;
    std::uint32_t endSegment = 0;
    std::uint64_t bulkOffset = 0;
    std::uint64_t bulkCount = 0;
    std::uint8_t bulkSize = 1;
};

// A block of `records` records, `bytes` long, converted by the steps in
// order. The loads and stores reach up to `reach` bytes from the start of
// the block (past its end when the last segment is short), so a block is
// only given to the shuffles while that much input and output remain, and
// only when the `checkedRecords` records those bytes touch all have the
// plan's counts: no byte past the run is written.
struct BlockProgram {
    std::uint64_t records = 0;
    std::uint64_t bytes = 0;
    std::uint64_t reach = 0;
    std::uint64_t checkedRecords = 0;
    std::vector<ShuffleSegment> segments;
    std::vector<BlockStep> steps;
};

// One 32-byte chunk of a permuted period (see PermutedPeriod).
struct PermutedChunk {
    alignas(32) std::uint8_t fromBefore[32] = {};
    alignas(32) std::uint8_t fromAfter[32] = {};
    alignas(32) std::uint8_t counts[32] = {};
    alignas(32) std::uint8_t countMask[32] = {};
};

// Records converted 32 bytes at a time, a period of whole records at a
// time, the period being a multiple of 32 bytes. Chunk k of a period (its
// bytes 32k to 32k + 32) is written whole, as the OR of two byte shuffles
// that stay within 16-byte lanes: `fromBefore` picks from the 32 bytes read
// 8 bytes before the chunk, `fromAfter` from those read 8 bytes after it,
// and a mask byte of 0x80 gives 0. No value is longer than 8 bytes, so each
// byte of a lane comes from one of the two. The whole period is converted
// only when its input bytes equal `counts` wherever `countMask` is 0xFF:
// the list counts of all its records. Every store is exact, so unlike the
// shuffle segments nothing past a record is written; the reads reach 8
// bytes past the period, and the input must not be the output.
struct PermutedPeriod {
    std::uint64_t records = 0;
    std::uint64_t bytes = 0;
    bool checked = false; // some chunk holds count bytes
    std::vector<PermutedChunk> chunks;
    // The first lane of the first chunk of a call, for which the 8 bytes
    // before it may not be readable: shuffles of the 16 bytes read at the
    // chunk and of those read 8 bytes after it.
    alignas(16) std::uint8_t firstFromStart[16] = {};
    alignas(16) std::uint8_t firstFromAfter[16] = {};
};

struct SwapPlan {
    std::vector<std::uint64_t> counts; // the item count of each list, in order
    std::uint64_t recordBytes = 0;
    std::vector<CountCheck> checks;
    std::vector<ValueRun> runs;
    // Every value of the record has this size (1, 2, 4 or 8), so any run of
    // such records is one long run of values; 0 when the sizes are mixed.
    int uniformSize = 0;
    // No steps unless asked for and the sizes are mixed. Runs go by blocks
    // of several records (when records are small) as far as they can, then
    // record by record by `singles`, so that short runs need not go value by
    // value.
    BlockProgram blocks;
    BlockProgram singles; // no steps when blocks holds one record
    // Tried before the blocks; no chunks when the sizes are uniform or the
    // records are long.
    PermutedPeriod permuted;
};

// Whether the record at `record` has the plan's list counts.
inline bool recordHasCounts(const std::uint8_t* record, const SwapPlan& plan) {
    for (const CountCheck& check : plan.checks) {
        const std::uint8_t* at = record + check.offset;
        for (unsigned i = 0; i < check.size; ++i) {
            if (at[i] != check.bytes[i]) {
                return false;
            }
        }
    }
    return true;
}

// Runs of at least this many bytes are swapped by full-width blocks rather
// than packed into shuffle segments.
constexpr std::uint64_t bulkRunBytes = 32;

// The plan of records whose lists have these counts. recordBytes must be
// known to fit in memory (the caller has seen the whole record). The count
// bytes are written in the input's byte order.
SwapPlan makeSwapPlan(std::span<const PropertyShape> properties,
                      std::span<const std::uint64_t> counts, std::uint64_t recordBytes,
                      bool inputBigEndian, bool withBlocks);
