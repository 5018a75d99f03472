// A key translation with its own queue, flags and error state, and a way to
// read back what the key presses put in the queue.
#pragma once

#include "window/console/key_queue.h"
#include "window/errors/error_dialog.h"
#include "window/errors/host_flags.h"
#include "window/errors/runtime_error.h"
#include "window/host/keys/key_translation.h"

#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

// GoogleTest shows a pair as (character, scan code) in hexadecimal.
inline void PrintTo(const KeyPair& pair, std::ostream* out) {
    *out << std::hex << "(0x" << int{pair.character} << ", 0x" << int{pair.scanCode} << ")"
         << std::dec;
}

namespace key_test {

class SilentDialog : public ErrorDialog {
public:
    bool askContinue(const std::string&, const std::string&) override { return true; }
    void showNotice(const std::string&, const std::string&) override {}
};

struct KeyRig {
    KeyQueue queue;
    HostFlags flags;
    SilentDialog dialog;
    ErrorState errors{flags, dialog};
    int fullScreenCycles = 0;
    KeyTranslation translation{queue, flags, errors, {&countCycle, this}};

    static void countCycle(void* rig) { ++static_cast<KeyRig*>(rig)->fullScreenCycles; }

    // Presses the modifiers, presses and releases the key, releases the
    // modifiers, as the window reports a combination.
    void type(std::initializer_list<KeyCode> modifiers, KeyCode key) {
        for (KeyCode modifier : modifiers) {
            keyDown(translation, modifier);
        }
        keyDown(translation, key);
        keyUp(translation, key);
        for (KeyCode modifier : modifiers) {
            keyUp(translation, modifier);
        }
    }

    // The entries waiting in the queue, oldest first; the queue is left as is.
    std::vector<KeyPair> queued() const {
        std::vector<KeyPair> pairs;
        for (int offset = queue.head(); offset != queue.tail();) {
            pairs.push_back({queue.block[offset].load(), queue.block[offset + 1].load()});
            offset += 2;
            if (offset == KeyQueue::pastLastSlot) {
                offset = KeyQueue::firstSlot;
            }
        }
        return pairs;
    }
};

} // namespace key_test
