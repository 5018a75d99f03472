#include "window/conversion/step_runner.h"

#include "window/console/screen_output.h"
#include "window/text/number_text.h"

#include <string>

namespace step {

void printLine(ProgramContext& context, std::initializer_list<TextValue> items) {
    for (const TextValue& item : items) {
        if (errorPending(context.errors)) {
            return;
        }
        makeFit(context.console, item);
        printText(context.console, item, false);
    }
    if (errorPending(context.errors)) {
        return;
    }
    printText(context.console, TextValue(), true);
}

void printEmptyLine(ProgramContext& context) {
    printText(context.console, TextValue(), true);
}

TextValue numberItem(std::int32_t value) {
    return concatenate(integerText(value), " ");
}

TextValue numberItem(float value) {
    return concatenate(singleText(value), " ");
}

TextValue numberItem(std::int64_t value) {
    const std::uint64_t magnitude =
        value < 0 ? ~static_cast<std::uint64_t>(value) + 1 : static_cast<std::uint64_t>(value);
    return TextValue((value < 0 ? "-" : " ") + std::to_string(magnitude) + " ");
}

std::int64_t channelPosition(double position) {
    // Positions are whole numbers well inside the exact range of a double;
    // those convert directly, and only anything else takes the general
    // rounding, which gives the same result at many times the cost.
    constexpr double exactLimit = 9007199254740992.0; // 2 to the power 53
    if (position > -exactLimit && position < exactLimit) {
        const auto whole = static_cast<std::int64_t>(position);
        if (static_cast<double>(whole) == position) {
            return whole;
        }
    }
    return roundToInteger(static_cast<long double>(position));
}

std::int64_t bytesDelivered(const ChannelTable& channels, ChannelNumber number,
                            std::int64_t requestedPosition) {
    if (!channels.isOpen(number)) {
        return 0;
    }
    const FileChannel& channel = *channels.channels[static_cast<std::size_t>(number - 1)];
    return channel.position - (requestedPosition - 1);
}

} // namespace step
