// One element of a binary body written as ASCII: one line per record, its
// values separated by one space, a list as its count then its items. A value
// cut by the end of a piece waits in a carry of at most 8 bytes, so memory
// never grows with a record's size.
//
// Given threads (place->work), a piece's whole records are split into
// parts of about equal size (found by the list counts where records hold
// lists), each written on a thread of its own and handed on in order: the
// same text as on one thread. A record with a negative list count is left
// to the in-order path, which names it.
#pragma once

#include "engine/stream/element_codec.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class AsciiWriterCodec final : public ElementCodec {
public:
    // from is the binary order of the input; place, when given, may offer
    // threads (its work is looked at for every piece).
    AsciiWriterCodec(const PlyElement& element, PlyFormat from, const BodyPlace* place = nullptr);
    ~AsciiWriterCodec() override;

    std::size_t convert(std::span<const std::uint8_t> input, OutputSink& out) override;
    bool finished() const override { return records_ == count_; }
    std::uint64_t recordsDone() const override { return records_; }

private:
    struct Helper;

    struct Slot {
        PlyType type;
        bool isList;
        PlyType countType;
    };

    void writeRecords(const std::uint8_t*& at, std::uint64_t records, char*& text);
    void endValue(char*& text);

    // toRecordStart: stops once a record is done (or at the input's end).
    std::size_t convertInOrder(std::span<const std::uint8_t> input, OutputSink& out,
                               bool toRecordStart = false);
    // The piece's whole records in parts on the threads; the bytes it took
    // (none when the piece is too small or a record is under way).
    std::size_t convertSideBySide(std::span<const std::uint8_t> input, OutputSink& out);
    bool atRecordStart() const { return slot_ == 0 && !inList_ && carried_ == 0; }
    // The bytes of the record at the start of input, or 0 when input does
    // not hold it whole or it has a negative list count.
    std::size_t recordBytes(std::span<const std::uint8_t> input) const;

    std::string elementName_;
    std::vector<Slot> slots_;
    bool swapped_;
    // Bytes of a record without lists; 0 when it holds one.
    std::size_t fixedRecordBytes_ = 0;
    std::uint64_t count_;

    std::uint64_t records_ = 0;
    std::size_t slot_ = 0;
    std::uint64_t itemsLeft_ = 0; // items of the list being read, once its count is
    bool inList_ = false;
    std::array<std::uint8_t, 8> carry_{};
    std::size_t carried_ = 0;

    PlyElement element_; // for the helpers' codecs
    PlyFormat from_;
    const BodyPlace* place_;
    std::vector<std::unique_ptr<Helper>> helpers_; // made at the first piece written side by side
};

std::unique_ptr<ElementCodec> makeAsciiWriterCodec(const PlyElement& element, PlyFormat from,
                                                   PlyFormat to, BodyPlace& place);
