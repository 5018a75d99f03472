// Everything the three threads share, in one place: the host flags, the text
// screen, the key queue, the error state, the file channels, the frame slots
// and the key translation, plus what each thread keeps for itself. Made once
// at start-up and never destroyed: the threads use it until the process ends.
#pragma once

#include "window/console/console.h"
#include "window/console/key_queue.h"
#include "window/console/text_screen.h"
#include "window/conversion/program_context.h"
#include "window/errors/error_dialog.h"
#include "window/errors/host_flags.h"
#include "window/errors/runtime_error.h"
#include "window/files/byte_file.h"
#include "window/files/file_channel.h"
#include "window/host/display/frame_composer.h"
#include "window/host/display/frame_display.h"
#include "window/host/keys/key_translation.h"

#include <cstdint>

struct HostState {
    explicit HostState(ErrorDialog& dialog, FileSystem& files = posixFileSystem())
        : errors(flags, dialog), channels(errors, files) {}

    HostFlags flags;
    KeyQueue keyQueue;
    TextScreen screen;
    ErrorState errors;
    ChannelTable channels;
    Console console{screen, keyQueue, errors};
    ProgramContext context{flags, errors, console, channels};

    // Handed from the display loop (composeFrame) to the window thread
    // (showFrame) by each slot's state.
    FrameSlots frameSlots;
    // The display loop's alone: what the last picture showed, and the count
    // of composing cycles whose bit 3 is the blink phase.
    ComposerMemory composerMemory;
    std::uint64_t composingCycle = 0;
    // The window thread's alone.
    WindowDisplayState windowDisplay;

    // Run by the window thread (keys) and the display loop (lock keys).
    KeyTranslation keys{keyQueue, flags, errors, {&cycleFullScreen, this}};

private:
    // Alt+Enter, on the window thread, which owns windowDisplay.
    static void cycleFullScreen(void* host) {
        requestFullScreenCycle(static_cast<HostState*>(host)->windowDisplay);
    }
};
