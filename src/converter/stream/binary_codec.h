// The codecs of binary bodies: each value with its bytes reversed (one byte
// order into the other), or copied (the same order) while the records are
// still walked, so that a body shorter than its header says is caught.
#pragma once

#include "converter/stream/element_codec.h"

#include <memory>

// from and to are both binary; the values are reversed when they differ.
std::unique_ptr<ElementCodec> makeBinaryCodec(const PlyElement& element, PlyFormat from,
                                              PlyFormat to, BodyPlace& place);
