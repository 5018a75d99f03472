/*
 * Turns a message, button labels and a caption into box geometry, and that geometry into a picture
 * of colour indices. layoutMessageBox breaks the text into lines, sizes the box for its widest
 * part and places the buttons. buttonAt and paintMessageBox work from the layout they are given,
 * so with the same layout a click is tested against the rectangles that were painted. Nothing is
 * kept between calls.
 */
#include "window/host/dialog/message_box_picture.h"

#include "window/host/display/vga_font.h"

#include <algorithm>

namespace {

constexpr int margin = 16;
constexpr int lineHeight = glyphHeight;
constexpr int buttonPadX = 16;
constexpr int buttonPadY = 6;
constexpr int buttonMinWidth = 80;
constexpr int buttonGap = 16;
// The narrowest box, whatever its caption and text.
constexpr int minimumWidth = 240;
constexpr int captionBytePixels = 8;
constexpr int titleBarControlsPixels = 128;

void wrapLine(const std::string& line, std::vector<std::string>& out) {
    std::string rest = line;
    while (static_cast<int>(rest.size()) > wrapColumns) {
        // The search starts at index wrapColumns itself, so a space right after 72 bytes still
        // allows a full line of 72. The space cut at is dropped.
        std::size_t cut = rest.rfind(' ', wrapColumns);
        // A space at index 0 would give an empty line, so it counts as none: an 80-byte word
        // becomes 72 and 8 bytes.
        if (cut == std::string::npos || cut == 0) {
            out.push_back(rest.substr(0, wrapColumns));
            rest.erase(0, wrapColumns);
        } else {
            out.push_back(rest.substr(0, cut));
            rest.erase(0, cut + 1);
        }
    }
    // Pushed even when empty, so a blank line in the message keeps its row.
    out.push_back(rest);
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            wrapLine(line, lines);
            line.clear();
        } else if (c != '\r') {
            line.push_back(c);
        }
    }
    // Takes what follows the last line feed, so empty text still yields one line.
    wrapLine(line, lines);
    return lines;
}

struct Canvas {
    int width;
    int height;
    std::vector<BoxColour> pixels;

    void fill(const BoxRect& r, BoxColour colour) {
        // Clipping to the canvas keeps the pixel index in range for rectangles that stick out.
        for (int y = std::max(r.y, 0); y < std::min(r.y + r.height, height); ++y) {
            for (int x = std::max(r.x, 0); x < std::min(r.x + r.width, width); ++x) {
                pixels[static_cast<std::size_t>(y * width + x)] = colour;
            }
        }
    }

    // Only the set pixels of each glyph are drawn: the background stays.
    void text(int left, int top, const std::string& bytes, BoxColour colour) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            // The cast keeps bytes from 0x80 up from becoming negative indices where char is
            // signed.
            const auto& glyph = vgaFont[static_cast<std::uint8_t>(bytes[i])];
            for (int row = 0; row < glyphHeight; ++row) {
                for (int col = 0; col < glyphWidth; ++col) {
                    if (glyph[static_cast<std::size_t>(row)] & (0x80 >> col)) {
                        int x = left + static_cast<int>(i) * glyphWidth + col;
                        fill({x, top + row, 1, 1}, colour);
                    }
                }
            }
        }
    }
};

} // namespace

int captionRoom(const std::string& caption) {
    return static_cast<int>(caption.size()) * captionBytePixels + titleBarControlsPixels;
}

MessageBoxLayout layoutMessageBox(const std::string& text, const std::vector<std::string>& labels,
                                  const std::string& caption) {
    MessageBoxLayout layout;
    layout.lines = splitLines(text);
    layout.labels = labels;
    layout.textLeft = margin;
    layout.textTop = margin;

    std::size_t longest = 0;
    for (const auto& line : layout.lines) {
        longest = std::max(longest, line.size());
    }
    int textWidth = static_cast<int>(longest) * glyphWidth;

    int buttonHeight = lineHeight + 2 * buttonPadY;
    int rowWidth = 0;
    for (const auto& label : labels) {
        // With 8-pixel glyphs, labels of up to 6 bytes get the minimum: 6 * 8 + 32 = 80.
        int w =
            std::max(buttonMinWidth, static_cast<int>(label.size()) * glyphWidth + 2 * buttonPadX);
        layout.buttons.push_back({0, 0, w, buttonHeight});
        rowWidth += w;
    }
    // Without labels, size() - 1 would wrap round, being unsigned.
    if (!labels.empty()) {
        rowWidth += buttonGap * static_cast<int>(labels.size() - 1);
    }

    layout.width = std::max(
        {minimumWidth, textWidth + 2 * margin, rowWidth + 2 * margin, captionRoom(caption)});
    // One line of text puts the buttons at 16 + 16 + 16 = 48; they are 28 high, so the box is 92.
    int buttonTop = margin + static_cast<int>(layout.lines.size()) * lineHeight + margin;
    layout.height = buttonTop + buttonHeight + margin;

    // Two 80-pixel buttons make a row of 176; in a box 240 wide they start at 32 and 128.
    int x = (layout.width - rowWidth) / 2;
    for (auto& button : layout.buttons) {
        button.x = x;
        button.y = buttonTop;
        x += button.width + buttonGap;
    }
    return layout;
}

// A click in the gap between buttons hits none.
int buttonAt(const MessageBoxLayout& layout, int x, int y) {
    for (std::size_t i = 0; i < layout.buttons.size(); ++i) {
        if (layout.buttons[i].contains(x, y)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Needs a label for every button, as layoutMessageBox provides.
std::vector<BoxColour> paintMessageBox(const MessageBoxLayout& layout, int focused, int pressed) {
    Canvas canvas{layout.width, layout.height,
                  std::vector<BoxColour>(static_cast<std::size_t>(layout.width * layout.height),
                                         BoxColour::face)};
    for (std::size_t i = 0; i < layout.lines.size(); ++i) {
        canvas.text(layout.textLeft, layout.textTop + static_cast<int>(i) * lineHeight,
                    layout.lines[i], BoxColour::text);
    }
    for (std::size_t i = 0; i < layout.buttons.size(); ++i) {
        const BoxRect& b = layout.buttons[i];
        bool isPressed = static_cast<int>(i) == pressed;
        bool isFocused = static_cast<int>(i) == focused;
        // Pressed wins over focused when a button is both.
        BoxColour face = isPressed   ? BoxColour::pressedFace
                         : isFocused ? BoxColour::focusFace
                                     : BoxColour::buttonFace;
        BoxColour ink = (isPressed || isFocused) ? BoxColour::focusText : BoxColour::text;
        // The whole button is filled first, then its face one pixel further in, which leaves the
        // frame line.
        canvas.fill(b, BoxColour::buttonFrame);
        canvas.fill({b.x + 1, b.y + 1, b.width - 2, b.height - 2}, face);
        const std::string& label = layout.labels[i];
        int labelWidth = static_cast<int>(label.size()) * glyphWidth;
        canvas.text(b.x + (b.width - labelWidth) / 2, b.y + buttonPadY, label, ink);
    }
    // A member of a local is not moved implicitly on return; without std::move the pixels would be
    // copied.
    return std::move(canvas.pixels);
}
