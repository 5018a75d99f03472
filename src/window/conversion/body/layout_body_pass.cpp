/*
 * Converts a binary PLY body element by element, in header order, with sizes taken from the
 * header's property types. For each element the pass picks the list whose counts are to be
 * checked, builds the steps object for it and hands both to sweepElement, which calls back into
 * the steps for records it does not convert by blocks. The elements share the channel positions
 * and counters in the conversion state, so each one starts where the last ended. Bytes after the
 * last element are copied only when every element came through whole.
 */
#include "window/conversion/body/layout_body_pass.h"

#include "engine/swap/list_count.h"
#include "window/conversion/body/body_steps.h"
#include "window/conversion/body/body_sweep.h"
#include "window/conversion/step_runner.h"

#include <algorithm>
#include <limits>
#include <optional>

using step::channelPosition;
using step::check;
using step::inputChannel;
using step::outputChannel;

namespace {

// The largest index serves as "none": no property index equals it, and std::min replaces it with
// the first list found.
constexpr std::size_t noList = std::numeric_limits<std::size_t>::max();

// The list a face's corners are in: the one named for vertex indices, or
// else its first list. Other elements have none to check.
std::size_t cornerListOf(const PlyElement& element) {
    if (element.name != "face") {
        return noList;
    }
    std::size_t firstList = noList;
    // A matching name wins even after another list: with lists "a" at 1 and "vertex_indices" at 2,
    // firstList becomes 1 but 2 is returned.
    for (std::size_t index = 0; index < element.properties.size(); ++index) {
        const PlyProperty& property = element.properties[index];
        if (!property.isList) {
            continue;
        }
        if (property.name == "vertex_indices" || property.name == "vertex_index") {
            return index;
        }
        firstList = std::min(firstList, index);
    }
    return firstList;
}

// A face that does not hold 3 corners is named on the screen, and is
// converted all the same.
void reportCorners(ProgramContext& context, ConversionState& state, std::uint64_t corners,
                   std::uint64_t record) {
    state.listCount = static_cast<float>(corners);
    // Only the low 32 bits are kept, so record 2147483648 is stored as -2147483648.
    state.innerIndex = static_cast<std::int32_t>(static_cast<std::uint32_t>(record));
    nameFaceNotTriangle(context, state);
}

// The numbered steps of the layout's records: every value by its own size,
// every list by its own count.
class LayoutSteps final : public RecordSteps {
public:
    LayoutSteps(ProgramContext& context, ConversionState& state, const PlyElement& element,
                bool bigEndian, std::size_t cornerList)
        : context_(context), state_(state), element_(element), bigEndian_(bigEndian),
          cornerList_(cornerList) {}

    bool takeRecord(std::uint64_t record, const std::uint8_t*& given, bool listNamed) override {
        // Points at the caller's own pointer, so that bytes taken here move it on; null makes
        // convertValue read from the channel.
        const std::uint8_t** from = given != nullptr ? &given : nullptr;
        for (std::size_t index = 0; index < element_.properties.size(); ++index) {
            const PlyProperty& property = element_.properties[index];
            if (!property.isList) {
                if (!convertValue(context_, state_, plyTypeSize(property.type), vertexValueSteps,
                                  nullptr, from)) {
                    return ended(record);
                }
                continue;
            }
            const int countSize = plyTypeSize(property.countType);
            std::uint8_t countBytes[8] = {};
            if (!convertValue(context_, state_, countSize, listCountSteps, countBytes, from)) {
                return ended(record);
            }
            // The count must be decoded in the input's byte order, since it decides how many items
            // follow. A uint8 count of 3 with int32 items makes four convertValue calls and 13
            // bytes; a count of 0 skips the item loop.
            const std::uint64_t items = readListCount(countBytes, countSize, bigEndian_);
            if (index == cornerList_ && !listNamed) {
                reportCorners(context_, state_, items, record);
            }
            const int itemSize = plyTypeSize(property.type);
            for (std::uint64_t item = 0; item < items; ++item) {
                if (!convertValue(context_, state_, itemSize, faceValueSteps, nullptr, from)) {
                    return ended(record);
                }
            }
        }
        return true;
    }

    void nameList(std::uint64_t record, std::uint64_t count) override {
        reportCorners(context_, state_, count, record);
    }

    void sweptThrough(std::uint64_t record) override {
        // The steps set innerIndex only through reportCorners, so an element without a checked
        // list must leave it alone.
        if (cornerList_ != noList) {
            state_.innerIndex = static_cast<std::int32_t>(static_cast<std::uint32_t>(record));
        }
    }

private:
    // Returns false so that a caller can report the short body and stop in one statement.
    bool ended(std::uint64_t record) {
        reportBodyEnd(context_, element_.name, static_cast<std::int64_t>(record));
        return false;
    }

    ProgramContext& context_;
    ConversionState& state_;
    const PlyElement& element_;
    bool bigEndian_;
    std::size_t cornerList_;
};

} // namespace

void LayoutBodyPass(ProgramContext& context, ConversionState& state) {
    const PlyLayout& layout = state.header.layout();
    const bool bigEndian = layout.format == PlyFormat::binaryBigEndian;
    check(context, 218);
    for (const PlyElement& element : layout.elements) {
        const std::size_t cornerList = cornerListOf(element);
        LayoutSteps steps(context, state, element, bigEndian, cornerList);
        const std::optional<std::size_t> watched =
            cornerList != noList ? std::optional<std::size_t>(cornerList) : std::nullopt;
        if (!sweepElement(context, state, element, bigEndian, watched, steps)) {
            // The steps have already reported the short record.
            return;
        }
    }
    CopyRestPass(context, state);
}
