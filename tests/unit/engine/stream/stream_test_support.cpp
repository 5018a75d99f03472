/*
 * Runs one input through either of two converters and reports both in the same Outcome form, so
 * that a test can compare them. One path feeds the bytes piece by piece to a StreamConverter,
 * which writes into rooms lent by a StringSink; the other goes through real files in a temporary
 * folder. The inputs can be built here too, header first and then a binary body that is the same
 * for the same arguments.
 */
#include "stream_test_support.h"

#include "support/file_conversion.h"
#include "support/headless_run.h"

#include <algorithm>
#include <sstream>

namespace streamtest {

std::span<std::uint8_t> StringSink::room(std::size_t bytes) {
    largestRoomAsked = std::max(largestRoomAsked, bytes);
    // Refilled on each call, so a byte counted as written but never stored shows up as 0xEE. This
    // may also move the buffer, which ends the use of the span given before.
    room_.assign(bytes + extra_, 0xEE);
    return room_;
}

void StringSink::wrote(std::size_t bytes) {
    bytes = std::min(bytes, room_.size());
    this->bytes.append(reinterpret_cast<const char*>(room_.data()), bytes);
}

Outcome streamConvert(const std::string& input, StreamTarget target, std::size_t pieceSize,
                      std::size_t roomExtra, ParallelWork* work) {
    Outcome outcome;
    StringSink sink(roomExtra);
    StreamConverter converter(target);
    converter.setWork(work);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(input.data());
    // Never 0, or the loop below could not advance. Ten bytes in pieces of 4 go in as 4, 4 and 2;
    // an empty input is never fed, only finished.
    const std::size_t step = pieceSize == 0 ? std::max<std::size_t>(input.size(), 1) : pieceSize;
    try {
        for (std::size_t at = 0; at < input.size(); at += step) {
            converter.feed({bytes + at, std::min(step, input.size() - at)}, sink);
        }
        converter.finish(sink);
        outcome.ok = true;
    } catch (const PlyContentError& error) {
        outcome.problem = error.what();
    }
    // Taken after a content error too, so a failed run still shows what it wrote before it
    // stopped.
    outcome.output = sink.bytes;
    outcome.trailingDropped = converter.trailingBytesDropped();
    return outcome;
}

Outcome engineConvert(const std::string& input) {
    // Declared first so that it is destroyed last, after the conversion and the open results.
    TemporaryFolder folder;
    writeFileBytes(folder.file("in.ply"), input);
    FileSystem& files = unbufferedPosixFileSystem();
    OpenResult in = files.open(folder.file("in.ply"), FileAccess::readOnly, FileUse::input);
    OpenResult out =
        files.open(folder.file("out.ply"), FileAccess::readWrite, FileUse::readAndWrite);
    FileConversion conversion;
    const ConversionReport report = conversion.convert(std::move(in.file), std::move(out.file));
    Outcome outcome;
    outcome.ok = report.outcome == ConversionReport::Outcome::converted ||
                 report.outcome == ConversionReport::Outcome::copiedUnchanged;
    outcome.problem = report.problem;
    outcome.output = readFileBytes(folder.file("out.ply"));
    return outcome;
}

namespace {

// Made-up bytes, the same on every run.
class Filler {
public:
    std::uint8_t next() {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        // The top byte, because the low bits of such a generator repeat after short cycles.
        return static_cast<std::uint8_t>(state_ >> 56);
    }

private:
    std::uint64_t state_ = 12345;
};

std::vector<std::string> wordsOf(const std::string& text) {
    std::istringstream stream(text);
    std::vector<std::string> words;
    for (std::string word; stream >> word;) {
        words.push_back(word);
    }
    return words;
}

int sizeNamed(const std::string& name) {
    PlyType type = PlyType::uint8;
    plyTypeNamed(name, type);
    return plyTypeSize(type);
}

} // namespace

std::string plyFile(const std::string& formatLine, const std::vector<ElementSpec>& elements,
                    const std::string& lineEnd, const std::string& trailing) {
    const bool bigEndian = formatLine.find("big") != std::string::npos;
    std::string file = "ply" + lineEnd + formatLine + lineEnd + "comment made by the tests" +
                       lineEnd + "obj_info nothing" + lineEnd;
    for (const ElementSpec& element : elements) {
        file += "element " + element.name + " " + std::to_string(element.count) + lineEnd;
        for (const std::string& property : element.properties) {
            file += "property " + property + lineEnd;
        }
    }
    file += "end_header" + lineEnd;
    Filler filler;
    for (const ElementSpec& element : elements) {
        // Shared by all lists of the element and carried from record to record: with counts 1, 2,
        // 3 and two lists, the first record takes 1 and 2, the second 3 and 1.
        std::size_t turn = 0;
        for (std::uint64_t record = 0; record < element.count; ++record) {
            for (const std::string& property : element.properties) {
                const std::vector<std::string> words = wordsOf(property);
                std::uint64_t items = 1;
                // For a list this size is replaced below by that of its items.
                int size = sizeNamed(words[0]);
                if (words[0] == "list") {
                    items = element.listCounts[turn++ % element.listCounts.size()];
                    const int countSize = sizeNamed(words[1]);
                    for (int i = 0; i < countSize; ++i) {
                        // A count of 3 in four bytes becomes 00 00 00 03 when big-endian (shifts
                        // 24, 16, 8, 0) and 03 00 00 00 otherwise.
                        const int shift = 8 * (bigEndian ? countSize - 1 - i : i);
                        file += static_cast<char>((items >> shift) & 0xFF);
                    }
                    size = sizeNamed(words[2]);
                }
                for (std::uint64_t i = 0; i < items * static_cast<std::uint64_t>(size); ++i) {
                    file += static_cast<char>(filler.next());
                }
            }
        }
    }
    return file + trailing;
}

} // namespace streamtest
