#include "window/host/window/glut_console_window.h"

#include "window/host/display/gl_frame_texture.h"
#include "window/host/keys/key_window_events.h"

#include <GL/glew.h>

#include <GL/freeglut.h>

#include <array>
#include <chrono>
#include <thread>

#include "window/host/window/x11_window_events.h"

static_assert(windowKey::f1 == GLUT_KEY_F1 && windowKey::f12 == GLUT_KEY_F12);
static_assert(windowKey::left == GLUT_KEY_LEFT && windowKey::insert == GLUT_KEY_INSERT);
static_assert(windowKey::numLock == GLUT_KEY_NUM_LOCK && windowKey::begin == GLUT_KEY_BEGIN);
static_assert(windowKey::deleteKey == GLUT_KEY_DELETE);
static_assert(windowKey::shiftLeft == GLUT_KEY_SHIFT_L &&
              windowKey::shiftRight == GLUT_KEY_SHIFT_R);
static_assert(windowKey::ctrlLeft == GLUT_KEY_CTRL_L && windowKey::ctrlRight == GLUT_KEY_CTRL_R);
static_assert(windowKey::altLeft == GLUT_KEY_ALT_L && windowKey::altRight == GLUT_KEY_ALT_R);

namespace {

// The window library's callbacks take no context.
HostState* host = nullptr;
FrameTexture texture;

// The window is redrawn at most about 60 times a second.
constexpr int firstTickMs = 8;
constexpr int tickSleepMs = 4;
constexpr int tickMs = 1000 / 60 - tickSleepMs;

// Mouse events, kept for nobody: the program has no use for the mouse.
struct MouseEvent {
    int button = 0;
    int state = 0;
    int x = 0;
    int y = 0;
};
std::array<MouseEvent, 16> mouseQueue;
std::size_t mouseEvents = 0;

void recordMouse(int button, int state, int x, int y) {
    mouseQueue[mouseEvents++ % mouseQueue.size()] = {button, state, x, y};
}

// What the window shows now, as last swapped in.
struct OnScreen {
    ViewRect view;
    int windowWidth = 0;
    int windowHeight = 0;
    // False when the screen may differ from the newest picture: nothing
    // drawn yet, a part uncovered, or a picture that came during a pause.
    bool current = false;
};
OnScreen onScreen;

// The composer moves its latest number on with every cycle, picture or not;
// drawing the same picture into the same place again would change nothing
// on the screen and only cost time.
bool sameAsOnScreen(const ShowPlan& plan, const WindowDisplayState& state) {
    return onScreen.current && !plan.newPicture && !plan.reshapeWindow && !plan.enterFullScreen &&
           plan.view == onScreen.view && state.clientWidth == onScreen.windowWidth &&
           state.clientHeight == onScreen.windowHeight;
}

void showFrame() {
    WindowDisplayState& state = host->windowDisplay;
    if (state.showing) {
        return;
    }
    state.showing = true;
    if (takeWindowExposed()) {
        // An uncovered part of the window holds nothing until drawn again.
        state.newSizeReported = true;
        onScreen.current = false;
    }
    const ShowPlan plan = planShowFrame(state, host->frameSlots);
    if (plan.draw) {
        if (plan.reshapeWindow) {
            glutReshapeWindow(plan.reshapeWidth, plan.reshapeHeight);
            glutPostRedisplay();
        }
        if (plan.enterFullScreen) {
            glutFullScreen();
        }
        if (plan.newPicture) {
            texture.upload(host->frameSlots.slots[plan.slot]);
        }
        if (host->flags.paused.load(std::memory_order_acquire)) {
            // The window keeps the last picture swapped in until the pause
            // ends; the newest one is drawn then.
            onScreen.current = false;
        } else if (!sameAsOnScreen(plan, state)) {
            texture.draw(plan.view, state.clientWidth, state.clientHeight);
            glutSwapBuffers();
            onScreen = {plan.view, state.clientWidth, state.clientHeight, true};
        }
    }
    state.showing = false;
}

void redisplayTick(int) {
    glutPostRedisplay();
    std::this_thread::sleep_for(std::chrono::milliseconds(tickSleepMs));
    glutTimerFunc(tickMs > 0 ? tickMs : 1, &redisplayTick, 0);
}

void onReshape(int width, int height) {
    noteClientSize(host->windowDisplay, width, height);
}

// A Shift, Ctrl or Alt let go while another window had the keyboard never
// reached this one; the window library's view of the modifiers at each key
// event tells.
void catchUpModifiers() {
    const int modifiers = glutGetModifiers();
    releaseModifiersReportedUp(host->keys, {.shiftOrCapsLock = (modifiers & GLUT_ACTIVE_SHIFT) != 0,
                                            .ctrl = (modifiers & GLUT_ACTIVE_CTRL) != 0,
                                            .alt = (modifiers & GLUT_ACTIVE_ALT) != 0});
}

void onCharacter(unsigned char character, int x, int y, bool press) {
    KeyTranslation& keys = host->keys;
    const MarkedKey marked = markedKey(x, y);
    if (marked != MarkedKey::shiftTab) {
        catchUpModifiers();
    }
    if (marked == MarkedKey::ownKeyWithCtrl) {
        const auto typed = ownKeyCharacterWithCtrl(character);
        if (!typed) {
            return;
        }
        character = *typed;
    }
    // Shift and Ctrl come from the keys seen down: the window library counts
    // Caps Lock as Shift.
    const KeyCode key =
        characterKeyCode(character, keys.heldKeys.ctrlHeld(), keys.heldKeys.shiftHeld());
    if (press) {
        keyDown(keys, key);
    } else {
        keyUp(keys, key);
    }
}

void onSpecial(int special, int x, int y, bool press) {
    KeyTranslation& keys = host->keys;
    std::optional<KeyCode> key;
    switch (markedKey(x, y)) {
    case MarkedKey::pause:
        key = keyCode::pause;
        break;
    case MarkedKey::breakKey:
        key = keyCode::breakKey;
        break;
    default:
        catchUpModifiers();
        key = specialKeyCode(special);
        break;
    }
    if (!key) {
        return;
    }
    if (press) {
        keyDown(keys, *key);
    } else {
        keyUp(keys, *key);
    }
}

void onKeyboard(unsigned char character, int x, int y) {
    onCharacter(character, x, y, true);
}

void onKeyboardUp(unsigned char character, int x, int y) {
    onCharacter(character, x, y, false);
}

void onSpecialDown(int special, int x, int y) {
    onSpecial(special, x, y, true);
}

void onSpecialUp(int special, int x, int y) {
    onSpecial(special, x, y, false);
}

void onMouseButton(int button, int state, int x, int y) {
    recordMouse(button, state, x, y);
}

void onMouseMotion(int x, int y) {
    recordMouse(-1, -1, x, y);
}

void onMouseWheel(int wheel, int direction, int x, int y) {
    recordMouse(100 + wheel, direction, x, y);
}

// Should the window go away all the same, the process ends as after the
// close button.
void onWindowClosed() {
    host->flags.closeRequested.store(true, std::memory_order_release);
}

} // namespace

void registerConsoleWindowCallbacks(HostState& state) {
    host = &state;
    glutDisplayFunc(&showFrame);
    glutReshapeFunc(&onReshape);
    glutKeyboardFunc(&onKeyboard);
    glutKeyboardUpFunc(&onKeyboardUp);
    glutSpecialFunc(&onSpecialDown);
    glutSpecialUpFunc(&onSpecialUp);
    glutMouseFunc(&onMouseButton);
    glutMotionFunc(&onMouseMotion);
    glutPassiveMotionFunc(&onMouseMotion);
    glutMouseWheelFunc(&onMouseWheel);
    glutCloseFunc(&onWindowClosed);
    glutTimerFunc(firstTickMs, &redisplayTick, 0);
}
