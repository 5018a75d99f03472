// A PLY body taken through the ASCII codecs element by element, fed in pieces
// of a chosen size into a sink that gives only the room asked for, as a
// whole-file conversion drives them.
#pragma once

#include "engine/ply/ply_layout.h"

#include <cstddef>
#include <string>

struct BodyResult {
    std::string bytes;
    std::string error; // empty on success
};

class ParallelWork;

// A binary body (in layout.format's order) written as ASCII; work, when
// given, offers the codecs threads.
BodyResult binaryToAscii(const PlyLayout& layout, const std::string& body, std::size_t piece,
                         ParallelWork* work = nullptr);
// An ASCII body read into binary in the order to; headerLines counts the
// header's lines for messages.
BodyResult asciiToBinary(const PlyLayout& layout, const std::string& body, PlyFormat to,
                         std::size_t piece, std::uint64_t headerLines = 0,
                         ParallelWork* work = nullptr);
// The layout of a header given as its lines.
PlyLayout layoutOf(std::initializer_list<std::string_view> lines);
