// Record conversion by plans (see record_swapper.h). Records of mixed value
// sizes go by blocks of shuffles that compare the count bytes of the records
// they reach just before converting them; what is left at the end of a run,
// and every run on a processor without shuffles, is found batch by batch
// (the count bytes of the next records compared with those of the first)
// and then converted while still in the cache. Every size is computed with
// saturation, so a list count that would make a record larger than memory
// only makes it too long for any buffer.
#include "engine/swap/record_swapper.h"

#include "engine/swap/list_count.h"

#include "engine/swap/scalar_swap.h"
#include "engine/swap/swap_kernels.h"
#include "engine/swap/swap_plan.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace {

constexpr std::uint64_t saturated = std::numeric_limits<std::uint64_t>::max();

// Shapes remembered: enough for meshes that mix triangles and quads (and a
// few more) without making a plan for every record.
constexpr std::size_t plansKept = 4;

// Records whose counts are checked before the batch is converted: few enough
// that they are still in the cache when converted.
constexpr std::uint64_t batchBytes = 16 * 1024;

// Runs of at least this many bytes in a record go to the wide loops even on
// the record-by-record path.
constexpr std::uint64_t wideRunBytes = 64;

std::uint64_t addSaturated(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? saturated : sum;
}

std::uint64_t multiplySaturated(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? saturated : product;
}

// How many of the whole records within `bytes` bytes at from have the
// plan's count bytes; `differs` tells whether it stopped at one that has not.
std::uint64_t recordsOfShape(const std::uint8_t* from, std::uint64_t bytes, const SwapPlan& plan,
                             bool& differs) {
    const std::uint64_t step = plan.recordBytes;
    std::uint64_t records = 0;
    std::uint64_t end = step; // of the next record
    differs = true;
    if (plan.checks.size() == 1 && plan.checks.front().size == 1) {
        // One count of one byte, as in most faces: four records a test.
        const unsigned want = plan.checks.front().bytes[0];
        const std::uint8_t* at = from + plan.checks.front().offset;
        for (; end + 3 * step <= bytes; records += 4, end += 4 * step, at += 4 * step) {
            if (((at[0] ^ want) | (at[step] ^ want) | (at[2 * step] ^ want) |
                 (at[3 * step] ^ want)) != 0) {
                break;
            }
        }
        for (; end <= bytes; ++records, end += step, at += step) {
            if (*at != want) {
                return records;
            }
        }
    } else {
        for (; end <= bytes; ++records, end += step, from += step) {
            if (!recordHasCounts(from, plan)) {
                return records;
            }
        }
    }
    differs = false;
    return records;
}

// Converts the records one by one, run by run of equal-size values: the
// path that never touches a byte outside the records.
void convertRecords(const std::uint8_t* from, std::uint8_t* to, std::uint64_t records,
                    const SwapPlan& plan, const SwapKernels& kernels) {
    for (std::uint64_t r = 0; r < records; ++r) {
        for (const ValueRun& run : plan.runs) {
            if (run.count * run.size >= wideRunBytes) {
                kernels.swapValues(from + run.offset, to + run.offset, run.count, run.size);
            } else {
                swapValuesScalar(from + run.offset, to + run.offset, run.count, run.size);
            }
        }
        from += plan.recordBytes;
        to += plan.recordBytes;
    }
}

// Converts records already found to have the plan's counts: values of one
// size as one long run, others record by record.
void convertFound(const std::uint8_t* from, std::uint8_t* to, std::uint64_t records,
                  const SwapPlan& plan, const SwapKernels& kernels) {
    if (plan.uniformSize != 0) {
        kernels.swapValues(from, to, records * plan.recordBytes / plan.uniformSize,
                           plan.uniformSize);
    } else {
        convertRecords(from, to, records, plan, kernels);
    }
}

// Whether bytes written at to cannot be bytes still to be read at from: the
// permuted periods read a little behind and ahead of what they write.
bool apart(const std::uint8_t* from, const std::uint8_t* to, std::uint64_t bytes) {
    const auto in = reinterpret_cast<std::uintptr_t>(from);
    const auto out = reinterpret_cast<std::uintptr_t>(to);
    return out >= in ? out - in >= bytes : in - out >= bytes;
}

} // namespace

struct RecordSwapper::Plans {
    std::vector<PropertyShape> properties;
    bool inputBigEndian = false;
    const SwapKernels* kernels = nullptr;
    std::vector<std::unique_ptr<SwapPlan>> kept; // the most recently used first
    std::vector<std::uint64_t> counts;           // of the record being looked at

    // Compared in place: most elements have one list, and a call to compare
    // one number costs more than the comparison.
    bool sameCounts(const std::vector<std::uint64_t>& other) const {
        for (std::size_t i = 0; i < counts.size(); ++i) {
            if (other[i] != counts[i]) {
                return false;
            }
        }
        return true;
    }

    // Walks the first `end` properties of the record at from: the offset
    // after them (saturated), and the list counts when wanted. False when a
    // count does not lie within length bytes.
    bool walk(const std::uint8_t* from, std::uint64_t length, std::size_t end,
              std::uint64_t& offset, std::vector<std::uint64_t>* listCounts) const {
        offset = 0;
        for (std::size_t p = 0; p < end; ++p) {
            const PropertyShape& property = properties[p];
            if (!property.isList) {
                offset = addSaturated(offset, property.valueSize);
                continue;
            }
            if (offset > length || length - offset < property.countSize) {
                return false;
            }
            const std::uint64_t count =
                readListCount(from + offset, property.countSize, inputBigEndian);
            if (listCounts != nullptr) {
                listCounts->push_back(count);
            }
            offset += property.countSize;
            offset = addSaturated(offset, multiplySaturated(count, property.valueSize));
        }
        return true;
    }

    // The plan for the counts just walked, made when not kept.
    const SwapPlan& planFor(std::uint64_t recordBytes) {
        for (std::size_t i = 0; i < kept.size(); ++i) {
            if (sameCounts(kept[i]->counts)) {
                std::rotate(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(i),
                            kept.begin() + static_cast<std::ptrdiff_t>(i) + 1);
                return *kept.front();
            }
        }
        if (kept.size() == plansKept) {
            kept.pop_back();
        }
        kept.insert(kept.begin(), std::make_unique<SwapPlan>(
                                      makeSwapPlan(properties, counts, recordBytes, inputBigEndian,
                                                   kernels->runBlocks != nullptr)));
        return *kept.front();
    }
};

RecordSwapper::RecordSwapper(const PlyElement& element, bool inputBigEndian)
    : element_(element), inputBigEndian_(inputBigEndian), plans_(std::make_unique<Plans>()) {
    plans_->inputBigEndian = inputBigEndian;
    plans_->kernels = &swapKernels();
    for (const PlyProperty& property : element_.properties) {
        PropertyShape shape;
        shape.isList = property.isList;
        shape.valueSize = static_cast<std::uint8_t>(plyTypeSize(property.type));
        shape.countSize = static_cast<std::uint8_t>(plyTypeSize(property.countType));
        plans_->properties.push_back(shape);
    }
}

RecordSwapper::~RecordSwapper() = default;

std::int64_t RecordSwapper::recordSize(const std::uint8_t* from, std::int64_t length) const {
    const std::uint64_t available = length > 0 ? static_cast<std::uint64_t>(length) : 0;
    std::uint64_t size = 0;
    if (!plans_->walk(from, available, plans_->properties.size(), size, nullptr)) {
        return -1;
    }
    return static_cast<std::int64_t>(
        std::min<std::uint64_t>(size, std::numeric_limits<std::int64_t>::max()));
}

bool RecordSwapper::listCount(const std::uint8_t* from, std::int64_t length, std::size_t property,
                              std::uint64_t& count) const {
    if (property >= plans_->properties.size() || !plans_->properties[property].isList) {
        return false;
    }
    const std::uint64_t available = length > 0 ? static_cast<std::uint64_t>(length) : 0;
    std::uint64_t offset = 0;
    if (!plans_->walk(from, available, property, offset, nullptr)) {
        return false;
    }
    const unsigned countSize = plans_->properties[property].countSize;
    if (offset > available || available - offset < countSize) {
        return false;
    }
    count = readListCount(from + offset, countSize, inputBigEndian_);
    return true;
}

SwapRun RecordSwapper::convertRun(const std::uint8_t* from, std::uint8_t* to, std::int64_t length,
                                  std::int64_t maxRecords) {
    if (length < 0 || maxRecords <= 0) {
        return {};
    }
    Plans& plans = *plans_;
    const auto available = static_cast<std::uint64_t>(length);
    std::uint64_t recordBytes = 0;
    plans.counts.clear();
    if (!plans.walk(from, available, plans.properties.size(), recordBytes, &plans.counts) ||
        recordBytes > available) {
        return {};
    }
    if (recordBytes == 0) {
        // An element without properties: its records take no bytes at all.
        return {maxRecords, 0};
    }
    const SwapPlan& plan = plans.planFor(recordBytes);
    const SwapKernels& kernels = *plans.kernels;
    // The bytes the run may take: no more than maxRecords records. No
    // division here: a run of one face costs little more than its bytes.
    std::uint64_t span = available;
    std::uint64_t most = 0;
    if (!__builtin_mul_overflow(static_cast<std::uint64_t>(maxRecords), recordBytes, &most)) {
        span = std::min(span, most);
    }

    if (span / 2 < recordBytes || !recordHasCounts(from + recordBytes, plan)) {
        // A run of one record, as where faces of two shapes alternate.
        convertRecords(from, to, 1, plan, kernels);
        return {1, static_cast<std::int64_t>(recordBytes)};
    }

    // Mixed sizes with shuffles: most of the run in one pass, by blocks of
    // records and then record by record; the rest (the last records, whose
    // shuffles would reach past the run) below.
    std::uint64_t done = 0;
    if (kernels.runPermuted != nullptr && apart(from, to, span)) {
        done = kernels.runPermuted(from, to, span, plan.permuted);
    }
    if (kernels.runBlocks != nullptr) {
        done += kernels.runBlocks(from + done * recordBytes, to + done * recordBytes,
                                  span - done * recordBytes, plan, plan.blocks);
        done += kernels.runBlocks(from + done * recordBytes, to + done * recordBytes,
                                  span - done * recordBytes, plan, plan.singles);
    }
    std::uint64_t found = std::max<std::uint64_t>(done, 1); // the first has its own shape
    if (plan.checks.empty()) {
        found = span / recordBytes;
        convertFound(from + done * recordBytes, to + done * recordBytes, found - done, plan,
                     kernels);
    }
    for (bool last = plan.checks.empty(); !last;) {
        const std::uint64_t left = span - found * recordBytes;
        const std::uint64_t window = std::min(left, std::max(batchBytes, recordBytes));
        bool differs = false;
        found += recordsOfShape(from + found * recordBytes, window, plan, differs);
        last = differs || window == left;
        convertFound(from + done * recordBytes, to + done * recordBytes, found - done, plan,
                     kernels);
        done = found;
    }
    return {static_cast<std::int64_t>(found), static_cast<std::int64_t>(found * recordBytes)};
}
