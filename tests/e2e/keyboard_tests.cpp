// The keys a person uses while typing the names and while the conversion
// runs: Backspace over a wrapped reply, Pause, Alt+Enter, and keys typed
// ahead of the end prompt.
#include "cube_mesh.h"
#include "desktop_test.h"
#include "large_mesh.h"
#include "polling.h"

#include <X11/keysym.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace e2e {
namespace {

constexpr const char* endPrompt = "Press any key to continue";
// The key queue holds 15 keys and the reply reader takes one every 10 ms:
// longer runs of keys are typed in pieces, each awaited on the screen.
constexpr std::size_t keysAtOnce = 10;

bool showsEndPrompt(const ScreenText& s) {
    return s.row(25) == fullRow(endPrompt);
}

class Keyboard : public ProgramTest {
protected:
    // Starts the program with the cube beside it; returns the row of the
    // first prompt, which waits for its reply.
    int startAtFirstPrompt() {
        run_.writeFile("cube.ply", bigEndianCube());
        startProgram();
        if (HasFatalFailure() ||
            !waitForScreen([](const ScreenText& s) { return waitingPrompt(s) == 1; })) {
            ADD_FAILURE() << "no first prompt";
            return 0;
        }
        return lastScreen_.findRow("? ");
    }

    // Types at a prompt and waits until its row shows prompt and reply.
    void typeAndSee(int row, const std::string& keys, const std::string& shown) {
        x_->type(keys);
        EXPECT_TRUE(
            waitForRow(row, [&](const std::string& r) { return r == fullRow("? " + shown); }))
            << "after typing " << keys;
    }

    // The second name, the conversion of the cube, the end prompt, a key and
    // the end of the process.
    void finishWithTheCube() {
        ASSERT_TRUE(waitForScreen([](const ScreenText& s) { return waitingPrompt(s) == 2; }));
        x_->type("out.ply\n");
        ASSERT_TRUE(waitForScreen(showsEndPrompt));
        EXPECT_EQ(lastScreen_.unreadCells, 0);
        EXPECT_TRUE(rowsInOrder(lastScreen_, {"? cube.ply", "? out.ply", " cube.ply > out.ply",
                                              "VERTEX  8 ", "FACE  12 ", "VFLOAT  3 "}));
        EXPECT_EQ(run_.readFile("out.ply"), littleEndianCube());
        // Only the two typed names were opened.
        EXPECT_EQ(filesIn(run_.folder()),
                  (std::set<std::string>{"cube.ply", "out.ply", "plyswap"}));
        x_->type("q");
        EXPECT_EQ(run_.waitForExit(generousTimeout), 0);
    }

    // Whether the cursor shows, reading after reading, until both states
    // were seen: the picture is being refreshed.
    bool cursorBlinks() {
        bool on = false;
        bool off = false;
        return waitForScreen([&](const ScreenText& s) {
            (s.cursor ? on : off) = true;
            return on && off;
        });
    }
};

TEST_F(Keyboard, BackspaceOverTheWrapOfALongReply) {
    const int row = startAtFirstPrompt();
    ASSERT_NE(row, 0);
    ASSERT_LT(row, 24);
    // 80 bytes after the two of the prompt: 78 fill the row, 2 wrap.
    const std::string name = "cube.ply";
    const std::string reply = name + std::string(80 - name.size(), 'x');
    auto rowsShow = [&](const std::string& first, const std::string& second) {
        return waitForScreen([&](const ScreenText& s) {
            return s.row(row) == fullRow(first) && s.row(row + 1) == fullRow(second);
        });
    };
    for (std::size_t typed = 0; typed < reply.size();) {
        std::size_t count = std::min(keysAtOnce, reply.size() - typed);
        x_->type(reply.substr(typed, count));
        typed += count;
        std::string line = "? " + reply.substr(0, typed);
        ASSERT_TRUE(rowsShow(line.substr(0, 80), line.size() > 80 ? line.substr(80) : ""))
            << typed << " bytes typed";
    }
    ASSERT_EQ(lastScreen_.row(row + 1), fullRow("xx"));

    // Back over the wrap to the name alone: the second row is blank again.
    for (std::size_t left = reply.size(); left > name.size();) {
        std::size_t count = std::min(keysAtOnce, left - name.size());
        x_->type(std::string(count, '\b'));
        left -= count;
        std::string line = "? " + reply.substr(0, left);
        ASSERT_TRUE(rowsShow(line.substr(0, 80), line.size() > 80 ? line.substr(80) : ""))
            << left << " bytes left";
    }
    // The cursor follows the shortened reply.
    const CellPosition afterName{static_cast<int>(3 + name.size()), row};
    EXPECT_TRUE(waitForScreen([&](const ScreenText& s) { return s.cursor == afterName; }));

    x_->pressEnter();
    ASSERT_NO_FATAL_FAILURE(finishWithTheCube());
}

// With Ctrl, Enter types a line feed, which a reply ignores; Backspace types
// the Delete byte, which is dropped; Tab types nothing; the space bar types a
// space. None of them may end the reply or edit it as Ctrl with a letter
// would.
TEST_F(Keyboard, CtrlWithEnterBackspaceTabAndSpaceTypeThePcCharacters) {
    const int row = startAtFirstPrompt();
    ASSERT_NE(row, 0);
    typeAndSee(row, "cube.ply", "cube.ply");
    for (const unsigned long key : {XK_Return, XK_KP_Enter, XK_BackSpace, XK_Tab}) {
        x_->tapKey(key, {XK_Control_L});
    }
    // The space comes after the others through the same queue: once it is
    // shown, they have all been taken.
    x_->tapKey(XK_space, {XK_Control_L});
    ASSERT_TRUE(waitForRow(row, [](const std::string& r) { return r == fullRow("? cube.ply "); }))
        << report();
    EXPECT_EQ(waitingPrompt(lastScreen_), 0) << "the second prompt came up";
    typeAndSee(row, "\b", "cube.ply");
    x_->pressEnter();
    ASSERT_NO_FATAL_FAILURE(finishWithTheCube());
}

TEST_F(Keyboard, PauseFreezesThePictureAndTheKeyThatEndsItIsNotTyped) {
    const int row = startAtFirstPrompt();
    ASSERT_NE(row, 0);
    typeAndSee(row, "cu", "cu");
    ASSERT_TRUE(cursorBlinks()) << "the cursor does not blink before the pause";

    x_->pressPause();
    // The cursor blinks about twice a second; paused, the window keeps its
    // last picture. The pause is given a second to take hold, then the
    // picture must stay exactly as it is.
    const auto paused = std::chrono::steady_clock::now();
    std::optional<ScreenText> settled;
    std::chrono::steady_clock::duration lastChange{};
    int readings = 0;
    pollUntil(
        [&] {
            auto screen = readConsole();
            if (!screen) {
                return false;
            }
            ++readings;
            if (!settled || screen->rows != settled->rows || screen->cursor != settled->cursor) {
                settled = screen;
                lastChange = std::chrono::steady_clock::now() - paused;
            }
            return false;
        },
        3s);
    ASSERT_TRUE(settled);
    lastScreen_ = *settled;
    EXPECT_GT(readings, 20);
    EXPECT_LT(lastChange, 1s)
        << "the picture changed "
        << std::chrono::duration_cast<std::chrono::milliseconds>(lastChange).count()
        << " ms after Pause";
    EXPECT_EQ(settled->row(row), fullRow("? cu"));

    // This key only ends the pause; the picture moves again.
    x_->type("x");
    EXPECT_TRUE(cursorBlinks()) << "the cursor does not blink after the pause";
    EXPECT_EQ(lastScreen_.row(row), fullRow("? cu"));
    typeAndSee(row, "be.ply", "cube.ply");
    x_->pressEnter();
    ASSERT_NO_FATAL_FAILURE(finishWithTheCube());
}

// The picture drawn into part of the window, as nearest-pixel scaling draws
// it, read back at 640x400: each console pixel is taken where the middle of
// its scaled copy lands.
Picture unscaled(const Picture& window, int left, int top, int width, int height) {
    Picture picture{640, 400, std::vector<std::uint32_t>(640 * 400)};
    for (int y = 0; y < 400; ++y) {
        const int from_y = top + static_cast<int>((y + 0.5) * height / 400);
        for (int x = 0; x < 640; ++x) {
            const int from_x = left + static_cast<int>((x + 0.5) * width / 640);
            picture.pixels[static_cast<std::size_t>(y * 640 + x)] = window.at(from_x, from_y);
        }
    }
    return picture;
}

// Pixels that are neither of the two colours of the console's text: what
// linear filtering makes of the edges of the glyphs.
bool hasBlendedPixels(const Picture& picture, int top, int height) {
    for (int y = top; y < top + height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            std::uint32_t c = picture.at(x, y);
            if (c != 0x000000 && c != 0xAAAAAA) {
                return true;
            }
        }
    }
    return false;
}

bool blackRows(const Picture& picture, int top, int height) {
    for (int y = top; y < top + height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            if (picture.at(x, y) != 0x000000) {
                return false;
            }
        }
    }
    return true;
}

TEST_F(Keyboard, AltEnterCyclesTheFullScreenModesAndTypesNothing) {
    const int row = startAtFirstPrompt();
    ASSERT_NE(row, 0);
    typeAndSee(row, "cu", "cu");
    const std::string prompt = fullRow("? cu");

    // The virtual screen is 1024x768; with no window manager to ask, the
    // window itself is made that size, at the top-left corner.
    constexpr int screenWidth = 1024;
    constexpr int screenHeight = 768;
    auto fullScreenShows = [&](const std::function<bool(const Picture&)>& condition) {
        return pollUntil([&] {
            auto place = x_->geometry(console_);
            if (!place || place->x != 0 || place->y != 0 || place->width != screenWidth ||
                place->height != screenHeight) {
                return false;
            }
            auto picture = x_->capture(console_, screenWidth, screenHeight);
            return picture && condition(*picture);
        });
    };
    auto readsAsConsole = [&](const Picture& picture, int top, int height) {
        ScreenText screen = readScreen(unscaled(picture, 0, top, screenWidth, height));
        lastScreen_ = screen;
        return screen.unreadCells == 0 && screen.row(row) == prompt;
    };

    // 1: full screen, the picture stretched over all of it, pixel for pixel.
    x_->pressAltEnter();
    EXPECT_TRUE(fullScreenShows([&](const Picture& p) {
        return readsAsConsole(p, 0, screenHeight);
    })) << "not stretched over the whole screen";

    // 2: the same, smoothed.
    x_->pressAltEnter();
    EXPECT_TRUE(fullScreenShows([&](const Picture& p) {
        return hasBlendedPixels(p, 0, screenHeight);
    })) << "not smoothed";

    // 3: square pixels: 1024x640 in the middle, black bands above and below.
    constexpr int squareHeight = screenWidth * 400 / 640;
    constexpr int band = (screenHeight - squareHeight) / 2;
    x_->pressAltEnter();
    EXPECT_TRUE(fullScreenShows([&](const Picture& p) {
        return blackRows(p, 0, band) && blackRows(p, band + squareHeight, band) &&
               readsAsConsole(p, band, squareHeight);
    })) << "no square pixels";

    // 4: square pixels, smoothed.
    x_->pressAltEnter();
    EXPECT_TRUE(fullScreenShows([&](const Picture& p) {
        return blackRows(p, 0, band) && blackRows(p, band + squareHeight, band) &&
               hasBlendedPixels(p, band, squareHeight);
    })) << "square pixels not smoothed";

    // 5: back in the 640x400 window.
    x_->pressAltEnter();
    EXPECT_TRUE(pollUntil([&] {
        auto place = x_->geometry(console_);
        return place && place->width == 640 && place->height == 400;
    })) << "the window did not come back";
    EXPECT_TRUE(waitForRow(row, [&](const std::string& r) { return r == prompt; }));
    EXPECT_EQ(lastScreen_.unreadCells, 0);

    // None of the five Enters ended or changed the reply.
    typeAndSee(row, "be.ply", "cube.ply");
    x_->pressEnter();
    ASSERT_NO_FATAL_FAILURE(finishWithTheCube());
}

// A mesh whose faces are quads: each one prints a line, so its body takes
// the program most of a second (a minute when built with ThreadSanitizer),
// with the screen scrolling all the while.
const LargeMesh quadMesh{1'000'000, 120'000, 4};

TEST_F(Keyboard, PauseHoldsTheConversionAndKeysTypedAheadDoNotEndThePrompt) {
    ASSERT_TRUE(quadMesh.writeInput(run_.folder() / "quads.ply"));
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_TRUE(waitForScreen([](const ScreenText& s) { return waitingPrompt(s) == 1; }));
    x_->type("quads.ply\n");
    ASSERT_TRUE(waitForScreen([](const ScreenText& s) { return waitingPrompt(s) == 2; }));
    x_->type("out.ply\n");
    // The faces are being converted once their lines show.
    ASSERT_TRUE(waitForScreen([](const ScreenText& s) { return s.findRow(" NOT 3  4 ") != 0; }));

    x_->pressPause();
    // Paused at the end of a step, the program writes nothing more and the
    // scrolling stops. Once the output has kept its size for a second, the
    // picture must not change either.
    const auto out = run_.folder() / "out.ply";
    auto outputSize = [&] {
        std::error_code error;
        auto size = std::filesystem::file_size(out, error);
        return error ? std::uintmax_t{0} : size;
    };
    std::uintmax_t size = outputSize();
    auto steadySince = std::chrono::steady_clock::now();
    ASSERT_TRUE(pollUntil([&] {
        std::uintmax_t now = outputSize();
        if (now != size) {
            size = now;
            steadySince = std::chrono::steady_clock::now();
        }
        return std::chrono::steady_clock::now() - steadySince > 1s;
    })) << "the output keeps growing after Pause";
    EXPECT_GT(size, static_cast<std::uintmax_t>(quadMesh.convertedHeaderSize()));
    EXPECT_LT(size, static_cast<std::uintmax_t>(quadMesh.convertedSize()));
    auto frozen = readConsole();
    ASSERT_TRUE(frozen);
    lastScreen_ = *frozen;
    EXPECT_FALSE(showsEndPrompt(*frozen));
    EXPECT_FALSE(pollUntil(
        [&] {
            auto screen = readConsole();
            return screen && screen->rows != frozen->rows;
        },
        1s))
        << "the picture changed while paused";
    EXPECT_EQ(outputSize(), size);

    // The first key ends the pause and is dropped; the rest wait in the key
    // queue while the conversion goes on.
    x_->type("abcde");
    EXPECT_FALSE(waitForScreen(showsEndPrompt, 0ms))
        << "the conversion ended too soon to type ahead";
    ASSERT_TRUE(waitForScreen(showsEndPrompt, 300s));
    // The last face's line, then the line end that scrolled it up.
    EXPECT_EQ(lastScreen_.row(23), fullRow(" NOT 3  4   120000 "))
        << "not every face was converted";
    std::string failure;
    EXPECT_TRUE(quadMesh.holdsConvertedPrefix(out, failure)) << failure;
    EXPECT_EQ(outputSize(), static_cast<std::uintmax_t>(quadMesh.convertedSize()));

    // The keys typed ahead were thrown away: the prompt waits for a new one.
    EXPECT_FALSE(pollUntil([&] { return !run_.running(); }, 1s))
        << "a key typed ahead ended the prompt";
    x_->type("q");
    EXPECT_EQ(run_.waitForExit(generousTimeout), 0);
}

} // namespace
} // namespace e2e
