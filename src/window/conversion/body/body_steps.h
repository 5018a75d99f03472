// The numbered steps of one body value, shared by both body passes: a value
// read, its bytes put in the opposite order, written; and the line that says
// where the input ended when it ends inside the body.
#pragma once

#include "window/conversion/conversion_state.h"
#include "window/conversion/program_context.h"
#include "window/errors/runtime_error.h"

#include <cstdint>
#include <string_view>

// Step numbers of one converted value.
struct ValueSteps {
    StepNumber read, advanceInput, copy, reverse, load, write, advanceOutput;
};

inline constexpr ValueSteps vertexValueSteps{221, 222, 232, 233, 234, 235, 236};
inline constexpr ValueSteps faceValueSteps{271, 272, 282, 283, 284, 285, 286};
inline constexpr ValueSteps listCountSteps{259, 260, 263, 264, 264, 261, 262};

// One value of size bytes (1 to 8) read at inputPosition and written at
// outputPosition with its bytes reversed; asRead, when given, gets the bytes
// as they were read. False when the input ends inside the value: the bytes
// there were are then written as they came, and nothing after them. When
// given points to bytes read already, the value is those bytes (and given
// moves past them) instead of a read.
bool convertValue(ProgramContext& context, ConversionState& state, int size,
                  const ValueSteps& steps, std::uint8_t* asRead = nullptr,
                  const std::uint8_t** given = nullptr);

// Steps 267-268: a face whose corner count (state.listCount) is not 3 is
// named on the screen with its number (state.innerIndex), and converted
// all the same.
void nameFaceNotTriangle(ProgramContext& context, ConversionState& state);

// The input ended inside the body: the pass stops here and says where.
void reportBodyEnd(ProgramContext& context, std::string_view element, std::int64_t record);
