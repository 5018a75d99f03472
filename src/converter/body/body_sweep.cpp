#include "converter/body/body_sweep.h"

#include "converter/step_runner.h"

#include <algorithm>

using step::channelPosition;
using step::inputChannel;
using step::outputChannel;

bool eventWaiting(const ProgramContext& context) {
    return context.errors.eventFlag.load(std::memory_order_relaxed);
}

Sweep startSweep(ProgramContext& context, const ConversionState& state) {
    if (eventWaiting(context)) {
        return {};
    }
    const std::int64_t in = channelPosition(state.inputPosition);
    const std::int64_t out = channelPosition(state.outputPosition);
    // What is held is read ahead further only when the room needs more and
    // no more than a sliver is left: at the end of a run, with no room left,
    // the next read is for the work that fills the next run, on the thread
    // that does it; and a refill moves only the sliver to the front of the
    // read-ahead, not the bytes a sweep could still have taken.
    constexpr std::int64_t sliver = 4096;
    MemoryRun held = heldBytesReaching(context.channels, inputChannel, in, 1);
    if (held.length == 0) {
        return {};
    }
    const MemoryRun room = roomForBytes(context.channels, outputChannel, out);
    if (held.length < room.length && held.length < sliver) {
        held = heldBytes(context.channels, inputChannel, in);
    }
    return {held.bytes, room.bytes, std::min(held.length, room.length)};
}

void endSweep(ProgramContext& context, ConversionState& state, std::int64_t bytes) {
    if (bytes == 0) {
        return;
    }
    tookBytes(context.channels, inputChannel, channelPosition(state.inputPosition), bytes);
    putBytes(context.channels, outputChannel, channelPosition(state.outputPosition), bytes);
    state.inputPosition = state.inputPosition + static_cast<double>(bytes);
    state.outputPosition = state.outputPosition + static_cast<double>(bytes);
    if (state.progress.report != nullptr) {
        state.progress.report(state.progress.context, channelPosition(state.inputPosition) - 1);
    }
}
