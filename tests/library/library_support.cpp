/*
 * Makes the PLY inputs of the library's tests in memory and gets the expected outputs by running
 * the command line program on them. The generators use no randomness or clock, so equal arguments
 * give equal bytes and a test may build an input again instead of keeping it. batchOutput ties the
 * parts together: it writes the input to a scratch folder of its own, runs the program there and
 * reads the result back. Trouble with the setup is thrown as std::runtime_error, apart from the
 * errors under test.
 */
#include "library_support.h"

#include "support/ply_fixtures.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace library_test {

ScratchFolder::ScratchFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "plyswap-library-XXXXXX").string();
    // mkdtemp replaces the six X's in place and creates the folder, so it needs the string's own
    // writable buffer, and pattern holds the real name only after the call.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("no scratch folder");
    }
    path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
    // The overload with an error code does not throw for a file it cannot remove; an exception
    // leaving a destructor would end the test program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> ScratchFolder::names() const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
        found.push_back(entry.path().filename().string());
    }
    // A directory is listed in no fixed order. Sorting lets tests compare with a literal list or
    // an earlier call.
    std::sort(found.begin(), found.end());
    return found;
}

std::string readWhole(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + file.string());
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeWhole(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

// The span only points into text and copies nothing, so the string must live and stay unchanged as
// long as the span is used.
std::span<const std::uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string textOf(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

namespace {

// Writes the low size bytes of value. For 0x0102 with size 2, big shifts by 8 and then 0 and gives
// 01 02, little gives 02 01. size may be at most 8, since a shift of 64 or more is undefined.
std::string littleOrBig(std::uint64_t value, int size, bool big) {
    std::string bytes(static_cast<std::size_t>(size), '\0');
    for (int i = 0; i < size; ++i) {
        const int shift = 8 * (big ? size - 1 - i : i);
        bytes[static_cast<std::size_t>(i)] = static_cast<char>((value >> shift) & 0xFF);
    }
    return bytes;
}

// Every value type once, then lists with a ushort count of shorts and an
// int count of doubles: each value of a distinct byte pattern.
std::string everyType(bool big) {
    const char* format = big ? "format binary_big_endian 1.0" : "format binary_little_endian 1.0";
    std::string bytes = ply::header(
        {"ply", format, "comment every type", "element thing 3", "property char a",
         "property uchar b", "property short c", "property ushort d", "property int e",
         "property uint f", "property float g", "property double h", "element group 2",
         "property list ushort short items", "property list int double weights", "end_header"});
    // A fixed start, and big only changes how a value is written, so the two "every type" samples
    // hold the same values in opposite orders.
    std::uint64_t seed = 0x0102030405060708;
    auto next = [&](int size) {
        // Unsigned arithmetic wraps at 64 bits by definition, so the sequence is the same on every
        // platform.
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return littleOrBig(seed >> 3, size, big);
    };
    for (int record = 0; record < 3; ++record) {
        // The sizes follow the properties a to h of the header and must change with them. A record
        // is 26 bytes.
        for (int size : {1, 1, 2, 2, 4, 4, 4, 8}) {
            bytes += next(size);
        }
    }
    for (int record = 0; record < 2; ++record) {
        // Lists grow from record to record, so no fixed record size fits. Record 0 has 2 shorts
        // and 3 doubles, 2 + 4 + 4 + 24 = 34 bytes; record 1 has 3 and 4, 44 bytes.
        const int items = record + 2;
        bytes += littleOrBig(static_cast<std::uint64_t>(items), 2, big);
        for (int i = 0; i < items; ++i) {
            bytes += next(2);
        }
        bytes += littleOrBig(static_cast<std::uint64_t>(items + 1), 4, big);
        for (int i = 0; i < items + 1; ++i) {
            bytes += next(8);
        }
    }
    return bytes;
}

} // namespace

std::vector<Sample> smallSamples() {
    using ply::Order;
    std::vector<Sample> samples;
    samples.push_back({"big cube", ply::meshHeader("format binary_big_endian 1.0", 8, 12) +
                                       ply::cubeBody(Order::big)});
    samples.push_back({"little cube", ply::meshHeader("format binary_little_endian 1.0", 8, 12) +
                                          ply::cubeBody(Order::little)});
    samples.push_back(
        {"CR LF cube", ply::meshHeader("format binary_big_endian 1.0", 8, 12, "\r\n") +
                           ply::cubeBody(Order::big)});
    // Six more bytes follow the last element that the header counts.
    samples.push_back({"trailing bytes", ply::meshHeader("format binary_little_endian 1.0", 8, 12) +
                                             ply::cubeBody(Order::little) + "tail\x01\x02"});
    samples.push_back({"every type big", everyType(true)});
    samples.push_back({"every type little", everyType(false)});
    samples.push_back({"ascii", ply::header({"ply", "format ascii 1.0", "element vertex 2",
                                             "property float x", "end_header", "1.5", "-2"})});
    samples.push_back({"no elements", ply::header({"ply", "format binary_big_endian 1.0",
                                                   "comment nothing", "end_header"})});
    return samples;
}

std::string bigPointCloud(int vertices) {
    std::string bytes = ply::header({"ply", "format binary_big_endian 1.0",
                                     "element vertex " + std::to_string(vertices),
                                     "property float x", "property float y", "property float z",
                                     "property double w", "property uchar flags", "end_header"});
    // A vertex is three floats, a double and a uchar: 12 + 8 + 1 = 21 bytes.
    bytes.reserve(bytes.size() + static_cast<std::size_t>(vertices) * 21);
    for (int v = 0; v < vertices; ++v) {
        for (int axis = 0; axis < 3; ++axis) {
            bytes += ply::floatWord(static_cast<float>(v) * 0.5f + static_cast<float>(axis),
                                    ply::Order::big);
        }
        // The product wraps at 64 bits and fills the eight bytes with varied patterns, so swapped
        // or misplaced bytes show up in a comparison.
        bytes += littleOrBig(static_cast<std::uint64_t>(v) * 0x9E3779B97F4A7C15ULL, 8, true);
        bytes += static_cast<char>(v & 0xFF);
    }
    return bytes;
}

std::string bigMesh(int triangles) {
    // At least 3 even for no triangles, so the remainder below never divides by zero and a
    // triangle has three different corners. For 10 triangles there are 8 vertices, and triangle 7
    // gets 7, 0, 1.
    const int vertices = triangles / 2 + 3;
    std::string bytes = ply::meshHeader("format binary_big_endian 1.0", vertices, triangles);
    for (int v = 0; v < vertices; ++v) {
        for (int axis = 0; axis < 3; ++axis) {
            bytes += ply::floatWord(static_cast<float>(v + axis), ply::Order::big);
        }
    }
    for (int t = 0; t < triangles; ++t) {
        // The list count, one byte, ahead of the three corner indices.
        bytes += '\x03';
        for (int corner = 0; corner < 3; ++corner) {
            bytes +=
                ply::word(static_cast<std::uint32_t>((t + corner) % vertices), ply::Order::big);
        }
    }
    return bytes;
}

std::string batchOutput(const std::string& input, plyswap::Target target) {
    const ScratchFolder folder;
    writeWhole(folder / "in.ply", input);
    // No --to option is given for flip, so flip is what the program does by default. The quotes
    // keep a path with spaces in one piece for the shell.
    std::string command = std::string("'") + PLYSWAP_BATCH_PROGRAM + "' -q";
    if (target == plyswap::Target::little) {
        command += " --to little";
    } else if (target == plyswap::Target::big) {
        command += " --to big";
    }
    command += " '" + (folder / "in.ply").string() + "' '" + (folder / "out.ply").string() + "'";
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("plyswap-batch failed: " + command);
    }
    return readWhole(folder / "out.ply");
}

} // namespace library_test
