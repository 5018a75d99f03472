// A console with its screen, key queue and error state, and a scripted
// keyboard: each 10 ms reply poll moves waiting keys into the queue, and
// once the script and the queue are both empty for a few polls the rig sets
// stopping, so that a test that waits for a key it never gets ends quickly.
// Only the keyboard's own rig may script keys.
#pragma once

#include "window/console/console.h"
#include "window/console/key_queue.h"
#include "window/console/text_screen.h"
#include "window/errors/runtime_error.h"
#include "window/text/text_value.h"

#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace console_test {

class SilentDialog : public ErrorDialog {
public:
    bool askContinue(const std::string&, const std::string&) override { return true; }
    void showNotice(const std::string&, const std::string&) override {}
};

using KeyPair = std::pair<std::uint8_t, std::uint8_t>;

// The keyboard of the running test; sleepMs has no context of its own.
struct ScriptedKeyboard {
    KeyQueue* queue = nullptr;
    HostFlags* flags = nullptr;
    std::deque<KeyPair> script;
    int polls = 0;
    int bellSleeps = 0;
    int idlePolls = 0;
    int stopAfterPolls = -1; // set stopping at this poll; -1: only when idle
};

inline ScriptedKeyboard keyboard;

inline void scriptedSleep(int milliseconds) {
    ScriptedKeyboard& k = keyboard;
    if (milliseconds == 250) {
        ++k.bellSleeps;
        return;
    }
    if (milliseconds != 10) {
        return;
    }
    ++k.polls;
    while (!k.script.empty() && k.queue->append(k.script.front().first, k.script.front().second)) {
        k.script.pop_front();
    }
    if (k.script.empty() && k.queue->head() == k.queue->tail()) {
        ++k.idlePolls;
    }
    if (k.polls == k.stopAfterPolls || k.idlePolls > 3) {
        k.flags->stopping.store(true);
    }
}

struct ConsoleRig {
    // The first rig alive owns the scripted keyboard; a second one, built to
    // show what the screen should look like, leaves it alone.
    ConsoleRig() {
        console.sleepMs = scriptedSleep;
        if (keyboard.queue == nullptr) {
            keyboard = ScriptedKeyboard{};
            keyboard.queue = &keys;
            keyboard.flags = &flags;
        }
    }
    ~ConsoleRig() {
        if (keyboard.queue == &keys) {
            keyboard = ScriptedKeyboard{};
        }
    }
    ConsoleRig(const ConsoleRig&) = delete;
    ConsoleRig& operator=(const ConsoleRig&) = delete;

    // Keys typed later, one ordinary key per byte.
    void script(std::string_view typed) {
        assert(keyboard.queue == &keys && "only the first live rig has a keyboard");
        for (const char c : typed) {
            keyboard.script.emplace_back(static_cast<std::uint8_t>(c), 0);
        }
    }
    void scriptExtended(std::uint8_t scanCode) { keyboard.script.emplace_back(0, scanCode); }

    // Keys already waiting in the queue; the queue drops what does not fit.
    void queue(std::string_view typed) {
        for (const char c : typed) {
            keys.append(static_cast<std::uint8_t>(c), 0);
        }
    }

    void placeCursor(int column, int row) {
        screen.cursorColumn.store(static_cast<std::int16_t>(column));
        screen.cursorRow.store(static_cast<std::int16_t>(row));
    }
    // Puts bytes straight into the cells, as if printed earlier.
    void write(int column, int row, std::string_view text) {
        for (const char c : text) {
            const std::size_t at = (static_cast<std::size_t>(row - 1) * TextScreen::screenColumns +
                                    static_cast<std::size_t>(column - 1)) *
                                   2;
            screen.cells[at].store(static_cast<std::uint8_t>(c));
            ++column;
        }
    }
    // Marks every row with its number, so that moved rows can be told apart.
    void labelRows() {
        for (int r = 1; r <= TextScreen::screenRows; ++r) {
            write(1, r, "row " + std::to_string(r));
        }
    }
    std::vector<std::string> rows() const {
        std::vector<std::string> all;
        for (int r = 1; r <= TextScreen::screenRows; ++r) {
            all.push_back(rowText(screen, r));
        }
        return all;
    }

    int column() const { return screen.cursorColumn.load(); }
    int row() const { return screen.cursorRow.load(); }

    HostFlags flags;
    SilentDialog dialog;
    ErrorState errors{flags, dialog};
    TextScreen screen;
    KeyQueue keys;
    Console console{screen, keys, errors};
};

// The 80 bytes of a row that shows text from column 1, blanks after it.
inline std::string paddedRow(std::string_view text) {
    std::string row(text);
    row.resize(TextScreen::screenColumns, ' ');
    return row;
}

inline std::string blankRow() {
    return paddedRow("");
}

} // namespace console_test
