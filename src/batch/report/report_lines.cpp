// Formatting and printing the lines of plyswap-batch.

#include "batch/report/report_lines.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace {

// Makes the text plyswap-batch shows and prints it. fileLine joins names made printable by
// safeName with the formats and element counts of a library report; Reporter sends that line to
// standard output or standard error, while errors and notes go to standard error. KeptWords stores
// the same three kinds of message and replays them into a Reporter, so quiet mode and the choice
// of stream take effect at replay.
std::string countsText(const std::vector<plyswap::Element>& elements) {
    if (elements.empty()) {
        return "no elements";
    }
    std::string text;
    for (const auto& element : elements) {
        text += (text.empty() ? "" : ", ") + element.name + " " + std::to_string(element.count);
    }
    return text;
}

// The result of fwrite is not looked at here; Reporter::line checks the stream after flushing.
void put(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
}

} // namespace

namespace {

struct NamedControl {
    unsigned char byte;
    const char* shown;
};

constexpr NamedControl namedControls[] = {
    {'\n', "\\n"},
    {'\t', "\\t"},
    {'\r', "\\r"},
    {0x1B, "\\033"},
};

void appendHex(std::string& text, unsigned char byte) {
    static constexpr char digits[] = "0123456789abcdef";
    text += "\\x";
    text += digits[byte >> 4];
    text += digits[byte & 0xF];
}

// The length of the well-formed UTF-8 sequence of a printable character
// starting at from, or 0 when the bytes there are not one.
std::size_t printableSequence(const std::string& text, std::size_t from) {
    // Reading past the end gives 0, which is no continuation byte, so a sequence cut off by the
    // end of the name is refused.
    const auto byte = [&](std::size_t i) {
        return i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
    };
    const unsigned char lead = byte(from);
    if (lead >= 0x20 && lead < 0x7F) {
        return 1;
    }
    std::size_t length = 0;
    std::uint32_t low = 0; // the smallest code point that length may hold
    std::uint32_t point = 0;
    // Lead bytes C0 and C1 are left out because they could only encode points below 0x80, which
    // must take one byte.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, low = 0x80, point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, low = 0x800, point = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, low = 0x10000, point = lead & 0x07;
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(from + i);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        // Each continuation byte adds six bits: C3 A9 starts with 3, then (3 << 6) | 0x29 gives
        // 0xE9.
        point = (point << 6) | (next & 0x3F);
    }
    const bool surrogate = point >= 0xD800 && point <= 0xDFFF;
    const bool c1Control = point >= 0x80 && point <= 0x9F;
    // The low limit refuses overlong forms: E0 80 80 decodes to 0, below 0x800.
    if (point < low || point > 0x10FFFF || surrogate || c1Control) {
        return 0;
    }
    return length;
}

} // namespace

std::string safeName(const std::string& name) {
    std::string shown;
    shown.reserve(name.size());
    for (std::size_t at = 0; at < name.size();) {
        // The escape character itself is escaped, so that no two names show
        // alike: a backslash and an n show as \\n, a line feed as \n.
        if (name[at] == '\\') {
            shown += "\\\\";
            ++at;
            continue;
        }
        if (const std::size_t length = printableSequence(name, at)) {
            shown.append(name, at, length);
            at += length;
            continue;
        }
        // Only one byte is consumed, so after a bad lead byte the scan resumes at the very next
        // one and valid characters there still show.
        const auto byte = static_cast<unsigned char>(name[at++]);
        const char* named = nullptr;
        for (const auto& entry : namedControls) {
            named = entry.byte == byte ? entry.shown : named;
        }
        if (named != nullptr) {
            shown += named;
        } else {
            appendHex(shown, byte);
        }
    }
    return shown;
}

std::string shownInputName(const std::string& name) {
    return name == "-" ? "standard input" : safeName(name);
}

std::string shownOutputName(const std::string& name) {
    return name == "-" ? "standard output" : safeName(name);
}

std::string fileLine(const std::string& input, const std::string& output,
                     const plyswap::Report& report) {
    const std::string names =
        shownInputName(input) + (output.empty() ? "" : " -> " + shownOutputName(output));
    const std::string from(plyswap::formatName(report.inputFormat));
    if (!report.copiedUnchanged) {
        return names + ": " + from + " -> " +
               std::string(plyswap::formatName(report.outputFormat)) + ", " +
               countsText(report.elements);
    }
    // A binary file reads "already binary_big_endian", an ASCII one just "ascii".
    const std::string why = report.inputFormat == plyswap::Format::ascii ? from : "already " + from;
    return names + (output.empty() ? ": left unchanged (" : ": copied unchanged (") + why + ")";
}

void Reporter::line(const std::string& text) {
    if (quiet_) {
        return;
    }
    if (linesToStandardError_) {
        put(stderr, text + "\n");
        return;
    }
    if (outputGone_) {
        return;
    }
    put(stdout, text + "\n");
    // Each line as soon as its file is done, for whoever reads along.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        // Later lines are dropped once a write fails. A closed pipe leaves outputError_ at 0, so
        // runBatch does not count it as a failure.
        outputGone_ = true;
        if (errno != EPIPE) {
            outputError_ = errno;
        }
    }
}

void Reporter::error(const std::string& name, const std::string& message) {
    // The name is printed as handed in, so callers pass it through shownInputName or
    // shownOutputName first. Quiet mode does not apply here.
    put(stderr, "plyswap-batch: " + name + ": " + message + "\n");
}

void Reporter::note(const std::string& message) {
    put(stderr, "plyswap-batch: " + message + "\n");
}

void KeptWords::tell(Reporter& reporter) const {
    // Nothing is removed, so a second call would say everything again.
    for (const Words& words : kept_) {
        switch (words.kind) {
        case Kind::line:
            reporter.line(words.text);
            break;
        case Kind::error:
            reporter.error(words.name, words.text);
            break;
        case Kind::note:
            reporter.note(words.text);
            break;
        }
    }
}
