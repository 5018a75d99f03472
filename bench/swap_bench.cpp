// Times the record converter in memory against memcpy of the same bytes, for
// the record shapes meshes are made of, with every variant of the byte loops
// this processor runs. Two sizes: a 64 MiB buffer (memory speed, the whole
// of a big element) and a 512 KiB buffer converted again and again (the
// cost of the loops themselves, as when the file is converted block by
// block while the block is still in the cache). Each figure is the median
// of several repetitions, memcpy and conversion alternating; every
// conversion is checked against a value-by-value reversal.
#include "engine/swap/record_swapper.h"
#include "engine/swap/swap_kernels.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// Odd, so that the sorted times have one true middle: index 4 of 9 in median().
constexpr int repetitions = 9;
constexpr std::size_t bigBuffer = 64u << 20;
constexpr std::size_t smallBuffer = 512u << 10;

// A shape with a list property must set count, because makeBody calls it for each list it meets;
// the shapes without a list leave it null and it is never called.
struct Shape {
    const char* name;
    std::vector<PlyProperty> properties;
    std::function<std::uint64_t(std::size_t record)> count; // of the one list, if any
};

PlyProperty scalar(PlyType type) {
    PlyProperty property;
    property.type = type;
    return property;
}

// The property's type holds the item type, while the count's type is kept apart in countType;
// makeBody and checked rely on that split.
PlyProperty list(PlyType countType, PlyType itemType) {
    PlyProperty property = scalar(itemType);
    property.isList = true;
    property.countType = countType;
    return property;
}

// Big-endian records with random values, as many as fit in size bytes; the
// rest of the buffer is cut off.
Bytes makeBody(const PlyElement& element, const Shape& shape, std::size_t size) {
    // The generator has a fixed seed, so each call with the same shape and size builds the same
    // bytes, and the kernel levels are compared on identical input.
    Bytes body;
    body.reserve(size);
    std::mt19937 random(1);
    for (std::size_t record = 0;; ++record) {
        Bytes one;
        for (const PlyProperty& property : element.properties) {
            std::uint64_t values = 1;
            if (property.isList) {
                // The count must fit countType: only its low bytes are stored below, while the
                // full number of items is appended. A count of 300 in a uint8 would be stored as
                // 44 and the records after it would be misread.
                values = shape.count(record);
                const int countSize = plyTypeSize(property.countType);
                // Most significant byte first: a count of 3 becomes 03 as a uint8, and would be 00
                // 00 00 03 as an int32.
                for (int i = countSize - 1; i >= 0; --i) {
                    one.push_back(static_cast<std::uint8_t>(values >> (8 * i)));
                }
            }
            for (std::uint64_t i = 0; i < values * plyTypeSize(property.type); ++i) {
                one.push_back(static_cast<std::uint8_t>(random()));
            }
        }
        // A record that would pass size is dropped whole, so the body ends on a record boundary.
        // With 12-byte records and 64 MiB, 5592405 records fit, 67108860 bytes. This is also the
        // only way out of the loop, so records must not all be empty.
        if (body.size() + one.size() > size) {
            return body;
        }
        body.insert(body.end(), one.begin(), one.end());
    }
}

// Converts the whole buffer as a caller does, run after run.
void convertAll(RecordSwapper& swapper, const Bytes& in, Bytes& out) {
    const auto length = static_cast<std::int64_t>(in.size());
    std::int64_t at = 0;
    while (at < length) {
        const SwapRun run =
            swapper.convertRun(in.data() + at, out.data() + at, length - at, length);
        // A run without records would leave at where it is and the loop would never end. The
        // buffer holds whole records only, so this counts as a failure rather than as a wait for
        // more input.
        if (run.records == 0) {
            std::fprintf(stderr, "conversion stopped at byte %lld\n", static_cast<long long>(at));
            std::exit(1);
        }
        at += run.bytes;
    }
}

// The same conversion, one value at a time.
bool checked(const PlyElement& element, const Bytes& in, const Bytes& out) {
    std::size_t at = 0;
    // Compares one value with its mirror image and steps past it only if it matches: 01 02 03 04
    // in the input needs 04 03 02 01 in the output. A one-byte value must simply be equal.
    auto value = [&](int size) {
        for (int i = 0; i < size; ++i) {
            if (out[at + i] != in[at + size - 1 - i]) {
                return false;
            }
        }
        at += size;
        return true;
    };
    // There are no bounds checks inside a record, so in must end on a record boundary, as makeBody
    // ensures, and out must be as long as in.
    while (at < in.size()) {
        for (const PlyProperty& property : element.properties) {
            std::uint64_t values = 1;
            if (property.isList) {
                const int countSize = plyTypeSize(property.countType);
                // The count is taken from the input, where it is still big-endian, and before
                // value() moves at beyond it.
                values = 0;
                for (int i = 0; i < countSize; ++i) {
                    values = (values << 8) | in[at + i];
                }
                if (!value(countSize)) {
                    return false;
                }
            }
            for (std::uint64_t i = 0; i < values; ++i) {
                if (!value(plyTypeSize(property.type))) {
                    return false;
                }
            }
        }
    }
    return true;
}

// Takes a copy because sorting reorders it. The list must not be empty.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double seconds(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Figures {
    double copyGBs = 0;
    double swapGBs = 0;
};

// Both timed over `passes` passes over the buffer.
Figures measure(const PlyElement& element, const Bytes& in, int passes) {
    // Filling both buffers with zeros touches their memory before the clock starts, so first-use
    // page costs stay out of the figures.
    Bytes out(in.size(), 0);
    Bytes copy(in.size(), 0);
    RecordSwapper swapper(element, true);
    // This conversion is untimed, so the cost of checking never enters the figures; a wrong result
    // ends the program before any speed is printed for it.
    convertAll(swapper, in, out);
    if (!checked(element, in, out)) {
        std::fprintf(stderr, "wrong conversion\n");
        std::exit(1);
    }
    std::vector<double> copyTimes;
    std::vector<double> swapTimes;
    for (int r = 0; r < repetitions; ++r) {
        // Copy and conversion are timed in turn within one repetition, so that a slow drift in the
        // machine's speed affects both alike.
        copyTimes.push_back(seconds([&] {
            for (int p = 0; p < passes; ++p) {
                std::memcpy(copy.data(), in.data(), in.size());
                // Emits no instruction, but makes the compiler assume the copy is read here;
                // otherwise it could drop a memcpy whose result is never used.
                asm volatile("" : : "r"(copy.data()) : "memory");
            }
        }));
        swapTimes.push_back(seconds([&] {
            for (int p = 0; p < passes; ++p) {
                convertAll(swapper, in, out);
                asm volatile("" : : "r"(out.data()) : "memory");
            }
        }));
    }
    // Uses the real body size, which may be a little under the nominal buffer size, times the
    // passes in one sample.
    const double bytes = static_cast<double>(in.size()) * passes;
    return {bytes / median(copyTimes) / 1e9, bytes / median(swapTimes) / 1e9};
}

const char* levelName(SwapKernelLevel level) {
    switch (level) {
    case SwapKernelLevel::ssse3:
        return "ssse3";
    case SwapKernelLevel::avx2:
        return "avx2";
    default:
        return "portable";
    }
}

} // namespace

int main() {
    using T = PlyType;
    // The last two shapes differ in how often the count changes: the first gives 3 for records 0
    // to 7 and 4 for records 8 to 15, the second gives 3 for even records and 4 for odd ones.
    const std::vector<Shape> shapes = {
        {"3 floats", {scalar(T::float32), scalar(T::float32), scalar(T::float32)}, nullptr},
        {"3 floats + 3 uchars",
         {scalar(T::float32), scalar(T::float32), scalar(T::float32), scalar(T::uint8),
          scalar(T::uint8), scalar(T::uint8)},
         nullptr},
        {"triangles (list uchar int)",
         {list(T::uint8, T::int32)},
         [](std::size_t) { return std::uint64_t{3}; }},
        {"3 doubles", {scalar(T::float64), scalar(T::float64), scalar(T::float64)}, nullptr},
        {"faces + colour (list uchar int, 3 uchar)",
         {list(T::uint8, T::int32), scalar(T::uint8), scalar(T::uint8), scalar(T::uint8)},
         [](std::size_t) { return std::uint64_t{3}; }},
        {"triangles/quads, 8 of each in turn",
         {list(T::uint8, T::int32)},
         [](std::size_t record) { return std::uint64_t{3 + (record / 8) % 2}; }},
        {"triangles/quads alternating",
         {list(T::uint8, T::int32)},
         [](std::size_t record) { return std::uint64_t{3 + record % 2}; }},
    };
    // Read before the loop, which changes the chosen level; needed for the label and to restore
    // the choice at the end.
    const SwapKernelLevel best = swapKernels().level;
    std::printf("median of %d; GB/s = 1e9 bytes a second; ratio = conversion time / memcpy "
                "time\n",
                repetitions);
    for (SwapKernelLevel level :
         {SwapKernelLevel::portable, SwapKernelLevel::ssse3, SwapKernelLevel::avx2}) {
        // A level that cannot be chosen is left out of the report.
        if (!chooseSwapKernels(level)) {
            continue;
        }
        std::printf("\n%s%s\n", levelName(level), level == best ? " (chosen by default)" : "");
        std::printf("%-42s %22s   %22s\n", "", "64 MiB buffer", "512 KiB buffer, hot");
        std::printf("%-42s %7s %7s %6s   %7s %7s %6s\n", "records", "memcpy", "convert", "ratio",
                    "memcpy", "convert", "ratio");
        for (const Shape& shape : shapes) {
            PlyElement element;
            element.name = "e";
            element.properties = shape.properties;
            const Figures big = measure(element, makeBody(element, shape, bigBuffer), 1);
            // 64 MiB / 512 KiB gives 128 passes, so a sample of the small buffer moves about as
            // many bytes as one of the big buffer.
            const Figures small = measure(element, makeBody(element, shape, smallBuffer),
                                          static_cast<int>(bigBuffer / smallBuffer));
            // Both speeds cover the same bytes, so memcpy speed over conversion speed equals
            // conversion time over memcpy time: 10 GB/s against 5 GB/s prints 2.00.
            std::printf("%-42s %7.2f %7.2f %6.2f   %7.2f %7.2f %6.2f\n", shape.name, big.copyGBs,
                        big.swapGBs, big.copyGBs / big.swapGBs, small.copyGBs, small.swapGBs,
                        small.copyGBs / small.swapGBs);
            std::fflush(stdout);
        }
    }
    chooseSwapKernels(best);
    return 0;
}
