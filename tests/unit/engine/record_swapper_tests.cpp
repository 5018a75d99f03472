// The record converter against a reference that walks the properties and
// reverses each value by itself, on a table of element shapes and on random
// ones, in both input byte orders and with every variant of the byte loops
// this processor runs. Input buffers are exactly as long as the length
// given, so a sanitized build catches any read past it; output buffers carry
// guard bytes, and every byte past a run must keep its old value.
#include "engine/swap/record_swapper.h"
#include "engine/swap/swap_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Counts = std::vector<std::uint64_t>;

// Fills the output and the expected buffer before a conversion, so a byte that neither side writes
// compares equal and a stray store shows up as a difference.
constexpr std::uint8_t untouched = 0xA5;
// Output buffers are this much longer than the input, so a store that runs past the last record
// still lands in memory the test owns, where the comparison finds it.
constexpr std::size_t guardBytes = 40;
// Far more than any store of the wide loops could reach past a run; small
// buffers are thus checked whole after every run.
constexpr std::size_t checkedPastRun = 512;
// Passed as maxRecords so that a run ends only by its bytes or by a change of list counts.
constexpr std::int64_t noLimit = std::numeric_limits<std::int64_t>::max();

// The name stays unset because nothing here looks at it. A new PlyProperty must not be a list by
// default, since isList is not set either.
PlyProperty scalar(PlyType type) {
    PlyProperty property;
    property.type = type;
    return property;
}

// The count type comes first, as in a header's "property list uchar int". The item type goes into
// the same field that holds a scalar's type, so code that walks the values reads one field for
// both.
PlyProperty list(PlyType countType, PlyType itemType) {
    PlyProperty property = scalar(itemType);
    property.isList = true;
    property.countType = countType;
    return property;
}

// The element's own count is not set: in these tests the number of records follows from the bytes
// given and from maxRecords.
PlyElement element(std::vector<PlyProperty> properties) {
    PlyElement result;
    result.name = "e";
    result.properties = std::move(properties);
    return result;
}

// Takes the most significant byte first, from the front or from the back. Bytes 01 02 give 258 in
// big-endian order and 513 in little-endian. The result is unsigned whatever the declared type, so
// an int8 count byte of 0xC8 is 200 and not -56. It checks no bounds; the caller must have made
// sure that size bytes are there.
std::uint64_t readUnsigned(const std::uint8_t* at, int size, bool bigEndian) {
    std::uint64_t value = 0;
    for (int i = 0; i < size; ++i) {
        value = (value << 8) | at[bigEndian ? i : size - 1 - i];
    }
    return value;
}

// The reference: one record, walked property by property, each value
// reversed on its own. False when the record does not lie within length.
bool referenceRecord(const PlyElement& element, bool bigEndian, const std::uint8_t* from,
                     std::size_t length, Counts& counts, Bytes& out) {
    // The caller reuses both vectors from record to record. After a false return they hold part of
    // a record and must not be used.
    counts.clear();
    out.clear();
    std::size_t at = 0;
    // Appends one value reversed and moves on. The test subtracts instead of adding because at
    // never exceeds length, so length - at can't wrap below zero.
    auto value = [&](int size) {
        if (length - at < static_cast<std::size_t>(size)) {
            return false;
        }
        // Going from the last byte to the first turns 01 02 03 04 into 04 03 02 01. The same loop
        // serves both directions of conversion; the byte order matters only for reading counts.
        for (int i = size - 1; i >= 0; --i) {
            out.push_back(from[at + i]);
        }
        at += size;
        return true;
    };
    for (const PlyProperty& property : element.properties) {
        if (!property.isList) {
            if (!value(plyTypeSize(property.type))) {
                return false;
            }
            continue;
        }
        const int countSize = plyTypeSize(property.countType);
        // Checked before readUnsigned, which would otherwise read past the input when the cut
        // falls inside a count.
        if (length - at < static_cast<std::size_t>(countSize)) {
            return false;
        }
        const std::uint64_t count = readUnsigned(from + at, countSize, bigEndian);
        counts.push_back(count);
        // The count is reversed in the output like any other value. Its result can be ignored
        // because the check above has already found room for it.
        value(countSize);
        // An enormous count ends at the first item that doesn't fit. No size is multiplied out, so
        // nothing can overflow here.
        for (std::uint64_t i = 0; i < count; ++i) {
            if (!value(plyTypeSize(property.type))) {
                return false;
            }
        }
    }
    return true;
}

SwapRun referenceRun(const PlyElement& element, bool bigEndian, const std::uint8_t* from,
                     std::uint8_t* to, std::size_t length, std::int64_t maxRecords) {
    SwapRun run;
    Counts first;
    Counts counts;
    Bytes out;
    // The limit is tested first, so a run that has reached it doesn't look at the next record. An
    // element without properties would take no bytes and loop up to the limit, so callers must
    // give at least one property.
    while (run.records < maxRecords &&
           referenceRecord(element, bigEndian, from + run.bytes, length - run.bytes, counts, out)) {
        // The first record sets the list counts for the whole run. Counts of 3, 3, 4 give a run of
        // two records, and the third opens the next run.
        if (run.records == 0) {
            first = counts;
        } else if (counts != first) {
            break;
        }
        // Copied only once the record is known to be whole and of the run's shape, so a cut or
        // differing record leaves no byte in the output.
        std::copy(out.begin(), out.end(), to + run.bytes);
        run.bytes += static_cast<std::int64_t>(out.size());
        ++run.records;
    }
    return run;
}

// A body of records whose list counts the function gives by record index,
// with random values; at least minBytes long and at least 3 records.
using CountsOf = std::function<Counts(int record)>;

Bytes makeBody(const PlyElement& element, bool bigEndian, const CountsOf& countsOf,
               std::size_t minBytes, std::mt19937& random) {
    Bytes body;
    // Three records at the least, however small minBytes is. Shapes that change early depend on
    // it: the long list of doubles goes from 40 to 41 items at its third record.
    for (int record = 0; record < 3 || body.size() < minBytes; ++record) {
        const Counts counts = countsOf(record);
        std::size_t list = 0;
        for (const PlyProperty& property : element.properties) {
            std::uint64_t values = 1;
            if (property.isList) {
                // countsOf must give one count for each list property, in order; at() throws if it
                // gives too few. The count then serves as the number of items to fill in below,
                // where a scalar keeps the 1.
                values = counts.at(list++);
                const int countSize = plyTypeSize(property.countType);
                for (int i = 0; i < countSize; ++i) {
                    // Lays the count out in the input's byte order. For 258 in two bytes the
                    // shifts are 8 then 0 in big-endian order, giving 01 02, and 0 then 8 in
                    // little-endian, giving 02 01.
                    const int shift = 8 * (bigEndian ? countSize - 1 - i : i);
                    body.push_back(static_cast<std::uint8_t>(values >> shift));
                }
            }
            for (std::uint64_t i = 0; i < values * plyTypeSize(property.type); ++i) {
                body.push_back(static_cast<std::uint8_t>(random()));
            }
        }
    }
    return body;
}

// Runs of records as a caller takes them, each converted by the swapper and
// by the reference, from the start of input until a run converts nothing.
// After each run the output must match up to checkedPastRun bytes past it
// (so bytes past a run keep their old value), and all of it at the end.
void convertLikeACaller(const PlyElement& element, bool bigEndian, const Bytes& input,
                        std::int64_t maxRecords, const std::string& what) {
    // One swapper serves all runs over the input, so whatever it keeps from one run is put to the
    // test by the next, as it would be for a caller.
    RecordSwapper swapper(element, bigEndian);
    Bytes output(input.size() + guardBytes, untouched);
    Bytes expected(output.size(), untouched);
    std::size_t at = 0;
    for (;;) {
        const std::int64_t left = static_cast<std::int64_t>(input.size() - at);
        const SwapRun run =
            swapper.convertRun(input.data() + at, output.data() + at, left, maxRecords);
        // Starts at the same offset as the swapper's run. That holds for each round because the
        // asserts below stop at the first difference in records or bytes.
        const SwapRun want = referenceRun(element, bigEndian, input.data() + at,
                                          expected.data() + at, input.size() - at, maxRecords);
        ASSERT_EQ(run.records, want.records) << what << ", run at " << at;
        ASSERT_EQ(run.bytes, want.bytes) << what << ", run at " << at;
        // Looking past the run now matters: the next run would overwrite a stray byte there and
        // hide it. The window is bounded so that many short runs over a long body don't each
        // compare the whole buffer.
        const std::size_t end = std::min(output.size(), at + run.bytes + checkedPastRun);
        ASSERT_TRUE(std::equal(output.begin() + at, output.begin() + end, expected.begin() + at))
            << what << ", run at " << at;
        if (run.records == 0) {
            // The whole buffer this time, with the guard bytes and whatever lay beyond the window
            // of the earlier checks. A cut record at the end must have left its place untouched.
            ASSERT_EQ(output, expected) << what;
            return;
        }
        // Each record here has at least one property and so at least one byte, which means a run
        // with records always moves on and the loop ends.
        at += static_cast<std::size_t>(run.bytes);
    }
}

// One row of the table: the properties of an element and the rule for its list counts. The name
// appears in failure messages.
struct Shape {
    std::string name;
    std::vector<PlyProperty> properties;
    CountsOf counts; // no lists: empty counts
};

// For shapes without lists. The record index is ignored; the parameter is there to fit CountsOf.
Counts none(int) {
    return {};
}

const std::vector<Shape>& shapes() {
    using T = PlyType;
    // Built on first use and shared by the tests. The count rules decide where runs end. In
    // "triangles quads triangles" records 0 to 3 have 3 items, 4 to 6 have 4, and 7 and 8 have 3
    // again, which join the next four to make a run of six. In "more shapes than plans kept" the
    // count goes from 0 to 6, two records each, and then starts over.
    static const std::vector<Shape> table = {
        {"char", {scalar(T::int8)}, none},
        {"uchar", {scalar(T::uint8)}, none},
        {"short", {scalar(T::int16)}, none},
        {"ushort", {scalar(T::uint16)}, none},
        {"int", {scalar(T::int32)}, none},
        {"uint", {scalar(T::uint32)}, none},
        {"float", {scalar(T::float32)}, none},
        {"double", {scalar(T::float64)}, none},
        {"3 floats", {scalar(T::float32), scalar(T::float32), scalar(T::float32)}, none},
        {"3 doubles", {scalar(T::float64), scalar(T::float64), scalar(T::float64)}, none},
        {"3 floats 3 uchars",
         {scalar(T::float32), scalar(T::float32), scalar(T::float32), scalar(T::uint8),
          scalar(T::uint8), scalar(T::uint8)},
         none},
        {"short double uchar", {scalar(T::int16), scalar(T::float64), scalar(T::uint8)}, none},
        {"uchar double ushort float",
         {scalar(T::uint8), scalar(T::float64), scalar(T::uint16), scalar(T::float32)},
         none},
        {"long mixed record",
         {scalar(T::float64), scalar(T::float64), scalar(T::float64), scalar(T::float64),
          scalar(T::float64), scalar(T::float64), scalar(T::int16), scalar(T::uint16),
          scalar(T::int16), scalar(T::uint8), scalar(T::int8), scalar(T::int32), scalar(T::uint32),
          scalar(T::float32), scalar(T::float32), scalar(T::float32), scalar(T::float64),
          scalar(T::uint8), scalar(T::float64)},
         none},
        {"triangles", {list(T::uint8, T::int32)}, [](int) { return Counts{3}; }},
        {"triangles quads triangles",
         {list(T::uint8, T::int32)},
         [](int r) { return Counts{r % 9 < 4 ? 3u : (r % 9 < 7 ? 4u : 3u)}; }},
        {"alternating triangles and quads",
         {list(T::uint8, T::int32)},
         [](int r) { return Counts{3u + r % 2}; }},
        {"more shapes than plans kept",
         {list(T::uint8, T::uint16)},
         [](int r) { return Counts{static_cast<std::uint64_t>((r / 2) % 7)}; }},
        {"empty lists", {list(T::uint8, T::int32)}, [](int) { return Counts{0}; }},
        {"ushort count floats", {list(T::uint16, T::float32)}, [](int) { return Counts{5}; }},
        {"uint count doubles", {list(T::uint32, T::float64)}, [](int) { return Counts{3}; }},
        {"char count shorts over 127", {list(T::int8, T::int16)}, [](int) { return Counts{200}; }},
        {"int count uchars", {list(T::int32, T::uint8)}, [](int) { return Counts{7}; }},
        {"uint count uints", {list(T::uint32, T::uint32)}, [](int) { return Counts{6}; }},
        {"uchar count uchars",
         {list(T::uint8, T::uint8)},
         [](int r) { return Counts{1u + r % 3}; }},
        {"face with colour",
         {list(T::uint8, T::int32), scalar(T::uint8), scalar(T::uint8), scalar(T::uint8)},
         [](int) { return Counts{3}; }},
        {"faces and texture coordinates",
         {list(T::uint8, T::int32), list(T::uint8, T::float32)},
         [](int r) {
             // Two coordinates for each corner: 3 indices with 6 floats, then 4 with 8. Both
             // counts change at each record, so no run is longer than one record.
             return Counts{3u + r % 2, 6u + 2 * (r % 2)};
         }},
        {"list between values",
         {scalar(T::float32), list(T::uint8, T::int32), scalar(T::float64)},
         [](int) { return Counts{2}; }},
        // Blocks of 7 records that end with a long list, so runs of 14 end
        // where a block ends.
        {"runs ending with a block",
         {scalar(T::uint8), list(T::uint8, T::float32)},
         [](int r) { return Counts{(r / 14) % 2 == 0 ? 9u : 10u}; }},
        {"long list",
         {list(T::uint16, T::int32), scalar(T::uint8)},
         [](int) { return Counts{300}; }},
        {"long list of doubles then short",
         {list(T::uint8, T::float64), scalar(T::int16)},
         [](int r) { return Counts{r < 2 ? 40u : 41u}; }},
    };
    return table;
}

// GoogleTest needs these names to be unique and made of letters, digits and underscores. A new
// level needs a case of its own, or it would share the name Portable.
std::string kernelName(const ::testing::TestParamInfo<SwapKernelLevel>& info) {
    switch (info.param) {
    case SwapKernelLevel::ssse3:
        return "Ssse3";
    case SwapKernelLevel::avx2:
        return "Avx2";
    default:
        return "Portable";
    }
}

// Every test runs with each variant of the byte loops this processor has.
class RecordSwapperTest : public ::testing::TestWithParam<SwapKernelLevel> {
protected:
    // The choice of loops is global, so it also holds for the swappers that the test body creates.
    // A skip here keeps the body from running, but TearDown still runs.
    void SetUp() override {
        if (!chooseSwapKernels(GetParam())) {
            GTEST_SKIP() << "not supported by this processor";
        }
    }
    // Puts back the level found at the start, so a test that runs later in the same process is not
    // left with this one's choice.
    void TearDown() override { chooseSwapKernels(previous_); }

    // Read while the fixture is constructed, which comes before SetUp, so it holds the level from
    // before the change. GoogleTest makes a new fixture for each test.
    SwapKernelLevel previous_ = swapKernels().level;
};

} // namespace

TEST_P(RecordSwapperTest, EveryShapeCutAtEveryLengthMatchesReference) {
    std::mt19937 random(7);
    for (const Shape& shape : shapes()) {
        const PlyElement layout = element(shape.properties);
        for (bool bigEndian : {true, false}) {
            const Bytes body = makeBody(layout, bigEndian, shape.counts, 400, random);
            // From no bytes up to the whole body, so the end falls at each place it can: inside a
            // count, inside a value, between values and between records.
            for (std::size_t length = 0; length <= body.size(); ++length) {
                const Bytes input(body.begin(), body.begin() + length);
                convertLikeACaller(layout, bigEndian, input, noLimit,
                                   shape.name + (bigEndian ? ", big" : ", little") + ", length " +
                                       std::to_string(length));
                // A failed assert in convertLikeACaller returns only from that function. Without
                // this check the loops would go on and bury the first failure under thousands of
                // others.
                if (HasFatalFailure()) {
                    return;
                }
            }
        }
    }
}

TEST_P(RecordSwapperTest, RunsStopAtMaxRecords) {
    std::mt19937 random(11);
    for (const Shape& shape : shapes()) {
        const PlyElement layout = element(shape.properties);
        const Bytes body = makeBody(layout, true, shape.counts, 20'000, random);
        // Small limits cut runs within a batch, larger ones after several. The body of single
        // chars is 20,000 bytes, so a limit of 1001 gives 19 full runs and one of 981 records,
        // each of which has to go on where the last one stopped.
        for (std::int64_t most : {1, 2, 3, 5, 8, 13, 100, 1001}) {
            convertLikeACaller(layout, true, body, most,
                               shape.name + ", at most " + std::to_string(most));
            if (HasFatalFailure()) {
                return;
            }
        }
    }
}

TEST_P(RecordSwapperTest, LongRunsOverManyBatchesMatchReference) {
    std::mt19937 random(13);
    for (const Shape& shape : shapes()) {
        const PlyElement layout = element(shape.properties);
        for (bool bigEndian : {true, false}) {
            const Bytes body = makeBody(layout, bigEndian, shape.counts, 80'000, random);
            // Seven bytes less usually leaves a partial record at the end. Three floats take 12
            // bytes, so the body is 80,004 bytes; cut, it holds 6666 whole records and 5 bytes
            // that must not be converted.
            for (std::size_t cut : {std::size_t{0}, std::size_t{7}}) {
                const Bytes input(body.begin(), body.end() - static_cast<std::ptrdiff_t>(cut));
                convertLikeACaller(layout, bigEndian, input, noLimit,
                                   shape.name + ", cut " + std::to_string(cut));
                if (HasFatalFailure()) {
                    return;
                }
            }
        }
    }
}

TEST_P(RecordSwapperTest, RandomShapesAndBuffersMatchReference) {
    // The seed is fixed, so a build repeats the same trials and the trial number in a failure
    // message finds the shape again. Shapes and bytes draw on the same sequence: one more or one
    // fewer draw anywhere changes the trials after it.
    std::mt19937 random(20240611);
    auto below = [&](unsigned n) { return static_cast<unsigned>(random() % n); };
    const PlyType types[] = {PlyType::int8,  PlyType::uint8,  PlyType::int16,   PlyType::uint16,
                             PlyType::int32, PlyType::uint32, PlyType::float32, PlyType::float64};
    const PlyType countTypes[] = {PlyType::uint8, PlyType::uint16, PlyType::uint32, PlyType::int8,
                                  PlyType::int32};
    for (int trial = 0; trial < 400; ++trial) {
        std::vector<PlyProperty> properties;
        const unsigned propertyCount = 1 + below(8);
        std::size_t lists = 0;
        for (unsigned p = 0; p < propertyCount; ++p) {
            if (below(4) == 0) {
                // The arguments of below() are the lengths of the two type arrays and have to
                // change with them.
                properties.push_back(list(countTypes[below(5)], types[below(8)]));
                ++lists;
            } else {
                properties.push_back(scalar(types[below(8)]));
            }
        }
        // A few count patterns, so that runs form and end.
        std::vector<Counts> patterns(1 + below(3));
        for (Counts& pattern : patterns) {
            for (std::size_t l = 0; l < lists; ++l) {
                // Mostly lists of 0 to 5 items, with about one in five drawn from 0 to 59, so that
                // short and long lists meet within one record.
                pattern.push_back(below(5) == 0 ? below(60) : below(6));
            }
        }
        const unsigned runLength = 1 + below(40);
        const CountsOf countsOf = [&](int record) {
            // Each pattern holds for runLength records in a row. With a runLength of 4 and two
            // patterns, records 0 to 3 take the first, 4 to 7 the second and 8 to 11 the first
            // again.
            return patterns[(static_cast<unsigned>(record) / runLength) % patterns.size()];
        };
        const PlyElement layout = element(properties);
        const bool bigEndian = below(2) == 0;
        Bytes body = makeBody(layout, bigEndian, countsOf, below(30'000), random);
        // Drops 0 to 20 bytes from the end, and never more than the body has, so the new size
        // can't wrap below zero.
        body.resize(body.size() -
                    below(static_cast<unsigned>(std::min<std::size_t>(body.size(), 20)) + 1));
        const std::int64_t most = below(3) == 0 ? 1 + below(500) : noLimit;
        convertLikeACaller(layout, bigEndian, body, most, "trial " + std::to_string(trial));
        if (HasFatalFailure()) {
            return;
        }
    }
}

TEST_P(RecordSwapperTest, RecordSizeAndListCountReadOnlyWhatLiesWithinLength) {
    // float, list ushort int, uchar, list uchar double
    const PlyElement layout =
        element({scalar(PlyType::float32), list(PlyType::uint16, PlyType::int32),
                 scalar(PlyType::uint8), list(PlyType::uint8, PlyType::float64)});
    for (bool bigEndian : {true, false}) {
        std::mt19937 random(3);
        const Bytes body = makeBody(
            layout, bigEndian,
            [](int) {
                // 258 is 01 02 in bytes. Its two bytes differ, so reading it in the wrong order
                // gives 513 and fails the checks below.
                return Counts{258, 2};
            },
            0, random);
        // The float, the first count and its 258 items, the uchar, the second count and its 2
        // doubles: 1056 bytes.
        const std::int64_t size = 4 + 2 + 258 * 4 + 1 + 1 + 2 * 8;
        // Byte 1040, where the last count ends. From there on the size of the record is settled,
        // although its final 16 bytes may still be out of reach.
        const std::int64_t secondCountEnd = 4 + 2 + 258 * 4 + 1 + 1;
        RecordSwapper swapper(layout, bigEndian);
        for (std::int64_t length = 0; length <= size; ++length) {
            const Bytes input(body.begin(), body.begin() + length);
            std::uint64_t count = 0;
            // recordSize tells how long the record is, not whether it is all there: at length 1040
            // it already answers 1056. One byte less and the second count can't be read, so the
            // answer is -1.
            EXPECT_EQ(swapper.recordSize(input.data(), length), length < secondCountEnd ? -1 : size)
                << length;
            // The index counts all properties, not only the lists. The first list is property 1,
            // and its count ends at byte 6, after the 4 bytes of the float and its own 2.
            EXPECT_EQ(swapper.listCount(input.data(), length, 1, count), length >= 6) << length;
            if (length >= 6) {
                EXPECT_EQ(count, 258u);
            }
            EXPECT_EQ(swapper.listCount(input.data(), length, 3, count), length >= secondCountEnd)
                << length;
            if (length >= secondCountEnd) {
                EXPECT_EQ(count, 2u);
            }
        }
        std::uint64_t count = 0;
        // Refused although the record is whole: property 0 is a scalar, and index 4 is one past
        // the last property.
        EXPECT_FALSE(swapper.listCount(body.data(), size, 0, count)) << "not a list";
        EXPECT_FALSE(swapper.listCount(body.data(), size, 4, count)) << "no such property";
    }
}

TEST_P(RecordSwapperTest, HugeCountsNeverWrapAndConvertNothing) {
    // The counts are written most significant byte first, as the swappers below are told. Elements
    // are built directly, so a count may have a type of 8 bytes here, while the header reader
    // refuses a float count.
    struct Case {
        std::vector<PlyProperty> properties;
        Bytes record;      // as long as it goes
        std::int64_t size; // recordSize; -1 when a later count lies past the bytes
    };
    // The answer when the true size doesn't fit in 64 signed bits. In the last case a wrapped
    // product would make the record 8 + 8 = 16 bytes, which fits in the 24 given and would pass
    // for a whole record.
    const std::int64_t largest = std::numeric_limits<std::int64_t>::max();
    const std::vector<Case> cases = {
        {{list(PlyType::uint32, PlyType::float64)},
         {0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8},
         4 + 0xFFFFFFFFll * 8},
        {{list(PlyType::int32, PlyType::float64), list(PlyType::int32, PlyType::float64)},
         {0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8},
         -1},
        {{list(PlyType::int8, PlyType::int32)}, {0xFF, 1, 2, 3, 4}, 1 + 255 * 4},
        // A count of 8 bytes: every bit set, far more than any memory.
        {{list(PlyType::float64, PlyType::float64)},
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8},
         largest},
        // 2^61 + 1 items of 8 bytes: a product that wraps round to 8 in 64 bits.
        {{list(PlyType::float64, PlyType::float64)},
         {0x20, 0, 0, 0, 0, 0, 0, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
         largest},
    };
    for (const Case& c : cases) {
        const PlyElement layout = element(c.properties);
        RecordSwapper swapper(layout, true);
        const auto length = static_cast<std::int64_t>(c.record.size());
        // An int8 count of 0xFF is 255 and not -1, so that record is 1 + 255 * 4 = 1021 bytes
        // long. In the second case the first list alone reaches far past the bytes, so the second
        // count can't be read.
        EXPECT_EQ(swapper.recordSize(c.record.data(), length), c.size);
        Bytes output(c.record.size() + guardBytes, untouched);
        const SwapRun run = swapper.convertRun(c.record.data(), output.data(), length, noLimit);
        EXPECT_EQ(run.records, 0);
        // Counting no records is not enough: neither the count nor the few items present may have
        // been written out before the swapper found that the record is incomplete.
        EXPECT_EQ(output, Bytes(output.size(), untouched));
    }
}

TEST_P(RecordSwapperTest, ElementWithoutPropertiesTakesNoBytes) {
    const PlyElement layout = element({});
    RecordSwapper swapper(layout, false);
    const std::uint8_t byte = 9;
    std::uint8_t out = untouched;
    // Zero and not -1: a record of no bytes is complete even when no bytes are given.
    EXPECT_EQ(swapper.recordSize(&byte, 0), 0);
    // With no bytes to use up, only maxRecords can end the run, so all 42 records count as
    // converted although the input is a single byte. That byte is not copied either.
    const SwapRun run = swapper.convertRun(&byte, &out, 1, 42);
    EXPECT_EQ(run.records, 42);
    EXPECT_EQ(run.bytes, 0);
    EXPECT_EQ(out, untouched);
}

// Runs each test above once for each level listed; a level left out here is not tested. Those the
// processor lacks show up as skipped and not as passed.
INSTANTIATE_TEST_SUITE_P(Kernels, RecordSwapperTest,
                         ::testing::Values(SwapKernelLevel::portable, SwapKernelLevel::ssse3,
                                           SwapKernelLevel::avx2),
                         kernelName);
