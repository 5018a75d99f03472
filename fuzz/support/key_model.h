// A plain model of the key translation: the keyboard table written out from
// the US layout and the PC's key codes, the modifier columns, Pause, Break,
// Alt+Enter, and a queue of at most 15 pairs. Kept apart from the program's
// own table so that the two can be compared key by key.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <set>
#include <utility>

namespace fuzzmodel {

using Pair = std::pair<std::uint8_t, std::uint8_t>;

// Turns a key event into the pair of bytes the program should queue for it. keyDown records the
// key as held, settles exit, pause and full-screen keys first, and passes what remains to pairFor,
// which looks the key up in one of two tables and picks the column for the held modifiers. A table
// value of 0 means no pair, 1 to 255 is a character paired with the scan code, and 256 or more is
// a pair of 0 and value / 256. Events must be fed in order, since the held set and the paused flag
// decide what later keys do.
struct KeyValues {
    int scanCode = 0;
    int plain = 0;
    int shift = 0;
    int ctrl = 0;
    int alt = 0;
};

// The scan code of the key that bears a printable character, US layout.
inline int printableScanCode(int c) {
    static const char* const rows[][2] = {
        {"1234567890-=", "!@#$%^&*()_+"},
        {"qwertyuiop[]", "QWERTYUIOP{}"},
        {"asdfghjkl;'`", "ASDFGHJKL:\"~"},
        {"zxcvbnm,./", "ZXCVBNM<>?"},
    };
    // The scan code of each row's first key; the rest of the row follows without gaps. 'w' and 'W'
    // both stand at index 1 of the second row, so both give 0x10 + 1 = 0x11.
    static const int firstScanCode[] = {0x02, 0x10, 0x1E, 0x2C};
    if (c == ' ') {
        return 0x39;
    }
    if (c == '\\' || c == '|') {
        return 0x2B;
    }
    for (int r = 0; r < 4; ++r) {
        for (const char* keys : rows[r]) {
            // strchr also finds the terminating zero, so without the test for 0 a zero character
            // would come back as a key just past the end of the first row.
            if (const char* found = std::strchr(keys, c); found != nullptr && c != 0) {
                return firstScanCode[r] + static_cast<int>(found - keys);
            }
        }
    }
    return 0;
}

inline KeyValues characterValues(int c) {
    switch (c) {
    case 8:
        return {0x0E, 8, 8, 127, 0x0E00};
    case 9:
        return {0x0F, 9, 0x0F00, 0x9400, 0};
    case 13:
        return {0x1C, 13, 13, 10, 0};
    case 27:
        return {0x01, 27, 27, 27, 0};
    default:
        break;
    }
    if (c < 32 || c > 126) {
        return {}; // passed through as (c, 0)
    }
    KeyValues values;
    values.scanCode = printableScanCode(c);
    values.plain = c;
    // The event already carries the character as typed, so Shift changes nothing here: 'a' with
    // Shift held stays 'a'. A character that matches no branch below keeps ctrl at 0 and so yields
    // no pair under Ctrl.
    values.shift = c;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
        // The low five bits are the same for both cases: 'A' (0x41) and 'a' (0x61) both give 1.
        values.ctrl = c & 0x1F;
    } else if (c == '[' || c == '{') {
        values.ctrl = 27;
    } else if (c == '\\' || c == '|') {
        values.ctrl = 28;
    } else if (c == ']' || c == '}') {
        values.ctrl = 29;
    } else if (c == '6' || c == '^') {
        values.ctrl = 30;
    } else if (c == '-' || c == '_') {
        values.ctrl = 31;
    } else if (c == '2' || c == '@') {
        values.ctrl = 0x0300;
    } else if (c == ' ') {
        values.ctrl = 32;
    }
    static const char digitRow[] = "1234567890-=";
    static const char digitRowShifted[] = "!@#$%^&*()_+";
    if (c == ' ') {
        values.alt = 0;
    } else if (const char* at = std::strchr(digitRow, c)) {
        // The digit row has its own run of Alt codes instead of its scan codes: '5' is at index 4,
        // so 0x7C00, which becomes the pair (0, 0x7C).
        values.alt = (0x78 + static_cast<int>(at - digitRow)) * 256;
    } else if (const char* shifted = std::strchr(digitRowShifted, c)) {
        values.alt = (0x78 + static_cast<int>(shifted - digitRowShifted)) * 256;
    } else {
        values.alt = values.scanCode * 256;
    }
    return values;
}

// Extended keys by scan code; an empty record has plain 0.
inline KeyValues extendedValues(int s) {
    struct Row {
        int scan, plain, shift, ctrl, alt;
    };
    static const Row rows[] = {
        {0x3B, 0x3B, 0x54, 0x5E, 0x68}, {0x3C, 0x3C, 0x55, 0x5F, 0x69},
        {0x3D, 0x3D, 0x56, 0x60, 0x6A}, {0x3E, 0x3E, 0x57, 0x61, 0x6B},
        {0x3F, 0x3F, 0x58, 0x62, 0x6C}, {0x40, 0x40, 0x59, 0x63, 0x6D},
        {0x41, 0x41, 0x5A, 0x64, 0x6E}, {0x42, 0x42, 0x5B, 0x65, 0x6F},
        {0x43, 0x43, 0x5C, 0x66, 0x70}, {0x44, 0x44, 0x5D, 0x67, 0x71},
        {0x85, 0x85, 0x85, 0x89, 0x8B}, {0x86, 0x86, 0x86, 0x8A, 0x8C},
        {0x47, 0x47, 0x47, 0x77, 0x97}, {0x48, 0x48, 0x48, 0x8D, 0x98},
        {0x49, 0x49, 0x49, 0x84, 0x99}, {0x4B, 0x4B, 0x4B, 0x73, 0x9B},
        {0x4D, 0x4D, 0x4D, 0x74, 0x9D}, {0x4F, 0x4F, 0x4F, 0x75, 0x9F},
        {0x50, 0x50, 0x50, 0x91, 0xA0}, {0x51, 0x51, 0x51, 0x76, 0xA1},
        {0x52, 0x52, 0x52, 0x92, 0xA2}, {0x53, 0x53, 0x53, 0x93, 0xA3},
    };
    for (const Row& row : rows) {
        if (row.scan == s) {
            // Multiplying by 256 marks the value as extended for pairOf. Scan code 0x3B with Shift
            // gives 0x5400, queued as (0, 0x54).
            return {row.scan, row.plain * 256, row.shift * 256, row.ctrl * 256, row.alt * 256};
        }
    }
    return {};
}

struct KeyModel {
    static constexpr int pause = 100019;
    static constexpr int numLock = 100300;
    static constexpr int breakKey = 100318;

    std::set<std::int32_t> held;
    std::deque<Pair> queue;
    bool paused = false;
    bool exitRequested = false;
    int fullScreenCycles = 0;

    bool shift() const { return held.count(100303) || held.count(100304); }
    bool ctrl() const { return held.count(100305) || held.count(100306); }
    bool alt() const { return held.count(100307) || held.count(100308); }

    int column(const KeyValues& values) const {
        // Alt wins over Ctrl and Ctrl over Shift, so with all three held only the Alt column
        // counts. A 0 in the chosen column is final; there is no fall back to another column.
        return alt() ? values.alt : ctrl() ? values.ctrl : shift() ? values.shift : values.plain;
    }

    static std::optional<Pair> pairOf(int value, int scanCode) {
        if (value == 0) {
            return std::nullopt;
        }
        if (value >= 256) {
            return Pair{0, static_cast<std::uint8_t>(value / 256)};
        }
        return Pair{static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(scanCode)};
    }

    // Codes up to 255 are characters and go on unchanged as (k, 0) when the table lacks them.
    // Larger codes hold the scan code in the high byte: 0x4800 gives 0x48, and the low byte is
    // ignored. The modifier keys lie above 65535, so pressing one queues nothing.
    std::optional<Pair> pairFor(std::int32_t k) const {
        if (k < 0 || k > 65535) {
            return std::nullopt;
        }
        if (k <= 255) {
            const KeyValues values = characterValues(k);
            if (values.scanCode == 0) {
                return Pair{static_cast<std::uint8_t>(k), 0};
            }
            return pairOf(column(values), values.scanCode);
        }
        const int s = k / 256;
        const KeyValues values = extendedValues(s);
        if (values.plain == 0) {
            return Pair{0, static_cast<std::uint8_t>(s)};
        }
        return pairOf(column(values), values.scanCode);
    }

    // A full queue refuses the new pair and keeps the old ones; keyDown ignores the result, so
    // that key is simply lost.
    bool append(Pair pair) {
        if (queue.size() == 15) {
            return false;
        }
        queue.push_back(pair);
        return true;
    }

    void keyDown(std::int32_t k) {
        // Must come before the tests below, which read the modifiers from this set. As it is a
        // set, a repeated press without a release adds nothing.
        held.insert(k);
        if (k == breakKey) {
            exitRequested = true;
            return;
        }
        if (k == pause || (k == numLock && ctrl())) {
            paused = true;
            return;
        }
        // The key that ends a pause is swallowed, even a bare Shift. The pause keys are tested
        // earlier, so pressing one again keeps the pause, and the break key leaves it as it was.
        if (paused) {
            paused = false;
            return;
        }
        if (k == 13 && alt()) {
            ++fullScreenCycles;
            return;
        }
        if (const auto pair = pairFor(k)) {
            append(*pair);
        }
    }

    // Only the modifier state can change here; a release neither ends a pause nor touches the
    // queue, and releasing a key that is not held does nothing.
    void keyUp(std::int32_t k) { held.erase(k); }
};

} // namespace fuzzmodel
