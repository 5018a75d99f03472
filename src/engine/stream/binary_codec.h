// The codecs of binary bodies: each value with its bytes reversed (one byte
// order into the other), or copied (the same order) while the records are
// still walked, so that a body shorter than its header says is caught.
#pragma once

#include "engine/stream/element_codec.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

// A binary codec that also converts whole records only, for a caller that
// moves the bytes itself and must be able to take any record up again by
// other means: it never keeps part of a record between calls.
class BinaryRecordCodec : public ElementCodec {
public:
    // Converts the whole records at the start of input, as many as lie in
    // it, and gives the input bytes they took; the output room asked for is
    // never more than that. Stops before a record whose watched list does
    // not hold the expected count (see watchListCount), unless it is let
    // through.
    virtual std::size_t convertWholeRecords(std::span<const std::uint8_t> input,
                                            OutputSink& out) = 0;
    // The list of the property with this index (into the element's
    // properties) is watched: a record whose list holds any other count
    // than expected stops convertWholeRecords before it.
    virtual void watchListCount(std::size_t property, std::uint64_t expected) = 0;
    // The count of the record a watch stopped at, when the last
    // convertWholeRecords stopped at one.
    virtual bool stoppedAtCount(std::uint64_t& count) const = 0;
    // The record a watch stopped at goes through with the next records.
    virtual void letStoppedRecordThrough() = 0;
    // The next records were converted by other means: they count as done.
    virtual void recordsTakenElsewhere(std::uint64_t records) = 0;
};

// from and to are both binary; the values are reversed when they differ.
std::unique_ptr<ElementCodec> makeBinaryCodec(const PlyElement& element, PlyFormat from,
                                              PlyFormat to, BodyPlace& place);
// signedCounts: a list count of a signed type whose sign bit is set is an
// error, as the stream codecs have it; otherwise every count is read as an
// unsigned number.
std::unique_ptr<BinaryRecordCodec> makeBinaryRecordCodec(const PlyElement& element, PlyFormat from,
                                                         PlyFormat to, bool signedCounts);
