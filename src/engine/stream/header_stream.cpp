// The header's lines in pieces. Its rules: a line ends at a line feed; one
// final carriage return and the spaces around the words do not count, so
// the header ends at the line that is then "end_header"; line 1 must then be
// "ply" (anything else is not a PLY file); line 2 is replaced by
// "format <name> 1.0" and its own line end (a carriage return kept) unless
// the file is already in the encoding asked for; every other line is copied
// as it came. The grammar reads each line as it came, and the first line it
// cannot read ends the conversion.
#include "engine/stream/header_stream.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

struct FormatWord {
    PlyFormat format;
    std::string_view line; // the output's line 2, without its line feed
};

constexpr FormatWord formatLines[] = {
    {PlyFormat::ascii, "format ascii 1.0"},
    {PlyFormat::binaryBigEndian, "format binary_big_endian 1.0"},
    {PlyFormat::binaryLittleEndian, "format binary_little_endian 1.0"},
};

constexpr std::string_view plyWord = "ply";
constexpr std::string_view endWord = "end_header";

[[noreturn]] void notPly() {
    throw PlyContentError(plyProblem::notPly());
}

// The line as the header's end is looked for: without one final carriage
// return and the spaces at either end.
std::string_view trimmed(std::string_view line) {
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    const std::size_t first = line.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return {};
    }
    const std::size_t last = line.find_last_not_of(' ');
    return line.substr(first, last - first + 1);
}

void putText(OutputRoom& room, std::string_view text) {
    room.put(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

} // namespace

std::string_view formatLineText(PlyFormat format) {
    for (const FormatWord& entry : formatLines) {
        if (entry.format == format) {
            return entry.line;
        }
    }
    return {};
}

PlyFormat streamOutputFormat(PlyFormat input, StreamTarget target) {
    switch (target) {
    case StreamTarget::flip:
        if (input == PlyFormat::binaryBigEndian) {
            return PlyFormat::binaryLittleEndian;
        }
        return input == PlyFormat::binaryLittleEndian ? PlyFormat::binaryBigEndian : input;
    case StreamTarget::little:
        return PlyFormat::binaryLittleEndian;
    case StreamTarget::big:
        return PlyFormat::binaryBigEndian;
    case StreamTarget::ascii:
        return PlyFormat::ascii;
    }
    return input;
}

void HeaderStream::firstLineBytes(const std::uint8_t* bytes, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        const auto byte = static_cast<char>(bytes[i]);
        switch (firstLine_) {
        case FirstLine::leading:
            if (byte == ' ') {
                break;
            }
            word_ = byte == plyWord[0]   ? plyWord.data()
                    : byte == endWord[0] ? endWord.data()
                                         : nullptr;
            if (word_ == nullptr) {
                notPly();
            }
            wordAt_ = 1;
            firstLine_ = FirstLine::word;
            break;
        case FirstLine::word:
            if (word_[wordAt_] != '\0') {
                if (byte != word_[wordAt_]) {
                    notPly();
                }
                ++wordAt_;
                break;
            }
            if (byte == ' ') {
                firstLine_ = FirstLine::trailing;
            } else if (byte == '\r') {
                firstLine_ = FirstLine::carriageReturn;
            } else {
                notPly();
            }
            break;
        case FirstLine::trailing:
            if (byte == '\r') {
                firstLine_ = FirstLine::carriageReturn;
            } else if (byte != ' ') {
                notPly();
            }
            break;
        case FirstLine::carriageReturn:
            notPly(); // only the line feed may follow
        }
    }
}

std::size_t HeaderStream::read(std::span<const std::uint8_t> input, OutputSink& out) {
    OutputRoom room(out);
    const std::uint8_t* bytes = input.data();
    std::size_t at = 0;
    while (at < input.size() && !done()) {
        const auto* feed =
            static_cast<const std::uint8_t*>(std::memchr(bytes + at, '\n', input.size() - at));
        const std::size_t end =
            feed == nullptr ? input.size() : static_cast<std::size_t>(feed - bytes);
        const std::size_t length = end - at;
        if (lineNumber_ == 1) {
            firstLineBytes(bytes + at, length);
        }
        if (line_.size() + length > StreamConverter::maxHeaderLineBytes) {
            throw PlyContentError("header line " + std::to_string(lineNumber_) +
                                  " is longer than 64 KiB");
        }
        line_.append(reinterpret_cast<const char*>(bytes + at), length);
        at = end;
        if (feed != nullptr) {
            ++at;
            completeLine(room);
        }
    }
    room.handOver();
    return at;
}

void HeaderStream::completeLine(OutputRoom& room) {
    const std::string_view line = line_;
    if (lineNumber_ == 1 && firstLine_ == FirstLine::leading) {
        notPly(); // nothing but spaces
    }
    if (lineNumber_ == 1 && firstLine_ == FirstLine::word && word_[wordAt_] != '\0') {
        notPly(); // a word cut short
    }
    if (trimmed(line) == endWord) {
        reader_.endHeader();
    } else {
        reader_.readLine(line);
    }
    const PlyLayout& layout = reader_.layout();
    if (layout.problemLine != 0) {
        throw PlyContentError("header line " + std::to_string(layout.problemLine) + ": " +
                              layout.problem);
    }
    if (lineNumber_ == 2) {
        outputFormat_ = streamOutputFormat(layout.format, target_);
    }
    if (lineNumber_ == 2 && outputFormat_ != layout.format) {
        // The line keeps its own line end, so that a header of CRLF lines
        // stays one and two conversions give the file back.
        putText(room, formatLineText(outputFormat_));
        putText(room, line.ends_with('\r') ? "\r\n" : "\n");
    } else {
        putText(room, line);
        putText(room, "\n");
    }
    line_.clear();
    ++lineNumber_;
}

void HeaderStream::finish() const {
    if (lineNumber_ == 1 && line_.empty()) {
        throw PlyContentError("the file is empty: not a PLY file");
    }
    if (!done()) {
        throw PlyContentError("the header has no end_header line");
    }
}
