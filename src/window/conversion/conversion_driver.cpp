#include "window/conversion/conversion_driver.h"

#include "window/console/line_input.h"
#include "window/console/screen_output.h"
#include "window/conversion/body/layout_body_pass.h"
#include "window/conversion/body/word_body_pass.h"
#include "window/conversion/header_pass.h"
#include "window/conversion/program_end.h"
#include "window/conversion/step_runner.h"

using step::check;
using step::inputChannel;
using step::numberItem;
using step::outputChannel;
using step::printEmptyLine;
using step::printLine;

namespace {

void handOverWrites(void* channels) {
    flushAllChannels(*static_cast<ChannelTable*>(channels));
}

// One prompt answered: "? " at the cursor, then the typed reply. A host that
// has begun stopping abandons the reply and the run.
void askFor(ProgramContext& context, TextValue& reply) {
    printText(context.console, "? ", false);
    readReply(context.console, reply, true);
    if (context.flags.stopping.load(std::memory_order_acquire)) {
        stopProgramThread(context.errors);
    }
}

// Steps 207-210: both counts must be there before the body can be copied.
bool countsPresent(ProgramContext& context, const ConversionState& state) {
    check(context, 207);
    if (state.vertexCount == 0) {
        printLine(context, {"VERTEX NOT FOUND!"});
    }
    check(context, 207);
    if (state.faceCount == 0) {
        printLine(context, {"FACE NOT FOUND!"});
    }
    check(context, 208);
    const bool missing = state.vertexCount == 0 || state.faceCount == 0;
    check(context, 209);
    if (missing) {
        printLine(context, {"CAN NOT PROCESS FILE"});
        check(context, 210);
    }
    return !missing;
}

void closeBoth(ProgramContext& context) {
    closeChannel(context.channels, inputChannel);
    check(context, 299);
    closeChannel(context.channels, outputChannel);
    check(context, 300);
}

} // namespace

ChannelConversionEnd convertChannels(ProgramContext& context, ConversionState& state) {
    state.inputPosition = 1;
    check(context, 105);
    state.lineNumber = 1;
    check(context, 107);
    state.vertexCount = 0;
    check(context, 108);
    state.faceCount = 0;
    check(context, 109);
    state.outputPosition = 1;
    check(context, 110);
    state.sectionMarker = 0;
    check(context, 111);
    state.floatPropertyCount = 0;
    check(context, 112);

    if (HeaderPass(context, state) == HeaderOutcome::firstLineRejected) {
        return ChannelConversionEnd::firstLineRejected;
    }
    const PlyLayout& layout = state.header.layout();
    if (state.formatLineKept) {
        printLine(context, {"ASCII FILE COPIED UNCHANGED"});
        check(context, 217);
        CopyRestPass(context, state);
        closeBoth(context);
        return ChannelConversionEnd::finished;
    }
    // A header the grammar reads gives the body's layout; any other is
    // taken as the fixed columns see it: 4-byte vertex values and faces of
    // one count byte and 4-byte indices.
    const bool byLayout = layout.wellFormed && (layout.format == PlyFormat::binaryBigEndian ||
                                                layout.format == PlyFormat::binaryLittleEndian);
    if (!countsPresent(context, state)) {
        return ChannelConversionEnd::countsMissing;
    }
    printLine(context, {"VERTEX ", numberItem(state.vertexCount)});
    check(context, 214);
    printLine(context, {"FACE ", numberItem(state.faceCount)});
    check(context, 215);
    printLine(context, {"VFLOAT ", numberItem(state.floatPropertyCount)});
    check(context, 216);
    if (byLayout) {
        LayoutBodyPass(context, state);
    } else {
        BodyPass(context, state);
    }
    closeBoth(context);
    return ChannelConversionEnd::finished;
}

void runConversion(ProgramContext& context) {
    // Every wait for the user and every way out first hands the written
    // bytes to the system, so nothing a step wrote can be lost.
    context.errors.flushHook = {handOverWrites, &context.channels, std::this_thread::get_id()};

    ConversionState state;

    printLine(context, {concatenate("Software by ", authorCredit)});
    check(context, 75);
    printLine(context, {"Input files and output files must be 8 characters prefix "});
    check(context, 76);
    printLine(context, {"and 3 character suffix (DOS standard). "});
    check(context, 77);
    printLine(context, {" Beta software use at your own risk."});
    check(context, 78);
    printEmptyLine(context);
    check(context, 80);
    printLine(context, {" This program will only read BINARY ply files "});
    check(context, 81);
    printLine(context, {" ENTER BINARY PLY (.PLY) file: "});
    check(context, 82);
    askFor(context, state.inputName);
    check(context, 83);
    printLine(context, {" Enter name of ouput 3D file (.PLY) "});
    check(context, 84);
    askFor(context, state.outputName);
    check(context, 85);
    state.outputName = trimTrailing(trimLeading(state.outputName));
    check(context, 87);
    printEmptyLine(context);
    check(context, 93);
    // The input is only read and the output only written: a mistyped input
    // name leaves no file behind, and an older, longer output keeps nothing
    // after the converted bytes.
    openChannel(context.channels, state.inputName, inputChannel, FileUse::input);
    check(context, 95);
    openChannel(context.channels, state.outputName, outputChannel, FileUse::output);
    check(context, 96);
    printLine(context, {" ", state.inputName, " > ", state.outputName});
    check(context, 102);
    convertChannels(context, state);
    // The end closes whatever is still open and cannot report a failure any
    // more: bytes still held are handed over here, so that a failure to
    // write them is shown at this step like any other.
    flushAllChannels(context.channels);
    check(context, 302);
    endProgram(context);
}
