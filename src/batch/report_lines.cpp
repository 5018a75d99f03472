// Formatting and printing the lines of plyswap-batch.

#include "batch/report_lines.h"

#include <cerrno>
#include <cstdio>

namespace {

// Words the result of one conversion and prints it. fileLine combines the shown names, the format
// names and, for a converted file, the element counts into one line, which Reporter::line sends to
// the chosen stream. Reporter remembers a failed standard output, so later lines are skipped;
// errors and notes ignore both that state and quiet mode.
struct FormatName {
    PlyFormat format;
    const char* name;
};

constexpr FormatName formatNames[] = {
    {PlyFormat::ascii, "ascii"},
    {PlyFormat::binaryBigEndian, "binary_big_endian"},
    {PlyFormat::binaryLittleEndian, "binary_little_endian"},
};

std::string countsText(const PlyLayout& layout) {
    if (layout.elements.empty()) {
        return "no elements";
    }
    std::string text;
    for (const auto& element : layout.elements) {
        // Yields text such as "vertex 8, face 12"; the comma depends on text being empty only
        // before the first element.
        text += (text.empty() ? "" : ", ") + element.name + " " + std::to_string(element.count);
    }
    return text;
}

void put(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
}

} // namespace

const char* formatName(PlyFormat format) {
    for (const auto& entry : formatNames) {
        if (entry.format == format) {
            return entry.name;
        }
    }
    // Reached only by a value that has no row in formatNames.
    return "unknown format";
}

std::string shownInputName(const std::string& name) {
    return name == "-" ? "standard input" : name;
}

std::string shownOutputName(const std::string& name) {
    return name == "-" ? "standard output" : name;
}

std::string fileLine(const std::string& input, const std::string& output,
                     const ConversionReport& report) {
    // An empty output means conversion in place, so the arrow and second name are left out.
    const std::string names =
        shownInputName(input) + (output.empty() ? "" : " -> " + shownOutputName(output));
    // Every outcome other than converted gets the unchanged wording.
    if (report.outcome == ConversionReport::Outcome::converted) {
        return names + ": " + formatName(report.inputFormat) + " -> " +
               formatName(report.outputFormat) + ", " + countsText(report.layout);
    }
    const std::string why = report.inputFormat == PlyFormat::ascii
                                ? "ascii"
                                : std::string("already ") + formatName(report.inputFormat);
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
        outputGone_ = true;
        // EPIPE means the reader has gone: printing stops, but outputError_ keeps its value.
        if (errno != EPIPE) {
            outputError_ = errno;
        }
    }
}

void Reporter::error(const std::string& name, const std::string& message) {
    put(stderr, "plyswap-batch: " + name + ": " + message + "\n");
}

void Reporter::note(const std::string& message) {
    put(stderr, "plyswap-batch: " + message + "\n");
}
