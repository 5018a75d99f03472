// Converts the records of one element from one byte order to the other in
// memory: every value with its bytes reversed by its own size (1-byte values
// copied), every list count read in the input's byte order and reversed,
// then its items. Runs of records of one shape go through a plan made once
// for that shape, so that the per-value work is done by wide shuffles.
#pragma once

#include "engine/ply/ply_layout.h"

#include <cstddef>
#include <cstdint>
#include <memory>

struct SwapRun {
    std::int64_t records = 0; // whole records converted
    std::int64_t bytes = 0;   // bytes they took, in and out alike
};

class RecordSwapper {
public:
    // inputBigEndian: the byte order of the bytes that will be given to
    // convertRun; list counts are read in it.
    RecordSwapper(const PlyElement& element, bool inputBigEndian);
    ~RecordSwapper();
    RecordSwapper(const RecordSwapper&) = delete;
    RecordSwapper& operator=(const RecordSwapper&) = delete;

    // Bytes of the record that starts at from, when its list counts lie
    // within length bytes; -1 while more bytes are needed to tell (the
    // record itself may still run past length).
    std::int64_t recordSize(const std::uint8_t* from, std::int64_t length) const;

    // The item count of the list property with the given index (into the
    // element's properties) of the record at from; false when its count
    // does not lie within length bytes.
    bool listCount(const std::uint8_t* from, std::int64_t length, std::size_t property,
                   std::uint64_t& count) const;

    // Converts whole records from from into to (the two must not overlap):
    // as many as lie wholly within length bytes, at most maxRecords, and only
    // while each has the same list counts as the first. Gives what it did.
    SwapRun convertRun(const std::uint8_t* from, std::uint8_t* to, std::int64_t length,
                       std::int64_t maxRecords);

    struct Plans; // the plans of the shapes met so far

private:
    const PlyElement& element_;
    bool inputBigEndian_;
    std::unique_ptr<Plans> plans_;
};
