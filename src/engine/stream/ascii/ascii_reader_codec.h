// One element of an ASCII body read into binary: values are tokens separated
// by any run of blanks and line ends (LF or CR LF), wherever the lines break
// the records. A token cut by the end of a piece waits in a carry of at most
// maxAsciiToken bytes; a longer token is an error, so memory stays bounded.
//
// Given threads (BodyPlace::work), a piece's whole lines are split into
// parts, each read on a thread of its own as if it began a record, as real
// files have it. The parts are then taken in order: one that did begin a
// record, was read without an error and ends at a record's end is handed
// on with its lines and records counted in; any other is read again in
// order, which gives exactly the one-thread output and messages (an error's
// line, record and property included).
#pragma once

#include "engine/stream/element_codec.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The longest token read: no number needs more.
constexpr std::size_t maxAsciiToken = 1024;

class AsciiReaderCodec final : public ElementCodec {
public:
    // to is the binary order of the output; place counts the body's lines.
    AsciiReaderCodec(const PlyElement& element, PlyFormat to, BodyPlace& place);

    std::size_t convert(std::span<const std::uint8_t> input, OutputSink& out) override;
    bool finished() const override { return records_ == count_; }
    std::uint64_t recordsDone() const override { return records_; }

    // The input has ended: a token the last piece cut off is read.
    void endInput(OutputSink& out) override;

private:
    struct Helper;

    struct Slot {
        const std::string* name;
        PlyType type;
        bool isList;
        PlyType countType;
    };

    // Values go straight into the sink's room, handed over when it is full
    // and at the end of each call.
    void handOver(OutputSink& out);
    void handBack(OutputSink& out);
    // Reads a whole token, or throws naming what is wrong with it.
    void takeToken(std::string_view token, OutputSink& out);
    // The value read was the count of a list (readCount) or another value.
    void advance(bool readCount, std::int64_t integer);
    [[noreturn]] void fail(std::string_view what) const;

    // The piece's tokens in order, on this thread.
    // toRecordStart: stops once a record is done (or at the input's end).
    std::size_t convertInOrder(std::span<const std::uint8_t> input, OutputSink& out,
                               bool toRecordStart = false);
    // The piece's whole lines in parts on the threads; the bytes it took
    // (none when the piece is too small or a record is under way).
    std::size_t convertSideBySide(std::span<const std::uint8_t> input, OutputSink& out);
    bool atRecordStart() const { return slot_ == 0 && !inList_ && !carrying_; }
    // A helper's codec before its part: at a record's start, line 0, with at
    // most `records` records to read.
    void startPart(std::uint64_t records);

    std::string elementName_;
    std::vector<PlyProperty> properties_;
    std::vector<Slot> slots_;
    bool swapped_;
    std::uint64_t count_;
    BodyPlace& place_;

    std::uint64_t records_ = 0;
    std::size_t slot_ = 0;
    std::uint64_t itemsLeft_ = 0; // items of the list being read, once its count is
    bool inList_ = false;
    std::string carry_; // a token cut by the end of the last piece
    bool carrying_ = false;
    std::uint8_t* outStart_ = nullptr; // the room of the current call, while it lasts
    std::uint8_t* outAt_ = nullptr;
    std::uint8_t* outEnd_ = nullptr;

    PlyFormat to_;
    std::vector<std::unique_ptr<Helper>> helpers_; // made at the first piece read side by side
    // Cleared once a part did not begin a record: this body's records span
    // lines, and reading side by side would only read twice.
    bool linesBeginRecords_ = true;

public:
    ~AsciiReaderCodec() override;
};

std::unique_ptr<ElementCodec> makeAsciiReaderCodec(const PlyElement& element, PlyFormat from,
                                                   PlyFormat to, BodyPlace& place);

// What follows the last element of an ASCII body may be only blanks and line
// ends: counts the lines of the bytes given and throws PlyContentError
// ("line L: values after the last element") at the first other byte.
void checkAsciiTail(std::span<const std::uint8_t> input, BodyPlace& place);
