// The small pieces every numbered step is made of: the check that runs after
// a step that left something to handle, printing a displayed line item by
// item, and the positions handed to the channels. Program thread only.
#pragma once

#include "window/conversion/program_context.h"
#include "window/errors/runtime_error.h"
#include "window/text/text_value.h"

#include <cstdint>
#include <initializer_list>

namespace step {

inline constexpr ChannelNumber inputChannel = 12;
inline constexpr ChannelNumber outputChannel = 13;

// After every step, and before the few steps that ask for it: report what the
// step left pending, wait out a pause, or stop for the host.
inline void check(ProgramContext& context, StepNumber number) {
    if (context.errors.eventFlag.load(std::memory_order_acquire)) {
        stepEndCheck(context.errors, number);
    }
}

// One displayed line: each item is fitted to the row and printed; the line
// ends after the last. A pending error skips the rest of the line.
void printLine(ProgramContext& context, std::initializer_list<TextValue> items);
void printEmptyLine(ProgramContext& context);

// A count as the screen shows it: its text and one space, as one item.
TextValue numberItem(std::int32_t value);
TextValue numberItem(float value);
// A count beyond 32 bits (a record number of the body) in the same form.
TextValue numberItem(std::int64_t value);

// Positions are whole numbers kept as doubles; a channel takes them rounded.
std::int64_t channelPosition(double position);

// How many bytes the last transfer on the channel delivered, given the
// position it was asked for; 0 when the channel is not open.
std::int64_t bytesDelivered(const ChannelTable& channels, ChannelNumber number,
                            std::int64_t requestedPosition);

// A counted loop over a 32-bit counter: the running value is kept in 64 bits
// so that a count near the top of the range ends instead of wrapping; the end
// is taken once, when the loop starts.
template <typename Body>
void countedLoop(std::int32_t& counter, std::int64_t end, Body body) {
    std::int64_t running = 1;
    while (running <= end) {
        counter = static_cast<std::int32_t>(static_cast<std::uint32_t>(
            static_cast<std::uint64_t>(running) & 0xFFFFFFFFu));
        body();
        running = static_cast<std::int64_t>(counter) + 1;
    }
}

} // namespace step
