// Record conversion by plans (see record_swapper.h). A run is found batch by
// batch: the count bytes of the next records are compared with those of the
// first, then the records found so far are converted while they are still
// in the cache. Every size is computed with saturation, so a list count
// that would make a record larger than memory only makes it too long for
// any buffer.
#include "converter/swap/record_swapper.h"

#include "converter/swap/scalar_swap.h"
#include "converter/swap/swap_kernels.h"
#include "converter/swap/swap_plan.h"

#include <algorithm>
#include <cstring>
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

// A count as the unsigned integer its bytes make in the input's order.
std::uint64_t readCount(const std::uint8_t* at, unsigned size, bool bigEndian) {
    std::uint64_t value = 0;
    for (unsigned i = 0; i < size; ++i) {
        value = (value << 8) | at[bigEndian ? i : size - 1 - i];
    }
    return value;
}

bool sameBytes(const std::uint8_t* at, const CountCheck& check) {
    switch (check.size) {
    case 1:
        return at[0] == check.bytes[0];
    case 2:
        return std::memcmp(at, check.bytes, 2) == 0;
    case 4:
        return std::memcmp(at, check.bytes, 4) == 0;
    default:
        return std::memcmp(at, check.bytes, check.size) == 0;
    }
}

// How many of the n records at from (recordBytes apart) have the plan's
// count bytes, up to the first that has not.
std::uint64_t recordsOfShape(const std::uint8_t* from, std::uint64_t n, const SwapPlan& plan) {
    const std::uint64_t step = plan.recordBytes;
    if (plan.checks.empty()) {
        return n;
    }
    if (plan.checks.size() == 1 && plan.checks.front().size == 1) {
        // One count of one byte, as in most faces.
        const std::uint8_t want = plan.checks.front().bytes[0];
        const std::uint8_t* at = from + plan.checks.front().offset;
        for (std::uint64_t i = 0; i < n; ++i, at += step) {
            if (*at != want) {
                return i;
            }
        }
        return n;
    }
    for (std::uint64_t i = 0; i < n; ++i, from += step) {
        for (const CountCheck& check : plan.checks) {
            if (!sameBytes(from + check.offset, check)) {
                return i;
            }
        }
    }
    return n;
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

// Converts as many of the records as the widest path can take without
// reaching past them; gives how many it converted.
std::uint64_t convertWide(const std::uint8_t* from, std::uint8_t* to, std::uint64_t records,
                          const SwapPlan& plan, const SwapKernels& kernels) {
    if (records == 0) {
        return 0;
    }
    if (plan.uniformSize != 0) {
        const std::uint64_t values = records * plan.recordBytes / plan.uniformSize;
        kernels.swapValues(from, to, values, plan.uniformSize);
        return records;
    }
    if (kernels.runBlocks == nullptr || plan.blocks.steps.empty()) {
        convertRecords(from, to, records, plan, kernels);
        return records;
    }
    const BlockProgram& program = plan.blocks;
    const std::uint64_t available = records * plan.recordBytes;
    if (available < program.reach) {
        return 0;
    }
    const std::uint64_t blocks = (available - program.reach) / program.bytes + 1;
    kernels.runBlocks(from, to, blocks, program);
    return blocks * program.records;
}

} // namespace

struct RecordSwapper::Plans {
    std::vector<PropertyShape> properties;
    bool inputBigEndian = false;
    const SwapKernels* kernels = nullptr;
    std::vector<std::unique_ptr<SwapPlan>> kept; // the most recently used first
    std::vector<std::uint64_t> counts;           // of the record being looked at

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
                readCount(from + offset, property.countSize, inputBigEndian);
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
            if (kept[i]->counts == counts) {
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
    count = readCount(from + offset, countSize, inputBigEndian_);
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
    const std::uint64_t limit =
        std::min(static_cast<std::uint64_t>(maxRecords), available / recordBytes);
    const std::uint64_t batch = std::max<std::uint64_t>(1, batchBytes / recordBytes);

    std::uint64_t found = 1; // the first record has its own shape
    std::uint64_t done = 0;
    for (bool last = false; !last;) {
        if (found < limit) {
            const std::uint64_t wanted = std::min(batch, limit - found);
            const std::uint64_t matching = recordsOfShape(from + found * recordBytes, wanted, plan);
            found += matching;
            last = matching < wanted;
        }
        last = last || found == limit;
        done += convertWide(from + done * recordBytes, to + done * recordBytes, found - done, plan,
                            kernels);
    }
    convertRecords(from + done * recordBytes, to + done * recordBytes, found - done, plan, kernels);
    return {static_cast<std::int64_t>(found), static_cast<std::int64_t>(found * recordBytes)};
}
