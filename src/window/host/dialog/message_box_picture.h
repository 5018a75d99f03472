// The look of a message box: where its text lines and buttons go, and the
// picture they make, drawn with the program's own 8x16 glyphs. Plain data and
// pure functions, callable from any thread; the window-system box puts the
// picture on the screen and asks the layout which button a click hit.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct BoxRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool contains(int px, int py) const {
        return px >= x && px < x + width && py >= y && py < y + height;
    }
};

// The colours a box is painted with; messageBoxColours gives their RGB.
enum class BoxColour : std::uint8_t {
    face,        // the box's background
    text,        // the message and unfocused labels
    buttonFrame, // the line around each button
    buttonFace,  // an unfocused button
    focusFace,   // the button that Enter or space would press
    focusText,   // its label
    pressedFace, // a button held down by the mouse
};
inline constexpr int boxColourCount = 7;

// 0xRRGGBB per BoxColour: black on light grey, the focused button in the
// text display's blue, so that focus is plain to see without a frame style.
inline constexpr std::array<std::uint32_t, boxColourCount> messageBoxColours = {
    0xAAAAAA, // face
    0x000000, // text
    0x000000, // buttonFrame
    0xAAAAAA, // buttonFace
    0x0000AA, // focusFace
    0xFFFFFF, // focusText
    0x555555, // pressedFace
};

struct MessageBoxLayout {
    int width = 0;
    int height = 0;
    // The message as drawn: one entry per line, at most wrapColumns bytes each.
    std::vector<std::string> lines;
    int textLeft = 0;
    int textTop = 0;
    std::vector<std::string> labels;
    std::vector<BoxRect> buttons;
};

// Lines longer than this are wrapped at their last space, or cut when they
// have none: a long loader message must not make a box wider than a screen.
inline constexpr int wrapColumns = 72;

// Line feeds separate lines and carriage returns are dropped, so "\r\n" is
// one break as well. Buttons stand in a centred row below the text, left to
// right in the order given. The box is also wide enough for the window
// manager to show the caption whole in its title bar (captionRoom).
MessageBoxLayout layoutMessageBox(const std::string& text, const std::vector<std::string>& labels,
                                  const std::string& caption = {});

// The width a box needs for its caption in a window manager's title bar. The
// manager draws the caption in its own proportional font, whose bold letters
// are about 7 pixels wide at the usual sizes: 8 a byte leaves a margin, and
// 128 more holds the window icon and three buttons (minimise, maximise,
// close) that some managers draw beside it whatever the window asks for.
int captionRoom(const std::string& caption);

// The index of the button at box pixel (x, y), or -1.
int buttonAt(const MessageBoxLayout& layout, int x, int y);

// The box's pixels, rows from the top, as colours. focused and pressed are
// button indices, or -1 for none.
std::vector<BoxColour> paintMessageBox(const MessageBoxLayout& layout, int focused, int pressed);
