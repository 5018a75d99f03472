// Binary records in pieces. Whole records go as runs: through the record
// converter's wide kernels (reversed), or walked by their list counts and
// copied in one move (same order). A record cut by the end of a piece goes
// value by value, with a carry of at most one value and the list cursor
// (property, items left), so that nothing kept grows with the record: a list
// of four thousand million items streams past like any other. Its items go
// in bulk whenever whole ones lie in the piece.
#include "engine/stream/binary_codec.h"

#include "engine/stream/output_room.h"
#include "engine/swap/list_count.h"
#include "engine/swap/record_swapper.h"
#include "engine/swap/swap_kernels.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// A property as the walk sees it.
struct Field {
    bool isList = false;
    bool signedCount = false;
    std::uint8_t size = 1;      // the value, or each item of a list
    std::uint8_t countSize = 1; // lists only
};

// Plain values merged into runs of bytes, then at most one list: what the
// walk of a record by its counts needs.
struct WalkStep {
    std::uint64_t fixedBytes = 0; // bytes of plain values before the list, or to the record's end
    bool hasList = false;
    bool signedCount = false;
    std::uint8_t countSize = 1;
    std::uint8_t itemSize = 1;
};

bool isSignedType(PlyType type) {
    return type == PlyType::int8 || type == PlyType::int16 || type == PlyType::int32;
}

// A count of a signed type whose sign bit is set.
bool negativeCount(const std::uint8_t* at, unsigned size, bool bigEndian) {
    return (at[bigEndian ? 0 : size - 1] & 0x80) != 0;
}

class BinaryCodec final : public BinaryRecordCodec {
public:
    BinaryCodec(const PlyElement& element, bool inputBigEndian, bool reverse, bool signedCounts)
        : element_(element), bigEndian_(inputBigEndian), reverse_(reverse),
          kernels_(swapKernels()) {
        WalkStep step;
        for (const PlyProperty& property : element.properties) {
            Field field;
            field.isList = property.isList;
            field.signedCount = signedCounts && property.isList && isSignedType(property.countType);
            field.size = static_cast<std::uint8_t>(plyTypeSize(property.type));
            field.countSize = static_cast<std::uint8_t>(plyTypeSize(property.countType));
            fields_.push_back(field);
            signedCounts_ = signedCounts_ || field.signedCount;
            if (!field.isList) {
                step.fixedBytes += field.size;
                continue;
            }
            step.hasList = true;
            step.signedCount = field.signedCount;
            step.countSize = field.countSize;
            step.itemSize = field.size;
            walk_.push_back(step);
            step = {};
        }
        if (step.fixedBytes > 0 || walk_.empty()) {
            walk_.push_back(step);
        }
        hasLists_ = walk_.size() > 1 || walk_.front().hasList;
        // Records without properties take no bytes, however many there are.
        done_ = fields_.empty() ? element.count : 0;
        if (reverse_ && !fields_.empty()) {
            swapper_ = std::make_unique<RecordSwapper>(element, inputBigEndian);
        }
    }

    std::size_t convert(std::span<const std::uint8_t> input, OutputSink& out) override {
        OutputRoom room(out);
        const std::uint8_t* from = input.data();
        const std::size_t length = input.size();
        std::size_t at = 0;
        while (at < length && done_ < element_.count) {
            if (inRecord_) {
                at += partRecord(from + at, length - at, room);
                continue;
            }
            at += wholeRecords(from + at, length - at, room);
            if (at < length && done_ < element_.count) {
                // The next record is not whole within the piece (or larger
                // than any room): value by value.
                inRecord_ = true;
                field_ = 0;
                countRead_ = false;
                itemsLeft_ = 0;
                carried_ = 0;
            }
        }
        room.handOver();
        return at;
    }

    bool finished() const override { return done_ == element_.count; }
    std::uint64_t recordsDone() const override { return done_; }

    std::size_t convertWholeRecords(std::span<const std::uint8_t> input, OutputSink& out) override {
        stopped_ = false;
        OutputRoom room(out);
        const std::size_t at = wholeRecords(input.data(), input.size(), room);
        room.handOver();
        return at;
    }

    void watchListCount(std::size_t property, std::uint64_t expected) override {
        if (property < fields_.size() && fields_[property].isList) {
            watched_ = property;
            expectedCount_ = expected;
            if (!swapper_) {
                swapper_ = std::make_unique<RecordSwapper>(element_, bigEndian_);
            }
        }
    }

    bool stoppedAtCount(std::uint64_t& count) const override {
        count = stoppedCount_;
        return stopped_;
    }

    void letStoppedRecordThrough() override { letThrough_ = stopped_; }

    void recordsTakenElsewhere(std::uint64_t records) override {
        done_ = std::min(element_.count, done_ + records);
        letThrough_ = false;
    }

private:
    [[noreturn]] void negativeCountError(std::uint64_t record) const {
        throw PlyContentError("negative list count: in element '" + element_.name + "', record " +
                              std::to_string(record));
    }

    // Bytes of the record at from (the element's record number `record`)
    // when it lies whole within length bytes, else 0. A negative count
    // within them is an error.
    std::uint64_t recordBytes(const std::uint8_t* from, std::uint64_t length,
                              std::uint64_t record) const {
        std::uint64_t offset = 0;
        for (const WalkStep& step : walk_) {
            offset += step.fixedBytes;
            if (!step.hasList) {
                break;
            }
            if (offset > length || length - offset < step.countSize) {
                return 0;
            }
            if (step.signedCount && negativeCount(from + offset, step.countSize, bigEndian_)) {
                negativeCountError(record);
            }
            const std::uint64_t items = readListCount(from + offset, step.countSize, bigEndian_);
            offset += step.countSize;
            // Counts take at most 4 bytes: no product overflows.
            if (items * step.itemSize > length - offset) {
                return 0;
            }
            offset += items * step.itemSize;
        }
        return offset <= length ? offset : 0;
    }

    // Whole records from the start of from, in runs as long as the room
    // allows; stops at the first record not whole within length (or any
    // room). Gives the bytes consumed.
    std::size_t wholeRecords(const std::uint8_t* from, std::size_t length, OutputRoom& room) {
        std::size_t at = 0;
        while (at < length && done_ < element_.count) {
            std::uint8_t* to = room.need(length - at);
            const std::size_t span = std::min(length - at, room.free());
            std::uint64_t left = element_.count - done_;
            if (watched_ != noWatch) {
                std::uint64_t count = 0;
                if (!swapper_->listCount(from + at, static_cast<std::int64_t>(span), watched_,
                                         count)) {
                    break;
                }
                if (count != expectedCount_) {
                    if (!letThrough_) {
                        stopped_ = true;
                        stoppedCount_ = count;
                        break;
                    }
                    left = 1;
                }
                if (!reverse_) {
                    left = 1; // a copy's walk does not stop at another count
                }
            }
            std::uint64_t records = 0;
            std::uint64_t bytes = 0;
            if (reverse_) {
                // A run's records all have the counts of its first.
                if (signedCounts_) {
                    recordBytes(from + at, span, done_ + 1);
                }
                const SwapRun run =
                    swapper_->convertRun(from + at, to, static_cast<std::int64_t>(span),
                                         static_cast<std::int64_t>(std::min<std::uint64_t>(
                                             left, std::numeric_limits<std::int64_t>::max())));
                records = static_cast<std::uint64_t>(run.records);
                bytes = static_cast<std::uint64_t>(run.bytes);
            } else {
                bytes = copyWalk(from + at, span, left, records);
                if (bytes > 0) {
                    std::memcpy(to, from + at, bytes);
                }
            }
            if (records == 0) {
                break;
            }
            room.advance(bytes);
            at += bytes;
            done_ += records;
            letThrough_ = false;
        }
        return at;
    }

    // The bytes of as many whole records (at most left) as lie within
    // length, and how many they are.
    std::uint64_t copyWalk(const std::uint8_t* from, std::uint64_t length, std::uint64_t left,
                           std::uint64_t& records) const {
        if (!hasLists_) {
            const std::uint64_t size = walk_.front().fixedBytes;
            records = std::min(left, length / size);
            return records * size;
        }
        std::uint64_t at = 0;
        records = 0;
        if (walk_.size() == 1 || (walk_.size() == 2 && !walk_[1].hasList)) {
            return oneListWalk(from, length, left, records);
        }
        while (records < left) {
            const std::uint64_t size = recordBytes(from + at, length - at, done_ + records + 1);
            if (size == 0) {
                break;
            }
            at += size;
            ++records;
        }
        return at;
    }

    // copyWalk for records of one list between plain values, as most faces
    // are: no loop over the properties, and a one-byte count read as it is.
    std::uint64_t oneListWalk(const std::uint8_t* from, std::uint64_t length, std::uint64_t left,
                              std::uint64_t& records) const {
        const WalkStep& list = walk_[0];
        const std::uint64_t before = list.fixedBytes;
        const std::uint64_t after = walk_.size() == 2 ? walk_[1].fixedBytes : 0;
        const unsigned countSize = list.countSize;
        const std::uint64_t itemSize = list.itemSize;
        const std::uint64_t least = before + countSize + after;
        std::uint64_t at = 0;
        std::uint64_t found = 0;
        while (found < left && length - at >= least) {
            const std::uint8_t* count = from + at + before;
            if (list.signedCount && negativeCount(count, countSize, bigEndian_)) {
                negativeCountError(done_ + found + 1);
            }
            const std::uint64_t items =
                countSize == 1 ? *count : readListCount(count, countSize, bigEndian_);
            const std::uint64_t size = least + items * itemSize;
            if (size > length - at) {
                break;
            }
            at += size;
            ++found;
            if (countSize != 1) {
                continue;
            }
            // The records that follow with the same count byte, four a test.
            const std::uint8_t same = *count;
            const std::uint8_t* next = from + at + before;
            while (left - found >= 4 && length - at >= 4 * size && next[0] == same &&
                   next[size] == same && next[2 * size] == same && next[3 * size] == same) {
                found += 4;
                at += 4 * size;
                next += 4 * size;
            }
        }
        records = found;
        return at;
    }

    void move(const std::uint8_t* from, std::uint8_t* to, std::size_t count, int size) const {
        if (reverse_) {
            kernels_.swapValues(from, to, count, size);
        } else {
            std::memcpy(to, from, count * static_cast<std::size_t>(size));
        }
    }

    // Goes on with the record in progress; gives the bytes consumed (all of
    // length unless the record ends first).
    std::size_t partRecord(const std::uint8_t* from, std::size_t length, OutputRoom& room) {
        std::size_t at = 0;
        for (;;) {
            if (field_ == fields_.size()) {
                ++done_;
                inRecord_ = false;
                return at;
            }
            const Field& field = fields_[field_];
            if (field.isList && countRead_) {
                if (itemsLeft_ == 0) {
                    ++field_;
                    countRead_ = false;
                    continue;
                }
                if (carried_ == 0) {
                    // Whole items straight from the piece, a room at a time.
                    std::uint64_t whole =
                        std::min<std::uint64_t>(itemsLeft_, (length - at) / field.size);
                    while (whole > 0) {
                        std::uint8_t* to = room.need(whole * field.size);
                        const std::uint64_t items =
                            std::min<std::uint64_t>(whole, room.free() / field.size);
                        move(from + at, to, items, field.size);
                        room.advance(items * field.size);
                        at += items * field.size;
                        whole -= items;
                        itemsLeft_ -= items;
                    }
                    if (itemsLeft_ == 0) {
                        continue;
                    }
                }
            }
            // One value, through the carry when the piece cuts it.
            const unsigned size = field.isList && !countRead_ ? field.countSize : field.size;
            if (at == length) {
                return at;
            }
            const auto take =
                static_cast<unsigned>(std::min<std::size_t>(size - carried_, length - at));
            std::memcpy(carry_ + carried_, from + at, take);
            carried_ += take;
            at += take;
            if (carried_ < size) {
                return at;
            }
            carried_ = 0;
            if (field.isList && !countRead_) {
                if (field.signedCount && negativeCount(carry_, size, bigEndian_)) {
                    negativeCountError(done_ + 1);
                }
                itemsLeft_ = readListCount(carry_, size, bigEndian_);
                countRead_ = true;
            } else if (field.isList) {
                --itemsLeft_;
            } else {
                ++field_;
            }
            move(carry_, room.need(size), 1, static_cast<int>(size));
            room.advance(size);
        }
    }

    const PlyElement& element_;
    bool bigEndian_;
    bool reverse_;
    const SwapKernels& kernels_;
    std::vector<Field> fields_;
    std::vector<WalkStep> walk_;
    bool hasLists_ = false;
    bool signedCounts_ = false;
    std::unique_ptr<RecordSwapper> swapper_; // only when reversing
    std::uint64_t done_ = 0;                 // whole records converted

    // The watched list (convertWholeRecords only), and a stop before a
    // record whose list holds another count.
    static constexpr std::size_t noWatch = static_cast<std::size_t>(-1);
    std::size_t watched_ = noWatch;
    std::uint64_t expectedCount_ = 0;
    bool stopped_ = false;
    std::uint64_t stoppedCount_ = 0;
    bool letThrough_ = false; // the next record goes through whatever its count

    // The record in progress, when a piece cut it.
    bool inRecord_ = false;
    std::size_t field_ = 0;  // the property being converted
    bool countRead_ = false; // a list's count is read; its items follow
    std::uint64_t itemsLeft_ = 0;
    std::uint8_t carry_[8] = {}; // the bytes of a cut value
    unsigned carried_ = 0;
};

} // namespace

std::unique_ptr<ElementCodec> makeBinaryCodec(const PlyElement& element, PlyFormat from,
                                              PlyFormat to, BodyPlace&) {
    return std::make_unique<BinaryCodec>(element, from == PlyFormat::binaryBigEndian, from != to,
                                         true);
}

std::unique_ptr<BinaryRecordCodec> makeBinaryRecordCodec(const PlyElement& element, PlyFormat from,
                                                         PlyFormat to, bool signedCounts) {
    return std::make_unique<BinaryCodec>(element, from == PlyFormat::binaryBigEndian, from != to,
                                         signedCounts);
}
