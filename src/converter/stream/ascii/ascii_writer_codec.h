// One element of a binary body written as ASCII: one line per record, its
// values separated by one space, a list as its count then its items. A value
// cut by the end of a piece waits in a carry of at most 8 bytes, so memory
// never grows with a record's size.
#pragma once

#include "converter/stream/element_codec.h"

#include <array>
#include <cstdint>
#include <vector>

class AsciiWriterCodec final : public ElementCodec {
public:
    // from is the binary order of the input.
    AsciiWriterCodec(const PlyElement& element, PlyFormat from);

    std::size_t convert(std::span<const std::uint8_t> input, OutputSink& out) override;
    bool finished() const override { return records_ == count_; }
    std::uint64_t recordsDone() const override { return records_; }

private:
    struct Slot {
        PlyType type;
        bool isList;
        PlyType countType;
    };

    void writeRecords(const std::uint8_t*& at, std::uint64_t records, char*& text);
    void endValue(char*& text);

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
};

std::unique_ptr<ElementCodec> makeAsciiWriterCodec(const PlyElement& element, PlyFormat from,
                                                   PlyFormat to, BodyPlace& place);
