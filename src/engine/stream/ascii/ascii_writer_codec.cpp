/*
 * Turns the binary records of one element into lines of text, fed in pieces that may be cut at any
 * byte. convert first finishes a record left open by the last piece, then spreads whole records
 * over helper codecs if place_ offers more than one thread, and gives what remains to the in-order
 * path. Both paths end in convertInOrder, which keeps its position between calls in slot_,
 * inList_, itemsLeft_ and carried_ and stops once records_ reaches count_. Helpers write to sinks
 * of their own, so the real sink is used by the calling thread alone.
 */
#include "engine/stream/ascii/ascii_writer_codec.h"

#include "engine/stream/ascii/ascii_values.h"
#include "engine/stream/ascii/chunk_sink.h"
#include "engine/stream/parallel_work.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

namespace {

// Room asked of the sink at a time; a value needs at most maxAsciiValueText.
constexpr std::size_t roomAsked = 16 * 1024;

} // namespace

// A part of a piece written on another thread, by a codec of its own. Part
// and records are set by the calling thread before runAll; the rest is
// written by the thread that runs the part's job and read by the calling
// thread once runAll has returned (its mutex orders the two).
struct AsciiWriterCodec::Helper {
    // No place is passed, so a helper's codec has no threads to offer and cannot split its part
    // again.
    Helper(const PlyElement& element, PlyFormat from) : codec(element, from) {}

    AsciiWriterCodec codec;
    ChunkSink sink;
    std::span<const std::uint8_t> part;
    std::uint64_t records = 0;
    bool written = false; // false: it failed (no memory), and is written again in order
};

// Defined here because destroying helpers_ needs Helper complete, and the header only declares it.
AsciiWriterCodec::~AsciiWriterCodec() = default;

AsciiWriterCodec::AsciiWriterCodec(const PlyElement& element, PlyFormat from,
                                   const BodyPlace* place)
    : elementName_(element.name),
      swapped_((from == PlyFormat::binaryBigEndian) != (std::endian::native == std::endian::big)),
      count_(element.count), element_(element), from_(from), place_(place) {
    std::size_t recordBytes = 0;
    bool hasList = false;
    for (const PlyProperty& property : element.properties) {
        slots_.push_back({property.type, property.isList, property.countType});
        hasList = hasList || property.isList;
        recordBytes += asciiTypeBytes(property.type);
    }
    // 0 doubles as the mark for "holds a list", which turns the tight loop off. Three floats and
    // three uchars give 12 + 3 = 15.
    fixedRecordBytes_ = hasList ? 0 : recordBytes;
    // A record with no values has no line: a line of nothing per record would
    // let a header alone ask for unbounded output.
    if (slots_.empty()) {
        records_ = count_;
    }
}

// Checks no bounds: the caller guarantees the input bytes and the room for all the records, and at
// least one slot, since the last space is turned into the newline.
void AsciiWriterCodec::writeRecords(const std::uint8_t*& at, std::uint64_t records, char*& text) {
    for (std::uint64_t r = 0; r < records; ++r) {
        for (const Slot& slot : slots_) {
            text = writeAsciiValue(text, at, slot.type, swapped_);
            *text++ = ' ';
            at += asciiTypeBytes(slot.type);
        }
        text[-1] = '\n';
    }
    records_ += records;
}

// Runs after each value or list count and moves the position on. For a list of 2 items, itemsLeft_
// is 2 after the count, then 1, then 0, and only the last closes the list. An empty list has 0
// right after its count, so it closes at once.
void AsciiWriterCodec::endValue(char*& text) {
    if (inList_ && itemsLeft_ > 0) {
        *text++ = ' ';
        return;
    }
    inList_ = false;
    if (++slot_ < slots_.size()) {
        *text++ = ' ';
        return;
    }
    slot_ = 0;
    *text++ = '\n';
    ++records_;
}

std::size_t AsciiWriterCodec::convert(std::span<const std::uint8_t> input, OutputSink& out) {
    std::size_t done = 0;
    if (place_ != nullptr && place_->work != nullptr && place_->work->threads() > 1) {
        // The record the last piece cut first, in order.
        if (!atRecordStart()) {
            done = convertInOrder(input, out, true);
        }
        if (!finished() && atRecordStart()) {
            done += convertSideBySide(input.subspan(done), out);
        }
        if (finished()) {
            return done;
        }
    }
    return done + convertInOrder(input.subspan(done), out);
}

// Scalars are added to at unchecked, so it may pass the input's end; the min keeps the
// subtractions from wrapping, and the last line turns such an overrun into 0.
std::size_t AsciiWriterCodec::recordBytes(std::span<const std::uint8_t> input) const {
    std::size_t at = 0;
    for (const Slot& slot : slots_) {
        if (!slot.isList) {
            at += asciiTypeBytes(slot.type);
            continue;
        }
        const std::size_t countBytes = asciiTypeBytes(slot.countType);
        if (input.size() - std::min(at, input.size()) < countBytes) {
            return 0;
        }
        const std::int64_t items = readIntegerValue(input.data() + at, slot.countType, swapped_);
        if (items < 0) {
            return 0;
        }
        at += countBytes;
        const std::uint64_t itemBytes =
            static_cast<std::uint64_t>(items) * asciiTypeBytes(slot.type);
        if (itemBytes > input.size() - std::min(at, input.size())) {
            return 0;
        }
        at += static_cast<std::size_t>(itemBytes);
    }
    return at <= input.size() ? at : 0;
}

std::size_t AsciiWriterCodec::convertSideBySide(std::span<const std::uint8_t> input,
                                                OutputSink& out) {
    if (!atRecordStart() || input.size() < place_->work->smallestPiece()) {
        return 0;
    }
    const std::size_t parts = place_->work->threads();
    while (helpers_.size() < parts) {
        helpers_.push_back(std::make_unique<Helper>(element_, from_));
    }
    // Parts of about equal size, each of whole records.
    const std::uint64_t recordsLeft = count_ - records_;
    std::size_t from = 0;
    std::uint64_t records = 0;
    std::size_t used = 0;
    if (fixedRecordBytes_ != 0) {
        records = std::min<std::uint64_t>(input.size() / fixedRecordBytes_, recordsLeft);
        for (std::size_t i = 0; i < parts; ++i) {
            // Differences of rounded-down shares, so the parts add up to exactly records: 10
            // records in 4 parts give 2, 3, 2 and 3.
            const std::uint64_t partRecords = records * (i + 1) / parts - records * i / parts;
            const std::size_t bytes = static_cast<std::size_t>(partRecords) * fixedRecordBytes_;
            helpers_[i]->part = input.subspan(from, bytes);
            helpers_[i]->records = partRecords;
            from += bytes;
        }
        used = from;
    } else {
        // One pass over the list counts finds where the records end.
        std::size_t part = 0;
        std::uint64_t partRecords = 0;
        std::size_t at = 0;
        // Stopping at recordsLeft keeps bytes that follow this element from being read as its
        // records.
        while (records < recordsLeft) {
            const std::size_t bytes = recordBytes(input.subspan(at));
            if (bytes == 0) {
                break;
            }
            at += bytes;
            ++records;
            ++partRecords;
            // A part closes at the first record end on or past its share of the input: at 250, 500
            // and 750 for 1000 bytes in 4 parts. The last part stays open for the rest.
            if (part + 1 < parts && at >= input.size() * (part + 1) / parts) {
                helpers_[part]->part = input.subspan(from, at - from);
                helpers_[part]->records = partRecords;
                from = at;
                partRecords = 0;
                ++part;
            }
        }
        // The first turn takes the records not yet handed out; later ones set empty parts,
        // replacing what those helpers held from an earlier piece.
        for (; part < parts; ++part) {
            helpers_[part]->part = input.subspan(from, at - from);
            helpers_[part]->records = partRecords;
            from = at;
            partRecords = 0;
        }
        used = at;
    }
    // Nothing has been converted yet, so returning 0 leaves the whole input to the in-order path.
    if (used == 0 || used < place_->work->smallestPiece()) {
        return 0;
    }
    place_->work->runAll(parts, [&](std::size_t i) {
        Helper& helper = *helpers_[i];
        helper.codec.records_ = 0;
        helper.codec.count_ = helper.records;
        helper.sink.clear();
        try {
            helper.codec.convertInOrder(helper.part, helper.sink);
            helper.written = true;
        } catch (...) {
            // The failure is noted rather than thrown out of the job; the loop below converts this
            // part again.
            helper.written = false;
        }
    });
    for (std::size_t i = 0; i < parts; ++i) {
        Helper& helper = *helpers_[i];
        if (helper.written) {
            helper.sink.handTo(out);
            records_ += helper.records;
        } else {
            // This call advances records_ itself, so helper.records is not added here.
            convertInOrder(helper.part, out);
        }
    }
    return used;
}

std::size_t AsciiWriterCodec::convertInOrder(std::span<const std::uint8_t> input, OutputSink& out,
                                             bool toRecordStart) {
    const std::uint8_t* at = input.data();
    const std::uint8_t* const end = input.data() + input.size();
    std::span<std::uint8_t> room;
    char* text = nullptr;
    char* textEnd = nullptr;
    char* textStart = nullptr;
    // The most text a record without lists can take, each value with its separator: 3 slots need 3
    // * 33 = 99 bytes.
    const std::size_t recordText = slots_.size() * (maxAsciiValueText + 1);

    // Reports the text written so far before asking for new room, as text then points into the new
    // room. The first call has nothing to report.
    auto handOver = [&] {
        if (textStart != nullptr) {
            out.wrote(static_cast<std::size_t>(text - textStart));
        }
        room = out.room(std::max(roomAsked, std::min(recordText, OutputSink::maxRoomRequest)));
        textStart = text = reinterpret_cast<char*>(room.data());
        textEnd = textStart + room.size();
    };

    while (!finished() && !(toRecordStart && atRecordStart())) {
        // Whole records without lists go through the tight loop.
        if (fixedRecordBytes_ != 0 && slot_ == 0 && carried_ == 0 &&
            static_cast<std::size_t>(end - at) >= fixedRecordBytes_) {
            if (textStart == nullptr || static_cast<std::size_t>(textEnd - text) < recordText) {
                handOver();
            }
            // The room may still be too short for a very wide record, as the request is capped;
            // such a record goes value by value below.
            if (static_cast<std::size_t>(textEnd - text) >= recordText) {
                // Bounded by input, records left and room. With 6 slots in 15 bytes, 1000 input
                // bytes hold 66 records and 16384 bytes of room fit 82, so at most 66 are written.
                const std::uint64_t records = std::min<std::uint64_t>(
                    {static_cast<std::uint64_t>(end - at) / fixedRecordBytes_, count_ - records_,
                     static_cast<std::uint64_t>(textEnd - text) / recordText});
                writeRecords(at, records, text);
                continue;
            }
        }

        const Slot& slot = slots_[slot_];
        const bool readsCount = slot.isList && !inList_;
        const PlyType type = readsCount ? slot.countType : slot.type;
        const std::size_t size = asciiTypeBytes(type);
        const std::uint8_t* value = at;
        // A double cut after 3 bytes leaves carried_ at 3; the next call takes 5 more and reads
        // the value from carry_. If the input ends first, the loop stops and the carry waits.
        if (carried_ != 0 || static_cast<std::size_t>(end - at) < size) {
            const std::size_t taken = std::min(size - carried_, static_cast<std::size_t>(end - at));
            std::memcpy(carry_.data() + carried_, at, taken);
            carried_ += taken;
            at += taken;
            if (carried_ < size) {
                break;
            }
            carried_ = 0;
            value = carry_.data();
        } else {
            at += size;
        }
        // More than maxAsciiValueText must be left, because endValue adds a separator after the
        // value.
        if (textStart == nullptr || static_cast<std::size_t>(textEnd - text) <= maxAsciiValueText) {
            handOver();
        }
        text = writeAsciiValue(text, value, type, swapped_);
        if (readsCount) {
            const std::int64_t items = readIntegerValue(value, type, swapped_);
            if (items < 0) {
                throw PlyContentError("negative list count: in element '" + elementName_ +
                                      "', record " + std::to_string(records_ + 1));
            }
            inList_ = true;
            itemsLeft_ = static_cast<std::uint64_t>(items);
        } else if (inList_) {
            // Counted down before endValue, which expects the number of items still to come.
            --itemsLeft_;
        }
        endValue(text);
    }
    if (textStart != nullptr) {
        out.wrote(static_cast<std::size_t>(text - textStart));
    }
    // Includes bytes now held in carry_, so the caller must not pass them again; bytes after the
    // element's last record are not counted.
    return static_cast<std::size_t>(at - input.data());
}

// The codec keeps the address of place, which must therefore outlive it.
std::unique_ptr<ElementCodec> makeAsciiWriterCodec(const PlyElement& element, PlyFormat from,
                                                   PlyFormat, BodyPlace& place) {
    return std::make_unique<AsciiWriterCodec>(element, from, &place);
}
