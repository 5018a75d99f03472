// Translations between the public API and the engine.

#include "library/engine_mapping.h"

#include "converter/stream/element_codec.h"
#include "files/pump/pump_fault.h"

namespace plyswap::detail {

// Both little and binary give little-endian output; a value that no case names is treated as flip.
StreamTarget streamTarget(Target target) {
    switch (target) {
    case Target::flip:
        return StreamTarget::flip;
    case Target::little:
    case Target::binary:
        return StreamTarget::little;
    case Target::big:
        return StreamTarget::big;
    case Target::ascii:
        return StreamTarget::ascii;
    }
    return StreamTarget::flip;
}

Format publicFormat(PlyFormat format) {
    switch (format) {
    case PlyFormat::ascii:
        return Format::ascii;
    case PlyFormat::binaryBigEndian:
        return Format::binaryBigEndian;
    case PlyFormat::binaryLittleEndian:
    // An unknown format leaves the switch too and is reported as little-endian, so callers never
    // see a separate value for it.
    case PlyFormat::unknown:
        break;
    }
    return Format::binaryLittleEndian;
}

namespace {

// The engine's types and the public ones are listed in the same order.
Type publicType(PlyType type) {
    // The number is carried over unchecked, so a type added or moved in one enumeration must be
    // added or moved at the same place in the other.
    return static_cast<Type>(static_cast<int>(type));
}

} // namespace

std::vector<Element> publicElements(const std::vector<PlyElement>& elements) {
    std::vector<Element> result;
    result.reserve(elements.size());
    for (const PlyElement& element : elements) {
        // The reference stays good while the properties are filled, because nothing is added to
        // result until the next element.
        Element& made = result.emplace_back();
        made.name = element.name;
        made.count = element.count;
        made.properties.reserve(element.properties.size());
        for (const PlyProperty& property : element.properties) {
            // The count type is translated for scalar properties as well; isList tells the two
            // kinds apart.
            made.properties.push_back({property.name, publicType(property.type), property.isList,
                                       publicType(property.countType)});
        }
    }
    return result;
}

Layout publicLayout(const PlyLayout& layout) {
    return {publicFormat(layout.format), publicElements(layout.elements)};
}

Progress publicProgress(const PumpFigures& figures) {
    return {figures.bytesRead, figures.bytesWritten, figures.totalBytes};
}

// The byte counts come from figures, everything else from pumped. The layout's own format is the
// input's, so the output's is taken separately.
Report publicReport(const PumpReport& pumped, const PumpFigures& figures) {
    Report report;
    report.inputFormat = publicFormat(pumped.layout.format);
    report.outputFormat = publicFormat(pumped.outputFormat);
    report.elements = publicElements(pumped.layout.elements);
    report.bytesRead = figures.bytesRead;
    report.bytesWritten = figures.bytesWritten;
    report.copiedUnchanged = pumped.copiedUnchanged;
    report.trailingBytesDropped = pumped.trailingBytesDropped;
    return report;
}

// Call this only from inside a catch handler, as withPublicErrors does: the bare throw raises the
// current exception again so that its type can pick a handler, and with none in flight it would
// end the program. A type not caught below leaves unchanged.
void rethrowPublic(const FileNames& names) {
    try {
        throw;
    } catch (const PlyContentError& error) {
        throw Error(error.what());
    } catch (const PumpFault& fault) {
        const bool input = fault.side() == PumpSide::input;
        const std::filesystem::path& file = input ? names.input : names.output;
        // With a fault text of "read" and the input a.ply this gives "cannot read 'a.ply'"; with
        // no name, as for a descriptor, "cannot read the input".
        std::string what = std::string("cannot ") + fault.what() + " ";
        what += file.empty() ? std::string(input ? "the input" : "the output")
                             : "'" + file.string() + "'";
        throw FileError(fault.error(), input ? FileError::Side::input : FileError::Side::output,
                        file, what);
    } catch (const PumpStopped&) {
        throw Stopped();
    }
}

} // namespace plyswap::detail
