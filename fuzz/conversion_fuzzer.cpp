// Fuzz target: one whole conversion of arbitrary input bytes, run on this
// thread against files held in memory, with the two names typed in and every
// error box answered Yes. Each run is checked against a plain model of the
// conversion: the output file byte for byte, the error boxes, every cell of
// the screen and the cursor, and that the run reaches the end prompt after a
// bounded number of waits.
//
// Every input runs twice: once with two files, and once with the same name
// for both, the way a user may convert a file in place. The files sit behind
// the buffered file layer with a small buffer size taken from the input, so
// that its refills and write-backs land at many different offsets.
//
// Inputs of more than 4 KiB are skipped. Every value of the body takes at
// least a byte, and the body stops where the input ends, so the body's work
// is bounded by the input, but for one loop: the word pass turns once for
// each vertex even when the vertex has no values, and a vertex count of two
// thousand million turns it that often, a second or two in an optimised
// build, far longer under the sanitizers. Inputs that would turn it more
// than bodyWordLimit times are skipped; the model finds that out first, in
// microseconds.
//
// Besides the bytes, the output is held to a bound: it never holds more
// than the input and what the rewrite of line 2 added to the header.
//
// In place, each byte is read as it was before the conversion wrote over
// it, so the model reads from the input as it was and writes into a copy of
// it: what the file must hold at the end.
#include "fuzz/support/check.h"
#include "fuzz/support/conversion_model.h"
#include "fuzz/support/memory_files.h"
#include "fuzz/support/screen_model.h"
#include "headless/program_state.h"
#include "window/console/line_input.h"
#include "window/conversion/conversion_driver.h"
#include "window/conversion/program_end.h"
#include "window/files/buffered_file_system.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr std::size_t inputLimit = 4096;
constexpr std::int64_t bodyWordLimit = 20000;

using fuzzcheck::fail;

class RecordingDialog final : public ErrorDialog {
public:
    std::vector<std::pair<std::string, std::string>> shown;
    bool askContinue(const std::string& caption, const std::string& text) override {
        shown.emplace_back(caption, text);
        return true;
    }
    void showNotice(const std::string& caption, const std::string& text) override {
        fail("a critical box was shown: " + caption + ": " + text);
    }
};

struct Run;
Run* current = nullptr;

// The dialog comes first so that it exists before the state that answers
// through it.
struct DialogHolder {
    RecordingDialog dialog;
};

// One conversion: the objects the program thread works with, and what the
// two sleep hooks saw.
struct Run : DialogHolder, ProgramState {
    Run(FileSystem& files, std::string input, std::string output) : ProgramState(dialog, files) {
        for (const char c : input) {
            typing.push_back(static_cast<std::uint8_t>(c));
        }
        typing.push_back(13);
        for (const char c : output) {
            typing.push_back(static_cast<std::uint8_t>(c));
        }
        typing.push_back(13);
        console.sleepMs = &consoleSleep;
        errors.sleepMs = &errorSleep;
    }

    std::deque<std::uint8_t> typing; // keys still to be typed, one per poll
    std::int64_t sleeps = 0;
    bool reachedEndPrompt = false;
    // Block reads of the body so far, and which of them the user pauses
    // before (bit n: the n-th, from 0), as the Pause key would: the pause
    // is taken at the end of a step and ended by the next wait.
    std::int64_t blockReads = 0;
    std::uint64_t pauseAt = 0;
    std::int64_t pauses = 0;

    void beforeBlockRead() {
        const std::int64_t read = blockReads++;
        if (read < 64 && (pauseAt >> read & 1) != 0) {
            ++pauses;
            flags.paused.store(true);
            errors.eventFlag.store(true);
        }
    }

    // Reply polls and the bell. A key goes in at each poll; the cursor must
    // stay on the screen however the header bytes move it.
    static void consoleSleep(int milliseconds) {
        Run& run = *current;
        ++run.sleeps;
        FUZZ_REQUIRE(fuzzmodel::cursorInside(run.screen), "cursor outside the screen");
        if (milliseconds == 10 && !run.typing.empty()) {
            if (run.keys.append(run.typing.front(), 0)) {
                run.typing.pop_front();
            }
        }
    }

    // The end prompt's poll, the stop wait and the pause wait. At the end
    // prompt the host begins to stop, so the program thread unwinds.
    static void errorSleep(int milliseconds) {
        Run& run = *current;
        ++run.sleeps;
        FUZZ_REQUIRE(fuzzmodel::cursorInside(run.screen), "cursor outside the screen");
        if (run.flags.paused.load()) {
            run.flags.paused.store(false); // the key that ends the pause
            return;
        }
        if (milliseconds == 100) {
            run.reachedEndPrompt = true;
        }
        run.flags.stopping.store(true);
        run.errors.eventFlag.store(true);
    }
};

constexpr const char* writeFailedText = "Path/File access error";

std::string expectedText(const fuzzmodel::ShownError& error) {
    const char* message = error.number == 5 ? "Illegal function call" : "Overflow";
    return "Line:" + std::to_string(error.step) + "\n" + message + "\nContinue?";
}

// How a run is disturbed: the block reads before which the user pauses,
// and for a separate output file, a size past which writes fail (a full
// disk), at an offset of the body taken from writeLimitShare.
struct Disturbance {
    std::uint64_t pauseAt = 0;
    bool limitWrites = false;
    std::size_t writeLimitShare = 0;
};

void convertOnce(const std::vector<std::uint8_t>& data, bool inPlace, std::size_t bufferBytes,
                 const Disturbance& disturbance) {
    const std::string inputName = "in.ply";
    const std::string outputName = inPlace ? inputName : "out.ply";

    // What the conversion should do.
    std::vector<std::uint8_t> modelInput = data;
    std::vector<std::uint8_t> modelOutput;
    if (inPlace) {
        modelOutput = data;
    }
    fuzzmodel::ConversionModel model{modelInput, modelOutput};
    // Copying the header can never take more bytes than the file holds.
    model.headerByteLimit = static_cast<std::int64_t>(data.size()) + 1;
    model.bodyWordLimit = bodyWordLimit;
    if (model.run(inputName, outputName, authorCredit) ==
        fuzzmodel::ConversionModel::Outcome::tooMuchWork) {
        FUZZ_REQUIRE(!model.headerTooLong, "the model copied more header than the input holds");
        return;
    }

    // What it does.
    // Writes past the limit fail: the file holds what the model wrote up
    // to it, and every write that could not go over shows a box of its own.
    std::int64_t writeLimit = std::numeric_limits<std::int64_t>::max();
    if (!inPlace && disturbance.limitWrites && model.bodyOutputStart > 0) {
        const std::int64_t headerBytes =
            std::max(model.bodyOutputStart - 1, model.outputBytesBeforeBody);
        const auto bodyBytes = static_cast<std::size_t>(
            std::max<std::int64_t>(0, static_cast<std::int64_t>(modelOutput.size()) - headerBytes));
        writeLimit =
            headerBytes + static_cast<std::int64_t>(disturbance.writeLimitShare % (bodyBytes + 1));
        if (static_cast<std::int64_t>(modelOutput.size()) > writeLimit) {
            modelOutput.resize(static_cast<std::size_t>(writeLimit));
        } else {
            writeLimit = std::numeric_limits<std::int64_t>::max();
        }
    }
    const bool writesFail = writeLimit != std::numeric_limits<std::int64_t>::max();

    fuzzfiles::MemoryFileSystem memory;
    memory.put(inputName, data);
    memory.file(outputName).sizeLimit = writeLimit;
    BufferedFileSystem buffered(memory, bufferBytes);
    Run run(buffered, inputName, outputName);
    run.pauseAt = disturbance.pauseAt;
    memory.file(inputName).beforeBlockRead = [&run] { run.beforeBlockRead(); };
    current = &run;
    bool stopped = false;
    try {
        runConversion(run.context);
    } catch (const ProgramThreadStop&) {
        stopped = true;
    }
    closeAllChannels(run.channels);
    current = nullptr;

    const std::string mode = inPlace ? " (in place)" : "";
    FUZZ_REQUIRE(stopped, "runConversion returned" + mode);
    FUZZ_REQUIRE(run.reachedEndPrompt, "the run stopped before the end prompt" + mode);
    FUZZ_REQUIRE(run.flags.programStopped.load(), "the program thread did not report its stop");
    // One poll per typed key, one per key that found the queue full, the
    // bells of the header lines shown, the end prompt and the stop.
    const auto bells = static_cast<std::int64_t>(data.size()) * 2;
    FUZZ_REQUIRE(run.sleeps <= 64 + bells + run.pauses,
                 "the run waited " + std::to_string(run.sleeps) + " times");

    // The failed writes come after the header's boxes: each says the write
    // failed, at whichever step made it or handed it over.
    const std::size_t failedWrites =
        run.dialog.shown.size() - std::min(run.dialog.shown.size(), model.errors.size());
    FUZZ_REQUIRE(writesFail ? failedWrites > 0 : failedWrites == 0,
                 "error boxes: " + std::to_string(run.dialog.shown.size()) + " shown, " +
                     std::to_string(model.errors.size()) + " expected" + mode);
    FUZZ_REQUIRE(run.dialog.shown.size() >= model.errors.size(),
                 "error boxes: " + std::to_string(run.dialog.shown.size()) + " shown, " +
                     std::to_string(model.errors.size()) + " expected" + mode);
    for (std::size_t i = model.errors.size(); i < run.dialog.shown.size(); ++i) {
        const auto& [caption, text] = run.dialog.shown[i];
        FUZZ_REQUIRE(caption == "Unhandled Error #75" &&
                         text.find(std::string("\n") + writeFailedText + "\nContinue?") !=
                             std::string::npos,
                     "error box " + std::to_string(i + 1) + " is \"" + caption + "\" \"" +
                         fuzzcheck::printable(text) + "\", expected a failed write" + mode);
    }
    for (std::size_t i = 0; i < model.errors.size(); ++i) {
        const auto& [caption, text] = run.dialog.shown[i];
        FUZZ_REQUIRE(caption == "Unhandled Error #" + std::to_string(model.errors[i].number) &&
                         text == expectedText(model.errors[i]),
                     "error box " + std::to_string(i + 1) + " is \"" + caption + "\" \"" +
                         fuzzcheck::printable(text) + "\", expected \"" +
                         fuzzcheck::printable(expectedText(model.errors[i])) + "\"" + mode);
    }

    const std::string screenDifference = fuzzmodel::difference(model.screen, run.screen);
    FUZZ_REQUIRE(screenDifference.empty(),
                 "screen" + mode + ": " + fuzzcheck::printable(screenDifference));

    // The body adds no bytes: a value is written where it was read, and
    // what the input lacks is not made up.
    const std::size_t bound =
        data.size() + static_cast<std::size_t>(std::max<std::int64_t>(0, model.formatLineGrowth));
    FUZZ_REQUIRE(modelOutput.size() <= bound, "the model wrote past the bound" + mode);
    FUZZ_REQUIRE(memory.file(outputName).largest <= bound,
                 "the output grew to " + std::to_string(memory.file(outputName).largest) +
                     " bytes, more than the " + std::to_string(bound) +
                     " the input and the header allow" + mode);

    const std::vector<std::uint8_t>& written = memory.file(outputName).bytes;
    const std::vector<std::uint8_t>& expected = modelOutput;
    if (written != expected) {
        std::size_t at = 0;
        while (at < written.size() && at < expected.size() && written[at] == expected[at]) {
            ++at;
        }
        fail("output file" + mode + ": " + std::to_string(written.size()) + " bytes, expected " +
             std::to_string(expected.size()) + "; first difference at offset " +
             std::to_string(at));
    }
    if (!inPlace) {
        FUZZ_REQUIRE(memory.file(inputName).bytes == data, "the input file was changed");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size > inputLimit) {
        return -1;
    }
    const std::vector<std::uint8_t> data(bytes, bytes + size);
    // A buffer of 1 to 64 bytes, different for most inputs.
    std::size_t mix = size;
    for (const std::uint8_t b : data) {
        mix = mix * 31 + b;
    }
    const std::size_t bufferBytes = 1 + mix % 64;
    // Pauses before about one block read in four of the first 64, and a
    // write limit in one run of two.
    std::uint64_t pauses = mix / 4096;
    pauses &= pauses * 0x9E3779B97F4A7C15u;
    const Disturbance disturbance{pauses, (mix >> 12 & 1) != 0, mix >> 13};
    convertOnce(data, false, bufferBytes, disturbance);
    convertOnce(data, true, 1 + (mix / 64) % 64, disturbance);
    return 0;
}
