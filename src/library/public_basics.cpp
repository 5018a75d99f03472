// The version, the names and sizes of the format's words, and FileError.

#include <plyswap/plyswap.h>

#include "version/plyswap_version.h"

#include <array>

namespace plyswap {

std::string_view version() noexcept {
    return plyswapVersion;
}

std::string_view formatName(Format format) noexcept {
    switch (format) {
    case Format::ascii:
        return "ascii";
    case Format::binaryLittleEndian:
        return "binary_little_endian";
    case Format::binaryBigEndian:
        return "binary_big_endian";
    }
    return "";
}

namespace {

struct TypeFacts {
    std::string_view name;
    int size;
};

// In the order of Type.
constexpr std::array<TypeFacts, 8> typeTable{{{"int8", 1},
                                              {"uint8", 1},
                                              {"int16", 2},
                                              {"uint16", 2},
                                              {"int32", 4},
                                              {"uint32", 4},
                                              {"float32", 4},
                                              {"float64", 8}}};

} // namespace

std::string_view typeName(Type type) noexcept {
    const auto index = static_cast<std::size_t>(type);
    return index < typeTable.size() ? typeTable[index].name : "";
}

int typeSize(Type type) noexcept {
    const auto index = static_cast<std::size_t>(type);
    return index < typeTable.size() ? typeTable[index].size : 0;
}

FileError::FileError(int errorNumber, Side side, std::filesystem::path file,
                     const std::string& what)
    : std::system_error(errorNumber, std::generic_category(), what), side_(side),
      file_(std::move(file)) {}

} // namespace plyswap
