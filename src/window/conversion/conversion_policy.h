// What a front end asks of a conversion beyond the steps themselves. The
// window keeps the defaults: each binary order flips into the other, a
// header without both counts is refused, and a file the header grammar
// cannot read is converted by the fixed-column rules as well as they go.
#pragma once

#include "engine/stream/stream_converter.h"

#include <cstdint>

struct ConversionPolicy {
    // flip turns each byte order into the other; little and big convert to
    // that order and copy a file already in it unchanged. The steps convert
    // between byte orders only: ascii is no target of theirs.
    StreamTarget target = StreamTarget::flip;
    // Point clouds and meshes without faces are converted too.
    bool convertWithoutFaces = false;
    // A header the grammar cannot read, a first line other than "ply", or a
    // body shorter than the header promises ends the conversion as failed
    // instead of being converted as well as it goes.
    bool strict = false;
    // Every face that is not a triangle gets a line on the screen. Nobody
    // reads the screen of a run without a window, and a line costs far more
    // than converting the face, so such a run leaves them out.
    bool nameFacesNotTriangles = true;
};

// Told how far the conversion has read, now and then (about every MiB).
struct ProgressHook {
    void (*report)(void* context, std::int64_t bytesRead) = nullptr;
    void* context = nullptr;
};
