// The records of one element converted a block at a time, through the same
// element codec and block transfers the streaming engine uses, with the
// result the numbered steps give value by value: the same bytes, the same
// positions, the same lines on the screen. A block is read from the input
// channel and written to the output channel in one transfer each, which
// raises nothing; the next block is read by a thread of its own while one
// is converted and written, when a second processor can run it. Whatever
// the steps must handle themselves is left to them: a transfer that fails, an event (a pause, a
// stop, an error) waiting at the end of a block, a record cut by the end of the input or larger
// than a block. The steps then take the next record (or, after a failed
// write, make the block's writes again value by value) and report any
// failure at their own step; the blocks take over again after.
#pragma once

#include "engine/ply/ply_layout.h"
#include "window/conversion/conversion_state.h"
#include "window/conversion/program_context.h"

#include <cstddef>
#include <cstdint>
#include <optional>

// How a body pass takes one record through its numbered steps.
class RecordSteps {
public:
    // The record with this 1-based number, from the present positions.
    // given null: its values are read from the input channel; false when
    // the input ended inside it (the pass then stops). given set: its
    // values are the bytes there, already read (given moves past them),
    // and its list was named already. listNamed: the watched list's line
    // for this record is on the screen already.
    virtual bool takeRecord(std::uint64_t record, const std::uint8_t*& given, bool listNamed) = 0;
    // Steps 267-268 for a record whose watched list holds count items.
    virtual void nameList(std::uint64_t record, std::uint64_t count) = 0;
    // Records up to this one were converted by blocks: the counters end as
    // the steps would leave them.
    virtual void sweptThrough(std::uint64_t record) = 0;

protected:
    ~RecordSteps() = default;
};

// The element's records from the present positions on, in the byte order
// given for the input, each value reversed; a record whose watched list
// (the property with that index) holds other than 3 items is named first.
// False when the input ended inside a record.
bool sweepElement(ProgramContext& context, ConversionState& state, const PlyElement& element,
                  bool bigEndian, std::optional<std::size_t> watchedList, RecordSteps& steps);

bool eventWaiting(const ProgramContext& context);
