// Fuzz target: arbitrary bytes through the streaming engine, in pieces of
// sizes the input chooses, against the window's engine (files held in
// memory) where both flip the byte order. Whatever the streaming engine
// converts, the window converts to the same bytes, unless its fixed
// columns find no vertex or no face count; a first line the window refuses
// the streaming engine refuses in the same words. The window goes on where
// the streaming engine refuses (a header its grammar cannot read, a short
// body, a negative list count of a signed count type), and:
//   - the streaming engine converts a text body asked to become binary (or
//     refuses it while there is no codec for it), where the window copies
//     it; a text body kept as it is may be checked by a codec of its own;
//   - its output is the header with line 2 replaced and nothing more, where
//     the window leaves the end of a longer line 2 past a short output.
// The same input in one piece must give exactly what the pieces give, for
// every target.
//
// Input: byte 0 picks the target, bytes 1 and 2 the piece sizes (byte 1 of
// 0: one piece), the rest is the file.
#include "engine/stream/stream_converter.h"
#include "fuzz/support/check.h"
#include "fuzz/support/memory_files.h"
#include "tests/support/file_conversion.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using fuzzcheck::printable;

struct Outcome {
    bool ok = false;
    std::string output;
    std::string problem;
    bool copiesUnchanged = false;
    bool textInput = false;
    std::uint64_t bytesRead = 0;
    std::uint64_t bytesWritten = 0;
};

class StringSink final : public OutputSink {
public:
    explicit StringSink(std::size_t extra) : extra_(extra) {}
    std::span<std::uint8_t> room(std::size_t bytes) override {
        FUZZ_REQUIRE(bytes <= maxRoomRequest, "room asked beyond the bound");
        room_.assign(bytes + extra_, 0);
        return room_;
    }
    void wrote(std::size_t bytes) override {
        FUZZ_REQUIRE(bytes <= room_.size(), "wrote more than the room");
        output.append(reinterpret_cast<const char*>(room_.data()), bytes);
    }
    std::string output;

private:
    std::size_t extra_;
    std::vector<std::uint8_t> room_;
};

Outcome streamConvert(const std::uint8_t* data, std::size_t size, StreamTarget target,
                      std::uint8_t pattern, std::uint8_t offset) {
    Outcome outcome;
    StringSink sink(offset % 3);
    StreamConverter converter(target);
    try {
        std::size_t at = 0;
        for (std::size_t turn = 0; at < size; ++turn) {
            std::size_t piece = size - at;
            if (pattern != 0) {
                piece = std::min(piece, 1 + (pattern * (turn + 1) + offset) % 97);
            }
            converter.feed({data + at, piece}, sink);
            at += piece;
        }
        converter.finish(sink);
        outcome.ok = true;
    } catch (const PlyContentError& error) {
        outcome.problem = error.what();
    }
    outcome.output = std::move(sink.output);
    outcome.copiesUnchanged = converter.copiesUnchanged();
    outcome.textInput = converter.headerDone() && converter.layout().format == PlyFormat::ascii;
    outcome.bytesRead = converter.bytesRead();
    outcome.bytesWritten = converter.bytesWritten();
    return outcome;
}

Outcome engineConvert(const std::uint8_t* data, std::size_t size) {
    auto input = std::make_shared<fuzzfiles::MemoryFile>();
    input->bytes.assign(data, data + size);
    auto output = std::make_shared<fuzzfiles::MemoryFile>();
    FileConversion conversion;
    const ConversionReport report =
        conversion.convert(std::make_unique<fuzzfiles::MemoryByteFile>(input),
                           std::make_unique<fuzzfiles::MemoryByteFile>(output));
    Outcome outcome;
    outcome.ok = report.outcome == ConversionReport::Outcome::converted ||
                 report.outcome == ConversionReport::Outcome::copiedUnchanged;
    outcome.problem = report.problem;
    outcome.output.assign(output->bytes.begin(), output->bytes.end());
    return outcome;
}

bool says(const Outcome& outcome, const std::string& words) {
    return outcome.problem.find(words) != std::string::npos;
}

// The length of line 2 with its line feed, or 0 when there is none.
std::size_t secondLineBytes(const std::string& file) {
    const std::size_t first = file.find('\n');
    const std::size_t second = first == std::string::npos ? first : file.find('\n', first + 1);
    return second == std::string::npos ? 0 : second - first;
}

// The window's engine writes a new line 2 with a line feed alone; the
// streaming engine keeps the line's own end (a carriage return before it).
std::string withInputsLine2End(std::string engineOutput, const std::string& file) {
    const std::size_t first = file.find('\n');
    const std::size_t inputEnd = first == std::string::npos ? first : file.find('\n', first + 1);
    const std::size_t outputFirst = engineOutput.find('\n');
    const std::size_t outputEnd =
        outputFirst == std::string::npos ? outputFirst : engineOutput.find('\n', outputFirst + 1);
    if (inputEnd != std::string::npos && outputEnd != std::string::npos &&
        file[inputEnd - 1] == '\r' && engineOutput[outputEnd - 1] != '\r') {
        engineOutput.insert(outputEnd, 1, '\r');
    }
    return engineOutput;
}

void compare(const std::string& file, const Outcome& stream, Outcome engine) {
    engine.output = withInputsLine2End(engine.output, file);
    const std::string context = "\ninput: " + printable(file) +
                                "\nstream: " + (stream.ok ? "ok" : stream.problem) +
                                "\nengine: " + (engine.ok ? "ok" : engine.problem);
    if (stream.textInput && !(stream.ok && stream.copiesUnchanged)) {
        return;
    }
    if (stream.ok) {
        if (!engine.ok && says(engine, "the header gives no ")) {
            return; // the fixed columns found no vertex or no face count
        }
        FUZZ_REQUIRE(engine.ok, "only the streaming engine succeeds" + context);
        FUZZ_REQUIRE(stream.bytesRead == file.size() && stream.bytesWritten == stream.output.size(),
                     "byte counts" + context);
        if (stream.output == engine.output) {
            return;
        }
        // The end of a longer line 2 left behind a short output.
        const bool strayBytes =
            engine.output.size() > stream.output.size() &&
            engine.output.compare(0, stream.output.size(), stream.output) == 0 &&
            engine.output.size() - stream.output.size() < secondLineBytes(file);
        FUZZ_REQUIRE(strayBytes, "different output" + context +
                                     "\nstream output: " + printable(stream.output) +
                                     "\nengine output: " + printable(engine.output));
        return;
    }
    // An empty file the streaming engine calls empty.
    if (says(engine, "not a PLY file") && !file.empty()) {
        FUZZ_REQUIRE(stream.problem == engine.problem, "different messages" + context);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3 || size > 4096) {
        return 0;
    }
    constexpr StreamTarget targets[] = {StreamTarget::flip, StreamTarget::little,
                                        StreamTarget::big};
    const StreamTarget target = targets[data[0] % 3];
    const std::uint8_t* file = data + 3;
    const std::size_t length = size - 3;
    const Outcome pieces = streamConvert(file, length, target, data[1], data[2]);
    const Outcome whole = streamConvert(file, length, target, 0, 0);
    FUZZ_REQUIRE(pieces.ok == whole.ok && pieces.problem == whole.problem &&
                     (!whole.ok || pieces.output == whole.output),
                 "pieces differ from one piece: " + pieces.problem + " / " + whole.problem);
    if (target == StreamTarget::flip) {
        const std::string bytes(reinterpret_cast<const char*>(file), length);
        compare(bytes, whole, engineConvert(file, length));
    }
    return 0;
}
