// Compiles a record shape into value runs, count checks and a block program
// of shuffle segments (see swap_plan.h).
#include "engine/swap/swap_plan.h"

#include <algorithm>
#include <numeric>

namespace {

// Records are grouped into blocks of at least this many bytes, so that the
// loop over a block's segments runs long enough to pay for its start.
constexpr std::uint64_t blockTargetBytes = 256;

void addRun(std::vector<ValueRun>& runs, std::uint64_t offset, std::uint64_t count,
            std::uint8_t size) {
    if (count == 0) {
        return;
    }
    if (!runs.empty()) {
        ValueRun& last = runs.back();
        if (last.size == size && last.offset + last.count * last.size == offset) {
            last.count += count;
            return;
        }
    }
    runs.push_back({offset, count, size});
}

// Packs values into segments of at most 16 bytes in order, cutting a
// segment only between values; a long run becomes a bulk step.
class BlockBuilder {
public:
    explicit BlockBuilder(BlockProgram& program) : program_(program) {}

    void add(const ValueRun& run) {
        if (run.count * run.size >= bulkRunBytes) {
            closeSegment();
            BlockStep step;
            step.firstSegment = firstOfStep_;
            step.endSegment = static_cast<std::uint32_t>(program_.segments.size());
            step.bulkOffset = run.offset;
            step.bulkCount = run.count;
            step.bulkSize = run.size;
            program_.steps.push_back(step);
            firstOfStep_ = step.endSegment;
            reach(run.offset + run.count * run.size);
            return;
        }
        std::uint64_t offset = run.offset;
        std::uint64_t left = run.count;
        while (left > 0) {
            if (used_ + run.size > 16) {
                closeSegment();
            }
            if (used_ == 0) {
                current_ = ShuffleSegment{};
                current_.offset = offset;
                for (std::uint8_t i = 0; i < 16; ++i) {
                    current_.mask[i] = i;
                }
            }
            const std::uint64_t fit = std::min<std::uint64_t>(left, (16 - used_) / run.size);
            for (std::uint64_t v = 0; v < fit; ++v) {
                for (unsigned b = 0; b < run.size; ++b) {
                    current_.mask[used_ + b] = static_cast<std::uint8_t>(used_ + run.size - 1 - b);
                }
                used_ += run.size;
            }
            offset += fit * run.size;
            left -= fit;
        }
    }

    void finish() {
        closeSegment();
        const auto end = static_cast<std::uint32_t>(program_.segments.size());
        if (end > firstOfStep_) {
            BlockStep step;
            step.firstSegment = firstOfStep_;
            step.endSegment = end;
            program_.steps.push_back(step);
        }
    }

private:
    void closeSegment() {
        if (used_ == 0) {
            return;
        }
        program_.segments.push_back(current_);
        reach(current_.offset + 16);
        used_ = 0;
    }

    void reach(std::uint64_t end) { program_.reach = std::max(program_.reach, end); }

    BlockProgram& program_;
    ShuffleSegment current_;
    unsigned used_ = 0;
    std::uint32_t firstOfStep_ = 0;
};

// The program of a block of `records` records of the plan.
BlockProgram blockProgram(const SwapPlan& plan, std::uint64_t records) {
    BlockProgram program;
    program.records = records;
    program.bytes = records * plan.recordBytes;
    program.reach = program.bytes;
    // The runs of the block's records, merged across record boundaries where
    // one record ends with values of the size the next begins with.
    std::vector<ValueRun> blockRuns;
    for (std::uint64_t r = 0; r < records; ++r) {
        for (const ValueRun& run : plan.runs) {
            addRun(blockRuns, r * plan.recordBytes + run.offset, run.count, run.size);
        }
    }
    BlockBuilder builder(program);
    for (const ValueRun& run : blockRuns) {
        builder.add(run);
    }
    builder.finish();
    program.checkedRecords = (program.reach + plan.recordBytes - 1) / plan.recordBytes;
    return program;
}

// Records up to this long are given a permuted period: at most 32 records,
// 64 chunks and 8 KiB of masks, which stay in the cache beside the data.
constexpr std::uint64_t permutedRecordBytes = 64;

// Periods are made at least about this long where records are short.
constexpr std::uint64_t permutedPeriodBytes = 256;

// Lane-local shuffle masks: out[i] = in[mask[i]] within each 16 bytes.
constexpr std::uint8_t zeroByte = 0x80;

PermutedPeriod permutedPeriod(const SwapPlan& plan) {
    PermutedPeriod period;
    const std::uint64_t recordBytes = plan.recordBytes;
    // Where each byte of a record comes from.
    std::vector<std::uint64_t> source(recordBytes);
    for (std::uint64_t i = 0; i < recordBytes; ++i) {
        source[i] = i;
    }
    for (const ValueRun& run : plan.runs) {
        for (std::uint64_t v = 0; v < run.count; ++v) {
            const std::uint64_t start = run.offset + v * run.size;
            for (unsigned b = 0; b < run.size; ++b) {
                source[start + b] = start + run.size - 1 - b;
            }
        }
    }
    // The fewest records that fill whole chunks, taken often enough that a
    // period is long enough to pay for its count test.
    const std::uint64_t fewest = 32 / std::gcd<std::uint64_t>(recordBytes, 32);
    period.records = fewest * std::max<std::uint64_t>(1, permutedPeriodBytes / (fewest * recordBytes));
    period.bytes = period.records * recordBytes;
    period.chunks.resize(period.bytes / 32);
    auto sourceOf = [&](std::uint64_t at) {
        return at / recordBytes * recordBytes + source[at % recordBytes];
    };
    for (std::uint64_t k = 0; k < period.chunks.size(); ++k) {
        PermutedChunk& chunk = period.chunks[k];
        for (unsigned i = 0; i < 32; ++i) {
            const std::uint64_t at = 32 * k + i;
            const std::uint64_t from = sourceOf(at);
            // The lane of the read 8 bytes before begins 8 bytes before
            // this byte's lane; that of the read after, 8 bytes after it.
            const std::uint64_t lane = at - i % 16;
            if (from + 8 < lane + 8 + 8 && from + 8 >= lane) {
                chunk.fromBefore[i] = static_cast<std::uint8_t>(from + 8 - lane);
                chunk.fromAfter[i] = zeroByte;
            } else {
                chunk.fromBefore[i] = zeroByte;
                chunk.fromAfter[i] = static_cast<std::uint8_t>(from - (lane + 8));
            }
        }
    }
    for (unsigned i = 0; i < 16; ++i) {
        const std::uint64_t from = sourceOf(i);
        if (from < 16) {
            period.firstFromStart[i] = static_cast<std::uint8_t>(from);
            period.firstFromAfter[i] = zeroByte;
        } else {
            period.firstFromStart[i] = zeroByte;
            period.firstFromAfter[i] = static_cast<std::uint8_t>(from - 8);
        }
    }
    for (std::uint64_t r = 0; r < period.records; ++r) {
        for (const CountCheck& check : plan.checks) {
            for (unsigned b = 0; b < check.size; ++b) {
                const std::uint64_t at = r * recordBytes + check.offset + b;
                PermutedChunk& chunk = period.chunks[at / 32];
                chunk.counts[at % 32] = check.bytes[b];
                chunk.countMask[at % 32] = 0xFF;
                period.checked = true;
            }
        }
    }
    return period;
}

} // namespace

SwapPlan makeSwapPlan(std::span<const PropertyShape> properties,
                      std::span<const std::uint64_t> counts, std::uint64_t recordBytes,
                      bool inputBigEndian, bool withBlocks) {
    SwapPlan plan;
    plan.counts.assign(counts.begin(), counts.end());
    plan.recordBytes = recordBytes;
    std::uint64_t offset = 0;
    std::size_t list = 0;
    for (const PropertyShape& property : properties) {
        if (!property.isList) {
            addRun(plan.runs, offset, 1, property.valueSize);
            offset += property.valueSize;
            continue;
        }
        const std::uint64_t count = counts[list++];
        CountCheck check;
        check.offset = offset;
        // Count types take at most 8 bytes.
        const unsigned countSize = std::min<unsigned>(property.countSize, sizeof check.bytes);
        check.size = static_cast<std::uint8_t>(countSize);
        for (unsigned i = 0; i < countSize; ++i) {
            const unsigned shift = 8 * (inputBigEndian ? countSize - 1 - i : i);
            check.bytes[i] = static_cast<std::uint8_t>(count >> shift);
        }
        plan.checks.push_back(check);
        addRun(plan.runs, offset, 1, property.countSize);
        offset += property.countSize;
        addRun(plan.runs, offset, count, property.valueSize);
        offset += count * property.valueSize;
    }

    if (plan.runs.size() == 1) {
        plan.uniformSize = plan.runs.front().size;
    }
    if (!withBlocks || plan.runs.size() < 2) {
        return plan;
    }
    plan.blocks = blockProgram(
        plan, std::max<std::uint64_t>(1, (blockTargetBytes + recordBytes - 1) / recordBytes));
    if (plan.blocks.records > 1) {
        plan.singles = blockProgram(plan, 1);
    }
    if (recordBytes <= permutedRecordBytes) {
        plan.permuted = permutedPeriod(plan);
    }
    return plan;
}
