// The picture on the screen: the shown frame slot's pixels as a texture,
// drawn scaled into the view rectangle with OpenGL 1.1. Window thread only,
// with the window's drawing context current.
#pragma once

#include "window/host/display/frame_composer.h"
#include "window/host/display/frame_display.h"

class FrameTexture {
public:
    // Copies the slot's pixels into the texture, creating it at first use.
    void upload(const FrameSlot& slot);

    // Clears the window to black and draws the picture into view; the bands
    // the picture leaves uncovered stay black.
    void draw(const ViewRect& view, int windowWidth, int windowHeight) const;

private:
    unsigned int name_ = 0;
    // The texture's size (a power of two where the drawing library needs
    // one) and the part of it the picture fills.
    int textureWidth_ = 0;
    int textureHeight_ = 0;
    int pictureWidth_ = 0;
    int pictureHeight_ = 0;
};
