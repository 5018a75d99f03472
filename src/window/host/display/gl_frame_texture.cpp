/*
 * Keeps one OpenGL texture with the picture last uploaded and paints it as a single textured
 * rectangle. The upload step allocates storage only at first use or when the picture size changes,
 * and records the sizes from which the drawing step works out which part of the texture to show.
 * GLEW must be initialised before the first upload, because its flags decide the texture size.
 */
#include "window/host/display/gl_frame_texture.h"

#include <GL/glew.h>

#include <vector>

namespace {

// Doubles from 1, so 640 gives 1024 and 400 gives 512; an exact power comes back unchanged, and 0
// or less gives 1.
int powerOfTwoAtLeast(int size) {
    int power = 1;
    while (power < size) {
        power *= 2;
    }
    return power;
}

bool anyTextureSize() {
    return GLEW_VERSION_2_0 || GLEW_ARB_texture_non_power_of_two;
}

} // namespace

void FrameTexture::upload(const FrameSlot& slot) {
    // A size change keeps the texture name; glTexImage2D below replaces the storage under it.
    if (name_ == 0 || slot.width != pictureWidth_ || slot.height != pictureHeight_) {
        if (name_ == 0) {
            GLuint name = 0;
            glGenTextures(1, &name);
            name_ = name;
        }
        pictureWidth_ = slot.width;
        pictureHeight_ = slot.height;
        const bool exact = anyTextureSize();
        textureWidth_ = exact ? slot.width : powerOfTwoAtLeast(slot.width);
        textureHeight_ = exact ? slot.height : powerOfTwoAtLeast(slot.height);
        glBindTexture(GL_TEXTURE_2D, name_);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        // Black where a larger texture reaches past the picture.
        const std::vector<std::uint32_t> black(static_cast<std::size_t>(textureWidth_) *
                                                   static_cast<std::size_t>(textureHeight_),
                                               0xFF000000u);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, textureWidth_, textureHeight_, 0, GL_BGRA,
                     GL_UNSIGNED_INT_8_8_8_8_REV, black.data());
    }
    glBindTexture(GL_TEXTURE_2D, name_);
    // Rows lie in memory without gaps: a row length of 0 means the width passed to the upload.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    // Each pixel is 0xAARRGGBB as a 32-bit number, which is what BGRA with
    // the reversed 8-8-8-8 packing reads, on any byte order.
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, slot.width, slot.height, GL_BGRA,
                    GL_UNSIGNED_INT_8_8_8_8_REV, slot.pixels.data());
}

void FrameTexture::draw(const ViewRect& view, int windowWidth, int windowHeight) const {
    glViewport(0, 0, windowWidth, windowHeight);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (name_ == 0 || view.width <= 0 || view.height <= 0) {
        return;
    }
    // The rectangle counts from the top; the drawing library from the bottom.
    glViewport(view.x, windowHeight - view.y - view.height, view.width, view.height);
    // With both matrices at identity, the corners at -1 and 1 fall exactly on the viewport's
    // edges.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    glDisable(GL_BLEND);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, name_);
    // Set at each drawing, since smoothing can change without a new upload. The default minifying
    // filter also expects mipmaps, which this texture lacks.
    const GLint filter = view.linearFiltering ? GL_LINEAR : GL_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);

    // A 640 x 400 picture in a 1024 x 512 texture gives 0.625 and 0.78125; an exact fit gives 1.
    const float right = static_cast<float>(pictureWidth_) / static_cast<float>(textureWidth_);
    const float bottom = static_cast<float>(pictureHeight_) / static_cast<float>(textureHeight_);
    // Row 0 of the picture is its top row.
    glBegin(GL_QUADS);
    glTexCoord2f(0.0f, 0.0f);
    glVertex2f(-1.0f, 1.0f);
    glTexCoord2f(right, 0.0f);
    glVertex2f(1.0f, 1.0f);
    glTexCoord2f(right, bottom);
    glVertex2f(1.0f, -1.0f);
    glTexCoord2f(0.0f, bottom);
    glVertex2f(-1.0f, -1.0f);
    glEnd();
    glDisable(GL_TEXTURE_2D);
}
