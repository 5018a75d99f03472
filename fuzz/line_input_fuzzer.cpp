// Fuzz target: printing, the key translation and reply reading, run the way
// the program runs them. The input first prints a few texts of arbitrary
// bytes (control bytes included) onto the screen, each compared with a plain
// model of printing. Then readReply waits for a reply while, at each of its
// polls, the input delivers key events: presses and releases of any key code
// through the key translation (held keys repeat), lock-key reports, raw
// queue entries, and now and then a stop of the host. When the input runs out, Enter is queued.
//
// Checked against plain models at every poll: the queue's entries, head and
// tail (even offsets in 0x1E..0x3C, at most 15 entries), the pause, break and
// full-screen effects of each key, and the visible screen, which must always
// be the screen as it was when the reply began with the reply so far echoed
// onto it. At the end: the reply that reached the caller (at most 255 bytes,
// parsed as one field), the line end, and the cursor's visibility.
#include "fuzz/support/check.h"
#include "fuzz/support/key_model.h"
#include "fuzz/support/quiet_dialog.h"
#include "fuzz/support/screen_model.h"
#include "window/console/line_input.h"
#include "window/console/screen_output.h"
#include "window/errors/runtime_error.h"
#include "window/host/keys/key_translation.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using fuzzcheck::fail;
using fuzzcheck::printable;

// The reply as the rules build it from the key bytes that reach it.
struct ReplyModel {
    std::string reply;
    // The single bytes printed since the line was last rebuilt: the reply's
    // bytes and the bells among them. A bell prints nothing, but it takes a
    // line end still owed by an echo that ended on the last column.
    std::string echoed;
    bool entered = false;

    // One field: an opening quote at the start is dropped with the quote that
    // closes it; a comma outside quotes or anything after a closing quote is
    // refused.
    static bool parse(const std::string& typed, std::string& value) {
        value.clear();
        bool atStart = true;
        int quote = 0; // none, open, closed
        for (const char c : typed) {
            if (c == ',' && quote != 1) {
                return false;
            }
            if (c == '"' && atStart) {
                quote = 1;
                atStart = false;
            } else if (c == '"' && quote == 1) {
                quote = 2;
            } else if (quote == 2) {
                return false;
            } else {
                value.push_back(c);
                atStart = false;
            }
        }
        return true;
    }

    void typeByte(std::uint8_t k) {
        if (reply.size() >= 255) {
            return;
        }
        reply.push_back(static_cast<char>(k));
        std::string value;
        if (parse(reply, value)) {
            echoed.push_back(static_cast<char>(k));
        } else {
            // Shown, then taken away again by a rebuild of the line.
            reply.pop_back();
            echoed = reply;
        }
    }

    void key(std::uint8_t k) {
        if (entered) {
            fail("a key was taken after Enter");
        }
        if (k == 13) {
            entered = true;
        } else if (k == 8) {
            if (!reply.empty()) {
                reply.pop_back();
                echoed = reply;
            }
        } else if (k == 9) {
            for (std::size_t spaces = 8 - reply.size() % 8; spaces > 0; --spaces) {
                typeByte(' ');
            }
        } else if (k == 7) {
            echoed.push_back(static_cast<char>(k));
        } else if (k == 10 || k == 11 || k == 12 || (k >= 28 && k <= 31)) {
            // nothing in a reply
        } else {
            typeByte(k);
        }
    }

    std::string value() const {
        std::string parsed;
        parse(reply, parsed);
        return parsed;
    }
};

struct Rig;
Rig* current = nullptr;

struct Rig {
    explicit Rig(FuzzedDataProvider& data)
        : input(data), errors(flags, dialog), console(screen, keys, errors),
          translation(keys, flags, errors, FullScreenCycleRequest{&countCycle, this}) {
        console.sleepMs = &noSleep; // the bells of the texts printed first
    }

    FuzzedDataProvider& input;
    HostFlags flags;
    fuzzcheck::QuietDialog dialog;
    ErrorState errors;
    TextScreen screen;
    KeyQueue keys;
    Console console;
    KeyTranslation translation;
    int fullScreenCycles = 0;

    fuzzmodel::KeyModel keyModel;
    ReplyModel replyModel;
    fuzzmodel::ScreenModel snapshot;
    bool keyTaken = false; // readKey runs right after a 10 ms poll
    bool stopSent = false;
    int polls = 0;

    static void noSleep(int) {}
    static void countCycle(void* rig) { ++static_cast<Rig*>(rig)->fullScreenCycles; }

    // The entry readKey took after the last poll, if it found one.
    void settleTakenKey(bool process) {
        if (!keyTaken) {
            return;
        }
        keyTaken = false;
        if (keyModel.queue.empty()) {
            return;
        }
        const fuzzmodel::Pair entry = keyModel.queue.front();
        keyModel.queue.pop_front();
        // A zero with a scan code is an extended key, which replies drop.
        if (process && !(entry.first == 0 && entry.second != 0)) {
            replyModel.key(entry.first);
        }
    }

    void compareQueue(const char* when) {
        const std::uint8_t head = keys.head();
        const std::uint8_t tail = keys.tail();
        FUZZ_REQUIRE(head % 2 == 0 && head >= 0x1E && head <= 0x3C && tail % 2 == 0 &&
                         tail >= 0x1E && tail <= 0x3C,
                     std::string("queue offsets out of range ") + when + ": head " +
                         std::to_string(head) + " tail " + std::to_string(tail));
        std::deque<fuzzmodel::Pair> entries;
        for (std::uint8_t at = head; at != tail; at = at + 2 == 0x3E ? 0x1E : at + 2) {
            entries.emplace_back(keys.block[at].load(), keys.block[at + 1].load());
        }
        FUZZ_REQUIRE(entries.size() <= 15, "more than 15 entries in the queue");
        FUZZ_REQUIRE(entries == keyModel.queue,
                     std::string("queue entries differ from the model ") + when + ": " +
                         std::to_string(entries.size()) + " held, " +
                         std::to_string(keyModel.queue.size()) + " expected");
        FUZZ_REQUIRE(flags.paused.load() == keyModel.paused &&
                         flags.exitRequested.load() == keyModel.exitRequested &&
                         fullScreenCycles == keyModel.fullScreenCycles,
                     std::string("pause, break or full-screen effect differs from the model ") +
                         when);
    }

    void compareScreen(bool lineEnded, const char* when) {
        fuzzmodel::ScreenModel expected = snapshot;
        for (const char c : replyModel.echoed) {
            expected.printText(std::string_view(&c, 1), false);
        }
        if (lineEnded) {
            expected.printText({}, true);
        }
        const std::string difference = fuzzmodel::difference(expected, screen);
        FUZZ_REQUIRE(difference.empty(), std::string("screen ") + when + " with the reply \"" +
                                             printable(replyModel.reply) +
                                             "\": " + printable(difference));
    }

    std::int32_t keyCode() {
        switch (input.ConsumeIntegralInRange(0, 9)) {
        case 0:
            return input.ConsumeIntegral<std::int32_t>();
        case 1:
            return input.ConsumeIntegralInRange(256, 65535);
        case 2:
            return input.ConsumeIntegralInRange(0x3B, 0xA3) * 256;
        case 3:
            return input.PickValueInArray({100019, 100300, 100301, 100303, 100304, 100305, 100306,
                                           100307, 100308, 100318, 200011, 100302, -1, 65536});
        default:
            return input.ConsumeIntegralInRange(0, 255);
        }
    }

    // Key events that arrive while the program sleeps.
    void deliverKeys() {
        const int events = input.ConsumeIntegralInRange(0, 3);
        for (int i = 0; i < events && input.remaining_bytes() > 0; ++i) {
            switch (input.ConsumeIntegralInRange(0, 7)) {
            case 0: {
                const std::int32_t key = keyCode();
                keyUp(translation, key);
                keyModel.keyUp(key);
                break;
            }
            case 1: {
                const auto character = input.ConsumeIntegral<std::uint8_t>();
                const auto scanCode = input.ConsumeIntegral<std::uint8_t>();
                keys.append(character, scanCode);
                keyModel.append({character, scanCode});
                break;
            }
            case 3: { // held down: the key repeats, then is let go
                const std::int32_t key = keyCode();
                for (int repeats = input.ConsumeIntegralInRange(1, 40); repeats > 0; --repeats) {
                    keyDown(translation, key);
                    keyModel.keyDown(key);
                }
                keyUp(translation, key);
                keyModel.keyUp(key);
                break;
            }
            case 2: {
                LockKeyState locks;
                locks.capsLock = input.ConsumeBool();
                locks.numLock = input.ConsumeBool();
                locks.scrollLock = input.ConsumeBool();
                reportLockKeys(translation, locks);
                const auto setLock = [&](std::int32_t lock, bool on) {
                    if (on != (keyModel.held.count(lock) != 0)) {
                        on ? keyModel.keyDown(lock) : keyModel.keyUp(lock);
                    }
                };
                setLock(100301, locks.capsLock);
                setLock(100300, locks.numLock);
                locks.scrollLock ? void(keyModel.held.insert(200011))
                                 : void(keyModel.held.erase(200011));
                break;
            }
            default: {
                const std::int32_t key = keyCode();
                keyDown(translation, key);
                keyModel.keyDown(key);
                break;
            }
            }
            compareQueue("after a key event");
        }
    }

    static void poll(int milliseconds) {
        Rig& rig = *current;
        ++rig.polls;
        FUZZ_REQUIRE(rig.polls < 100000, "readReply polled without end");
        FUZZ_REQUIRE(fuzzmodel::cursorInside(rig.screen), "cursor outside the screen");
        FUZZ_REQUIRE(rig.screen.cursorVisible.load() == 1, "cursor hidden while a reply is read");
        rig.settleTakenKey(true);
        rig.compareQueue("at a poll");
        rig.compareScreen(false, "at a poll");
        FUZZ_REQUIRE(rig.replyModel.reply.size() <= 255, "reply longer than 255 bytes");
        if (milliseconds != 10) {
            return; // the bell
        }
        if (rig.input.remaining_bytes() > 0) {
            if (rig.input.ConsumeIntegralInRange(0, 63) == 0) {
                rig.flags.stopping.store(true);
                rig.stopSent = true;
            } else {
                rig.deliverKeys();
            }
        } else if (rig.keys.append(13, 0x1C)) {
            rig.keyModel.append({13, 0x1C});
        }
        rig.keyTaken = true;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size > 8192) {
        return -1;
    }
    FuzzedDataProvider input(bytes, size);
    Rig rig(input);
    current = &rig;

    // Whatever stands on the screen when the prompt appears.
    fuzzmodel::ScreenModel printed;
    const int prints = input.ConsumeIntegralInRange(0, 4);
    for (int i = 0; i < prints; ++i) {
        const std::string text = input.ConsumeRandomLengthString(600);
        const bool fit = input.ConsumeBool();
        const bool endLine = input.ConsumeBool();
        if (fit) {
            makeFit(rig.console, TextValue(std::string_view(text)));
            printed.makeFit(text.size());
        }
        printText(rig.console, TextValue(std::string_view(text)), endLine);
        printed.printText(text, endLine);
        const std::string difference = fuzzmodel::difference(printed, rig.screen);
        FUZZ_REQUIRE(difference.empty(), "printing \"" + printable(text) + "\"" +
                                             (endLine ? " with a line end" : "") + ": " +
                                             printable(difference));
    }
    printText(rig.console, "? ", false);
    printed.printText("? ", false);

    StartKeyState start;
    start.leftShift = input.ConsumeBool();
    start.rightCtrl = input.ConsumeBool();
    start.leftAlt = input.ConsumeBool();
    start.locks.numLock = input.ConsumeBool();
    recordStartKeys(rig.translation, start);
    if (start.leftShift) {
        rig.keyModel.keyDown(100304);
    }
    if (start.rightCtrl) {
        rig.keyModel.keyDown(100305);
    }
    if (start.leftAlt) {
        rig.keyModel.keyDown(100308);
    }
    if (start.locks.numLock) {
        rig.keyModel.keyDown(100300);
    }
    rig.compareQueue("after the start keys");

    const std::uint8_t visibility = input.ConsumeBool() ? 1 : 0;
    rig.screen.cursorVisible.store(visibility);
    const std::string row25 = rowText(rig.screen, 25);
    rig.snapshot = fuzzmodel::ScreenModel::from(rig.screen);

    TextValue target("left over");
    rig.console.sleepMs = &Rig::poll;
    readReply(rig.console, target, true);
    rig.settleTakenKey(!rig.stopSent);
    current = nullptr;

    FUZZ_REQUIRE(target.length() <= 255, "reply longer than 255 bytes");
    FUZZ_REQUIRE(target.bytes() == rig.replyModel.value(),
                 "reply \"" + printable(target.bytes()) + "\", expected \"" +
                     printable(rig.replyModel.value()) + "\" from the typed \"" +
                     printable(rig.replyModel.reply) + "\"");
    rig.compareQueue("after the reply");
    if (rig.stopSent) {
        // The wait ends at once, without a line end; the program is ending.
        rig.compareScreen(false, "after a stop");
        return 0;
    }
    FUZZ_REQUIRE(rig.replyModel.entered, "readReply returned before Enter");
    rig.compareScreen(true, "after Enter");
    FUZZ_REQUIRE(rig.screen.cursorVisible.load() == visibility, "cursor visibility not restored");
    FUZZ_REQUIRE(rowText(rig.screen, 25) == row25, "row 25 changed");
    return 0;
}
