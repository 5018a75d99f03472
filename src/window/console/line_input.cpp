#include "window/console/line_input.h"

#include "window/console/screen_output.h"
#include "window/errors/allocation_site.h"
#include "window/errors/runtime_error.h"

#include <cassert>
#include <chrono>
#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <thread>

namespace {

constexpr int pollMilliseconds = 10;
constexpr std::int32_t replyLimit = 255;
constexpr int tabStop = 8;

namespace key {
constexpr std::uint8_t bell = 7;
constexpr std::uint8_t backspace = 8;
constexpr std::uint8_t tab = 9;
constexpr std::uint8_t enter = 13;
constexpr std::uint8_t quote = 34;
constexpr std::uint8_t comma = 44;
} // namespace key

// Keys that would move the cursor or clear the screen if echoed; a reply
// line has no use for them.
bool isIgnoredKey(std::uint8_t k) {
    return k == 10 || k == 11 || k == 12 || (k >= 28 && k <= 31);
}

std::uint8_t nextSlot(std::uint8_t offset) {
    const auto next = static_cast<std::uint8_t>(offset + 2);
    return next == KeyQueue::pastLastSlot ? KeyQueue::firstSlot : next;
}

void sleepFor(const Console& console, int milliseconds) {
    if (console.sleepMs != nullptr) {
        console.sleepMs(milliseconds);
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
}

TextValue oneByte(std::uint8_t b) {
    const char c = static_cast<char>(b);
    return TextValue(std::string_view(&c, 1));
}

// A reply is one field: an opening quote at the very start is dropped with
// the quote that closes it, commas are kept only inside quotes, and nothing
// may follow a closing quote. Returns false when the reply is refused; value
// is then of no use.
bool parseReply(std::string_view reply, std::string& value) {
    enum class Quote { none, open, closed };
    value.clear();
    bool atStart = true;
    Quote quote = Quote::none;
    for (const char c : reply) {
        const auto b = static_cast<std::uint8_t>(c);
        if (b == key::comma && quote != Quote::open) {
            return false; // would begin a second field
        }
        if (b == key::quote && atStart) {
            quote = Quote::open;
            atStart = false;
        } else if (b == key::quote && quote == Quote::open) {
            quote = Quote::closed;
        } else if (quote == Quote::closed) {
            return false;
        } else {
            value.push_back(c);
            atStart = false;
        }
    }
    return true;
}

// Redraws the line after a byte was taken off the reply. The echo may have
// wrapped and scrolled the print area, which cannot be undone on the visible
// screen, so the line is printed afresh onto a copy of the screen as it was
// when the reply began, and the result replaces the visible cells at once.
void rebuildLine(Console& console, const TextScreen& snapshot, TextScreen& scratch,
                 std::int16_t startColumn, std::int16_t startRow, bool startHeld,
                 std::string_view reply) {
    copyCells(scratch, snapshot);
    scratch.cursorColumn.store(startColumn, std::memory_order_relaxed);
    scratch.cursorRow.store(startRow, std::memory_order_relaxed);
    scratch.heldAtEdge = startHeld;

    console.target = &scratch;
    for (const char c : reply) {
        printText(console, oneByte(static_cast<std::uint8_t>(c)), false);
    }
    console.target = &console.visible;

    copyCells(console.visible, scratch);
    console.visible.cursorColumn.store(scratch.cursorColumn.load(std::memory_order_relaxed),
                                       std::memory_order_relaxed);
    console.visible.cursorRow.store(scratch.cursorRow.load(std::memory_order_relaxed),
                                    std::memory_order_relaxed);
    console.visible.heldAtEdge = scratch.heldAtEdge;
}

// A whole copy of the visible screen. Running out of memory here ends the
// program with the number of this copy, whether the process-wide handler
// catches it or the allocation merely comes back empty.
std::unique_ptr<TextScreen> copyOrEnd(Console& console, std::int32_t site) {
    const AllocationSite marked(site);
    std::unique_ptr<TextScreen> copy(new (std::nothrow) TextScreen(console.visible));
    if (!copy) {
        endWithCriticalError(console.errors, site);
    }
    return copy;
}

} // namespace

TextValue readKey(Console& console) {
    std::this_thread::yield();
    KeyQueue& keys = console.keys;
    const std::uint8_t head = keys.head();
    if (head == keys.tail()) {
        return TextValue();
    }
    assert(head >= KeyQueue::firstSlot && head < KeyQueue::pastLastSlot && head % 2 == 0 &&
           "key queue head off its slots: only readKey and reset may write it");
    const std::uint8_t character = keys.block[head].load(std::memory_order_relaxed);
    const std::uint8_t scanCode = keys.block[head + 1].load(std::memory_order_relaxed);
    // Release: the slot has been read before the producer may reuse it.
    keys.block[KeyQueue::headOffset].store(nextSlot(head), std::memory_order_release);
    // A zero character with a scan code is an extended key; a pair of zeros
    // is the character 0.
    if (character == 0 && scanCode != 0) {
        const char pair[2] = {0, static_cast<char>(scanCode)};
        return TextValue(std::string_view(pair, 2));
    }
    return oneByte(character);
}

void readReply(Console& console, TextValue& target, bool endLine) {
    if (errorPending(console.errors)) {
        return;
    }
    TextScreen& visible = console.visible;
    const std::unique_ptr<TextScreen> snapshot = copyOrEnd(console, allocationSite::screenSnapshot);
    const std::unique_ptr<TextScreen> scratch = copyOrEnd(console, allocationSite::screenScratch);
    const std::int16_t startColumn = visible.cursorColumn.load(std::memory_order_relaxed);
    const std::int16_t startRow = visible.cursorRow.load(std::memory_order_relaxed);
    const bool startHeld = visible.heldAtEdge;
    const std::uint8_t savedVisibility = visible.cursorVisible.load(std::memory_order_relaxed);
    visible.cursorVisible.store(1, std::memory_order_relaxed);

    target.bytes().clear();
    std::string reply;
    std::string value;
    reply.reserve(replyLimit);
    value.reserve(replyLimit);
    int pendingSpaces = 0;

    enum class Next { parse, wait, removeLast };
    Next next = Next::parse;
    for (;;) {
        if (next == Next::parse) {
            if (parseReply(reply, value)) {
                target.bytes().assign(value);
                next = Next::wait;
            } else {
                // Only the byte just added can make a reply refused.
                next = Next::removeLast;
            }
        }

        if (next == Next::removeLast) {
            if (reply.empty()) {
                next = Next::wait;
            } else {
                reply.pop_back();
                rebuildLine(console, *snapshot, *scratch, startColumn, startRow, startHeld, reply);
                next = Next::parse;
                continue;
            }
        }

        // Wait for a one-byte key; extended keys and empty polls are dropped.
        std::uint8_t k = 0;
        for (;;) {
            TextValue pressed;
            if (pendingSpaces > 0) {
                // A tab's spaces arrive like typed ones, without waiting.
                --pendingSpaces;
                pressed = oneByte(' ');
            } else {
                sleepFor(console, pollMilliseconds);
                pressed = readKey(console);
            }
            if (console.errors.flags.stopping.load(std::memory_order_acquire)) {
                // The program is ending: no line end, nothing put back.
                return;
            }
            if (pressed.length() == 1) {
                k = pressed.at(1);
                break;
            }
        }

        if (k == key::enter) {
            break;
        }
        if (k == key::backspace) {
            next = Next::removeLast;
            continue;
        }
        next = Next::parse;
        if (k == key::tab) {
            pendingSpaces = tabStop - static_cast<int>(reply.size() % tabStop);
        } else if (k == key::bell) {
            printText(console, oneByte(k), false);
        } else if (isIgnoredKey(k)) {
            // nothing
        } else if (static_cast<std::int32_t>(reply.size()) < replyLimit) {
            reply.push_back(static_cast<char>(k));
            printText(console, oneByte(k), false);
        }
    }

    if (endLine) {
        printText(console, TextValue(), true);
    }
    visible.cursorVisible.store(savedVisibility, std::memory_order_relaxed);
}
