// ConversionState: the one record of a conversion, read and updated by the
// driver, the header pass and the body pass. Program thread only. The kinds
// of the fields decide how they print and how positions round.
#pragma once

#include "engine/ply/ply_layout.h"
#include "window/text/fixed_text.h"
#include "window/text/text_value.h"

#include <cstdint>

struct ConversionState {
    TextValue inputName;
    TextValue outputName;
    double inputPosition = 0;  // 1-based position of the next read on channel 12
    double outputPosition = 0; // 1-based position of the next write on channel 13
    double lineNumber = 0;     // header line being assembled
    std::int32_t vertexCount = 0;
    std::int32_t faceCount = 0;
    float sectionMarker = 0;      // 1 after the vertex element, 2 after the face element
    float floatPropertyCount = 0; // 4-byte values per vertex
    float formatLineStart = 0;    // output position where header line 2 begins
    TextValue currentLine;
    FixedText byteBuffer{1};
    FixedText wordReadBuffer{4};
    // Buffers of the 2- and 8-byte reads of a body converted by its layout.
    FixedText halfWordReadBuffer{2};
    FixedText doubleWordReadBuffer{8};
    TextValue byteCopy;
    float byteValue = 0;
    float lastByteValue = 0;
    TextValue fieldText;
    TextValue restText;
    TextValue countText;
    float listCount = 0;
    std::int32_t vertexIndex = 0;
    std::int32_t innerIndex = 0;
    float cornerIndex = 0;

    // The header read by the PLY grammar while it is copied, line by line;
    // like the pass, it takes a later format line when line 2 is none.
    PlyHeaderReader header{FormatLinePlace::firstFormatLine};
    // When line 2 is no format line and a later header line is, that line is
    // the format line: its number (0 while line 2 is, as in nearly every
    // file) and the position where it begins, in the output as in the input.
    double laterFormatLine = 0;
    double laterFormatLineStart = 0;
    // Line 2 was left as it was: an ASCII file, which has no byte order.
    // The body is then copied unchanged.
    bool formatLineKept = false;
};
