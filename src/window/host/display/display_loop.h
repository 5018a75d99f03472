// The displayLoop: a thread of its own that composes pictures of the text
// screen, polls the lock keys, and carries out the end of the process when
// the window is closed or the exit is asked for.
#pragma once

#include "window/host/host_state.h"
#include "window/host/keys/key_translation.h"

#include <optional>

// How the loop learns the lock keys' state; nothing when it cannot tell.
struct LockKeyReader {
    std::optional<LockKeyState> (*read)(void* context) = nullptr;
    void* context = nullptr;
};

// Runs the cycle until closeRequested or exitRequested is set, then stops the
// program thread, closes the channels and ends the process with exit code 0.
// Never returns.
[[noreturn]] void runDisplayLoop(HostState& host, LockKeyReader locks);
