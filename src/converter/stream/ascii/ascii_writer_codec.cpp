/*
 * Turns the binary records of one element into text lines, piece by piece. While whole records
 * without lists are at hand, convert passes them in bulk to writeRecords; everything else goes
 * value by value, with endValue choosing the separator and moving the position. Both paths share
 * records_ and slot_, so they can alternate within a piece. A value cut by the end of a piece is
 * gathered in carry_ across calls, while room from the sink is held only during one call.
 */
#include "converter/stream/ascii/ascii_writer_codec.h"

#include "converter/stream/ascii/ascii_values.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

namespace {

// Room asked of the sink at a time; a value needs at most maxAsciiValueText.
constexpr std::size_t roomAsked = 16 * 1024;

} // namespace

AsciiWriterCodec::AsciiWriterCodec(const PlyElement& element, PlyFormat from)
    : elementName_(element.name),
      swapped_((from == PlyFormat::binaryBigEndian) != (std::endian::native == std::endian::big)),
      count_(element.count) {
    std::size_t recordBytes = 0;
    bool hasList = false;
    for (const PlyProperty& property : element.properties) {
        slots_.push_back({property.type, property.isList, property.countType});
        hasList = hasList || property.isList;
        recordBytes += asciiTypeBytes(property.type);
    }
    fixedRecordBytes_ = hasList ? 0 : recordBytes;
    // A record with no values has no line: a line of nothing per record would
    // let a header alone ask for unbounded output.
    if (slots_.empty()) {
        records_ = count_;
    }
}

// The caller must have checked that the input holds all these records and that the room fits their
// longest text. There must be at least one slot, because the space after the last value is turned
// into the line end.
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

// Runs after the list state is updated. A list of 2 gets a space after its count and after its
// first item; the second item leaves itemsLeft_ at 0 and moves to the next slot or ends the line.
// An empty list does so right after its count.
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
    const std::uint8_t* at = input.data();
    const std::uint8_t* const end = input.data() + input.size();
    std::span<std::uint8_t> room;
    char* text = nullptr;
    char* textEnd = nullptr;
    char* textStart = nullptr;
    // The longest text of a record without lists: each value at full length plus one separator.
    const std::size_t recordText = slots_.size() * (maxAsciiValueText + 1);

    auto handOver = [&] {
        if (textStart != nullptr) {
            out.wrote(static_cast<std::size_t>(text - textStart));
        }
        // A record whose text exceeds the largest request may not fit the room given; the bulk
        // path is then passed over and its values are written one at a time.
        room = out.room(std::max(roomAsked, std::min(recordText, OutputSink::maxRoomRequest)));
        textStart = text = reinterpret_cast<char*>(room.data());
        textEnd = textStart + room.size();
    };

    while (!finished()) {
        // Whole records without lists go through the tight loop.
        if (fixedRecordBytes_ != 0 && slot_ == 0 && carried_ == 0 &&
            static_cast<std::size_t>(end - at) >= fixedRecordBytes_) {
            if (textStart == nullptr || static_cast<std::size_t>(textEnd - text) < recordText) {
                handOver();
            }
            if (static_cast<std::size_t>(textEnd - text) >= recordText) {
                // The smallest of what the input holds, what the element still lacks and what the
                // room fits. With records of three 4-byte floats, 102 bytes of input give at most
                // 8 records; of the 6 bytes left, one float is written singly and 2 bytes are
                // carried.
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
        // An 8-byte value with 3 bytes left in the piece stores those and stops; the next call
        // adds 5 and reads the value from carry_. Input used up exactly also ends here, with
        // nothing taken and carried_ still 0.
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
        // Equal is not enough: endValue adds one separator after the longest text.
        if (textStart == nullptr || static_cast<std::size_t>(textEnd - text) <= maxAsciiValueText) {
            handOver();
        }
        text = writeAsciiValue(text, value, type, swapped_);
        if (readsCount) {
            // The count is read again as an integer, since writing it as text does not give its
            // value. It must not be negative before it becomes the unsigned itemsLeft_.
            const std::int64_t items = readIntegerValue(value, type, swapped_);
            if (items < 0) {
                throw PlyContentError("negative list count: in element '" + elementName_ +
                                      "', record " + std::to_string(records_ + 1));
            }
            inList_ = true;
            itemsLeft_ = static_cast<std::uint64_t>(items);
        } else if (inList_) {
            --itemsLeft_;
        }
        endValue(text);
    }
    if (textStart != nullptr) {
        out.wrote(static_cast<std::size_t>(text - textStart));
    }
    // Carried bytes count as used, so the caller must not pass them again.
    return static_cast<std::size_t>(at - input.data());
}

std::unique_ptr<ElementCodec> makeAsciiWriterCodec(const PlyElement& element, PlyFormat from,
                                                   PlyFormat, BodyPlace&) {
    return std::make_unique<AsciiWriterCodec>(element, from);
}
