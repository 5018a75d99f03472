#include "window/host/dialog/message_box_picture.h"

#include "window/host/display/vga_font.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(LayoutMessageBox, SplitsAndWrapsTheText) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> lines;
    };
    const std::string word70(70, 'w');
    const std::string word80(80, 'x');
    const Case cases[] = {
        {"line feeds",
         "Line:96\nPath not found\nContinue?",
         {"Line:96", "Path not found", "Continue?"}},
        {"CR LF is one break", "a\r\nb", {"a", "b"}},
        {"empty lines stay", "a\n\nb\n", {"a", "", "b", ""}},
        {"wrapped at the last space", word70 + " tail and more", {word70, "tail and more"}},
        {"cut where there is no space", word80, {word80.substr(0, 72), word80.substr(72)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(layoutMessageBox(c.text, {"OK"}).lines, c.lines);
    }
}

TEST(LayoutMessageBox, ButtonsSitInAFittingRowBelowTheText) {
    MessageBoxLayout box =
        layoutMessageBox("Line:123\nIllegal function call\nContinue?", {"Yes", "No"});
    ASSERT_EQ(box.buttons.size(), 2u);
    const BoxRect& yes = box.buttons[0];
    const BoxRect& no = box.buttons[1];
    EXPECT_GE(yes.y, box.textTop + 3 * glyphHeight);
    EXPECT_EQ(yes.y, no.y);
    EXPECT_LT(yes.x + yes.width, no.x);
    EXPECT_GE(yes.x, 0);
    EXPECT_LE(no.x + no.width, box.width);
    EXPECT_LE(yes.y + yes.height, box.height);
    // Centred: the margins left and right of the row are equal to a pixel.
    EXPECT_NEAR(yes.x, box.width - (no.x + no.width), 1);

    EXPECT_EQ(buttonAt(box, yes.x, yes.y), 0);
    EXPECT_EQ(buttonAt(box, no.x + no.width - 1, no.y + no.height - 1), 1);
    EXPECT_EQ(buttonAt(box, no.x + no.width, no.y), -1);
    EXPECT_EQ(buttonAt(box, yes.x + yes.width, yes.y), -1); // the gap between them

    // A long line widens the box to hold it.
    MessageBoxLayout wide = layoutMessageBox(std::string(60, 'm'), {"OK"});
    EXPECT_GE(wide.width, 60 * glyphWidth);
}

// A window manager cuts a caption that does not fit its title bar: the box
// grows with its caption, and the text and buttons stay centred in it.
TEST(LayoutMessageBox, TheCaptionWidensTheBoxForTheTitleBar) {
    const std::string text = "Line: 96\nPath not found\nContinue?";
    MessageBoxLayout plain = layoutMessageBox(text, {"Yes", "No"});
    MessageBoxLayout titled = layoutMessageBox(text, {"Yes", "No"}, "Unhandled Error #76");
    EXPECT_EQ(titled.width, captionRoom("Unhandled Error #76"));
    EXPECT_GE(titled.width, 256); // the narrowest that shows it whole in a common theme
    EXPECT_GT(titled.width, plain.width);
    EXPECT_EQ(titled.height, plain.height);
    EXPECT_NEAR(titled.buttons[0].x, titled.width - (titled.buttons[1].x + titled.buttons[1].width),
                1);
    // A long caption never makes the box narrower than its text needs.
    EXPECT_GE(layoutMessageBox(std::string(60, 'm'), {"OK"}, "A").width, 60 * glyphWidth);
}

TEST(PaintMessageBox, DrawsTextAndMarksTheFocusedAndPressedButton) {
    MessageBoxLayout box = layoutMessageBox("A", {"Yes", "No"});
    auto at = [&](const std::vector<BoxColour>& p, int x, int y) {
        return p[static_cast<std::size_t>(y * box.width + x)];
    };
    std::vector<BoxColour> picture = paintMessageBox(box, 1, -1);
    ASSERT_EQ(picture.size(), static_cast<std::size_t>(box.width * box.height));
    for (int r = 0; r < glyphHeight; ++r) {
        for (int c = 0; c < glyphWidth; ++c) {
            bool set = (vgaFont['A'][static_cast<std::size_t>(r)] & (0x80 >> c)) != 0;
            EXPECT_EQ(at(picture, box.textLeft + c, box.textTop + r),
                      set ? BoxColour::text : BoxColour::face);
        }
    }
    const BoxRect& yes = box.buttons[0];
    const BoxRect& no = box.buttons[1];
    EXPECT_EQ(at(picture, yes.x, yes.y), BoxColour::buttonFrame);
    EXPECT_EQ(at(picture, yes.x + 2, yes.y + 2), BoxColour::buttonFace);
    EXPECT_EQ(at(picture, no.x + 2, no.y + 2), BoxColour::focusFace);

    std::vector<BoxColour> pressed = paintMessageBox(box, 1, 0);
    EXPECT_EQ(at(pressed, yes.x + 2, yes.y + 2), BoxColour::pressedFace);
}

} // namespace
