// Times plyswap's conversions against cp of the same files and against the
// floor of this machine (floor_copy: a plain read, word swap and write on
// two threads, no plyswap code), all three in one run, alternating, so that
// the ratios mean something on a noisy host.
//
// Big files (about 1 GB each): meshes of float positions, with and without
// a colour, in both byte orders, converted by the window's engine run
// without a window (headless_convert, the names typed into the key queue as
// the keyboard would); a point cloud of doubles, which only the command line
// converts, and the float mesh again, by plyswap-batch; the float mesh by
// the library (plyswap::convertFile, in library_convert); the float mesh
// converted in place by the window's engine (the same name typed twice); a
// file copied unchanged (plyswap-batch --to the order it already has); the
// float mesh again by the window's engine, plyswap-batch and the library
// with every program pinned to one core, against the floor's one-thread
// run (a second thread on one core only takes turns); and the
// little-endian mesh with colours to ASCII (plyswap-batch --to ascii), then
// that ASCII file, kept from the row before, back to binary (--to binary),
// each also in MB of ASCII written or read a second: its coordinates are
// short decimals. The same for a scan-like mesh whose floats use every
// digit of their shortest text (normally distributed positions, normals,
// a colour; about 1 GB of ASCII), and both ASCII pairs again with every
// program pinned to one core. Many files:
// 1,000 of about 50 KB and 1,000 of about 2 MB, each set in one
// plyswap-batch -q -o DIR call against one cp of the same files into a
// folder, the 2 MB set again pinned to one core. Before each timed run the
// old outputs are removed and written out (sync) and the inputs read
// through, and the medians are compared.
//
// Every result is checked twice: the output must be exactly the same shape
// generated in the other byte order (or the input itself, for a copy), and
// converting it back with the same front end must give the input byte for
// byte. ASCII written must have the shape's layout, one record a line, and
// give the binary input back byte for byte; binary read from ASCII must be
// that input, and give the same ASCII text back. The peak memory of each
// child comes from the system's accounting; a conversion must stay under
// 32 MiB whatever the size of the file.
//
// Usage: conversion_bench [DATA_FOLDER] [RUNS]. The inputs are generated
// once into DATA_FOLDER and reused while their size is right; the outputs
// are removed. PLYSWAP_BENCH_SMALL=1 makes the big files a hundred times
// smaller and the sets of files ten times fewer, to try the benchmark
// itself quickly. PLYSWAP_BENCH_ROWS=TEXT measures (and generates the
// inputs of) only the rows whose name contains TEXT: "ascii" gives the
// ASCII rows alone.
#include "bench_ply.h"
#include "child_run.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr double peakLimitMiB = 32;

enum class FrontEnd { window, batch, library };

const char* label(FrontEnd frontEnd) {
    switch (frontEnd) {
    case FrontEnd::window:
        return "headless_convert";
    case FrontEnd::library:
        return "library";
    default:
        return "plyswap-batch";
    }
}

// How a row's conversion is run.
enum class Mode {
    convert,   // into a new file
    inPlace,   // the input's copy replaced by its conversion (one name given twice)
    unchanged, // plyswap-batch --to the order the input has: a copy
    toAscii,   // plyswap-batch --to ascii; the ASCII file is kept for the next row
    fromAscii, // that ASCII file back to the input's byte order, then removed
};

// Every program of a pinned row runs on the first processor alone.
std::vector<std::string> onCore(bool pinned, std::vector<std::string> command) {
    if (pinned) {
        command.insert(command.begin(), {"taskset", "-c", "0"});
    }
    return command;
}

std::vector<std::string> convertCommand(FrontEnd frontEnd, const std::string& input,
                                        const std::string& output) {
    if (frontEnd == FrontEnd::window) {
        return {PLYSWAP_HEADLESS_CONVERT, "--quick-polls", input, output};
    }
    if (frontEnd == FrontEnd::library) {
        return {PLYSWAP_LIBRARY_CONVERT, input, output};
    }
    return {PLYSWAP_BATCH, "-q", input, output};
}

// One big input and how it is converted.
struct BigRow {
    const PlyShape* shape;
    ByteOrder order;
    FrontEnd frontEnd;
    Mode mode = Mode::convert;
    bool pinned = false;
};

// Counts for about 1 GB: a float vertex is 12 bytes, one with a colour 15,
// a double one 24; a triangle is 13. Meshes have about two triangles a
// vertex, as a closed surface does.
constexpr std::int64_t meshVertices = 28'000'000;
constexpr std::int64_t meshFaces = 51'000'000;
constexpr std::int64_t colourVertices = 25'000'000;
constexpr std::int64_t colourFaces = 48'000'000;
constexpr std::int64_t cloudVertices = 41'600'000;
// A scan vertex is 27 bytes (about 80 of ASCII), a triangle about 29 of
// ASCII: about 1.1 GB of text.
constexpr std::int64_t scanVertices = 8'000'000;
constexpr std::int64_t scanFaces = 16'000'000;

// A set of many files, cycling through every layout and both byte orders:
// each is a big shape divided by scale.
struct FileSet {
    const char* folder;
    std::int64_t scale;
    int files;
    bool pinned = false;
    std::vector<PlyShape> shapes;
    // Every output put on the disk before the next (--sync), which is what
    // --in-place always does; cp beside it still leaves that to the system.
    bool sync = false;
};

constexpr int setFileCount = 1000;

struct Workload {
    std::vector<PlyShape> bigShapes;
    std::vector<BigRow> rows;
    std::vector<FileSet> sets;
};

Workload workload(bool shrunk) {
    const std::int64_t divide = shrunk ? 100 : 1;
    Workload load;
    const std::array full{
        PlyShape{"mesh-3f", floatPositions, meshVertices, meshFaces},
        PlyShape{"mesh-3f-rgb", floatPositionsWithColour, colourVertices, colourFaces},
        PlyShape{"cloud-3d", doublePositions, cloudVertices, 0},
        PlyShape{"scan-3f-n-rgb", scanPositionsNormalsColour, scanVertices, scanFaces},
    };
    for (const PlyShape& shape : full) {
        load.bigShapes.push_back(
            {shape.name, shape.vertexProperties, shape.vertices / divide, shape.faces / divide});
    }
    const PlyShape* mesh = &load.bigShapes[0];
    const PlyShape* colour = &load.bigShapes[1];
    const PlyShape* cloud = &load.bigShapes[2];
    const PlyShape* scan = &load.bigShapes[3];
    load.rows = {
        {mesh, ByteOrder::big, FrontEnd::window},
        {mesh, ByteOrder::little, FrontEnd::window},
        {colour, ByteOrder::big, FrontEnd::window},
        {colour, ByteOrder::little, FrontEnd::window},
        {cloud, ByteOrder::big, FrontEnd::batch},
        {mesh, ByteOrder::big, FrontEnd::batch},
        {mesh, ByteOrder::big, FrontEnd::library},
        {mesh, ByteOrder::big, FrontEnd::window, Mode::inPlace},
        {mesh, ByteOrder::little, FrontEnd::batch, Mode::unchanged},
        {mesh, ByteOrder::big, FrontEnd::window, Mode::convert, true},
        {mesh, ByteOrder::big, FrontEnd::batch, Mode::convert, true},
        {mesh, ByteOrder::big, FrontEnd::library, Mode::convert, true},
        // In this order: the second converts what the first wrote.
        {colour, ByteOrder::little, FrontEnd::batch, Mode::toAscii},
        {colour, ByteOrder::little, FrontEnd::batch, Mode::fromAscii},
        {colour, ByteOrder::little, FrontEnd::batch, Mode::toAscii, true},
        {colour, ByteOrder::little, FrontEnd::batch, Mode::fromAscii, true},
        {scan, ByteOrder::little, FrontEnd::batch, Mode::toAscii},
        {scan, ByteOrder::little, FrontEnd::batch, Mode::fromAscii},
        {scan, ByteOrder::little, FrontEnd::batch, Mode::toAscii, true},
        {scan, ByteOrder::little, FrontEnd::batch, Mode::fromAscii, true},
    };
    // About 50 KB and about 2 MB a file.
    const int files = shrunk ? setFileCount / 10 : setFileCount;
    load.sets = {{"small", 20'000, files, false, {}},
                 {"small", 20'000, files, false, {}, true},
                 {"mid", 500, files, false, {}},
                 {"mid", 500, files, true, {}}};
    for (FileSet& set : load.sets) {
        for (const PlyShape& shape : std::span(full).first(3)) {
            set.shapes.push_back({shape.name, shape.vertexProperties, shape.vertices / set.scale,
                                  shape.faces / set.scale});
        }
    }
    return load;
}

std::string bigName(const PlyShape& shape, ByteOrder order) {
    return std::string(shape.name) + "-" + std::string(orderSuffix(order));
}

std::string asciiName(const PlyShape& shape) {
    return std::string(shape.name) + "-ascii";
}

// The ASCII file an ASCII row writes or reads, among the outputs.
std::string asciiPath(const PlyShape& shape, const std::string& folder) {
    return folder + "/out/" + asciiName(shape) + ".ply";
}

// A value as text, with the space or line end after it, takes at most 4
// times its binary size (a float at most 15 bytes and 1, against 4; a uchar
// 3 and 1, against 1), and so does the ASCII of a whole file.
constexpr std::int64_t asciiGrowth = 4;

// File i of a set: its shape and byte order, and its name.
struct SetFile {
    const PlyShape* shape;
    ByteOrder order;
    std::string name;
};

std::vector<SetFile> setFiles(const FileSet& set) {
    std::vector<SetFile> files;
    const int shapes = static_cast<int>(set.shapes.size());
    for (int i = 0; i < set.files; ++i) {
        const PlyShape& shape = set.shapes[static_cast<std::size_t>(i % shapes)];
        const ByteOrder order = (i / shapes) % 2 == 0 ? ByteOrder::big : ByteOrder::little;
        char number[16];
        std::snprintf(number, sizeof number, "%04d-", i);
        files.push_back({&shape, order, number + bigName(shape, order) + ".ply"});
    }
    return files;
}

bool present(const PlyShape& shape, ByteOrder order, const std::string& path) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    return !error && static_cast<std::int64_t>(size) == plySize(shape, order);
}

double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string rowName(const BigRow& row);
std::string setName(const FileSet& set);
bool chosen(const std::string& name, const std::string& frontEnd);

bool rowChosen(const BigRow& row) {
    return chosen(rowName(row), label(row.frontEnd));
}

bool setChosen(const FileSet& set) {
    return chosen(setName(set), "plyswap-batch");
}

// Generates what the rows chosen need and is missing; false when a file
// could not be written.
bool generateInputs(const Workload& load, const std::string& folder) {
    for (const PlyShape& shape : load.bigShapes) {
        for (const ByteOrder order : {ByteOrder::big, ByteOrder::little}) {
            const bool used = std::any_of(load.rows.begin(), load.rows.end(), [&](const BigRow& r) {
                return r.shape == &shape && r.order == order && rowChosen(r);
            });
            const std::string path = folder + "/" + bigName(shape, order) + ".ply";
            if (!used || present(shape, order, path)) {
                continue;
            }
            std::fprintf(stderr, "generating %s (%.1f MB) ...", path.c_str(),
                         static_cast<double>(plySize(shape, order)) / 1e6);
            const auto start = std::chrono::steady_clock::now();
            if (!writePly(shape, order, path)) {
                std::fprintf(stderr, " cannot write it\n");
                return false;
            }
            std::fprintf(stderr, " %.1f s\n", since(start));
        }
    }
    for (const FileSet& set : load.sets) {
        if (!setChosen(set)) {
            continue;
        }
        const std::string setFolder = folder + "/" + set.folder;
        fs::create_directories(setFolder);
        const auto start = std::chrono::steady_clock::now();
        int made = 0;
        for (const SetFile& file : setFiles(set)) {
            const std::string path = setFolder + "/" + file.name;
            if (!present(*file.shape, file.order, path)) {
                if (!writePly(*file.shape, file.order, path)) {
                    std::fprintf(stderr, "cannot write %s\n", path.c_str());
                    return false;
                }
                ++made;
            }
        }
        if (made > 0) {
            std::fprintf(stderr, "generated %d files in %s in %.1f s\n", made, set.folder,
                         since(start));
        }
    }
    return true;
}

// Bytes the inputs still to be generated need, plus room for the outputs
// that exist at once.
std::int64_t diskNeeded(const Workload& load, const std::string& folder) {
    std::int64_t needed = 0;
    std::int64_t biggest = 0;
    std::int64_t asciiRoom = 0;
    for (const BigRow& row : load.rows) {
        if (!rowChosen(row)) {
            continue;
        }
        const std::int64_t size = plySize(*row.shape, row.order);
        biggest = std::max(biggest, size);
        if (row.mode == Mode::fromAscii) {
            // At most the ASCII input, the binary output and the ASCII
            // converted back from that.
            asciiRoom = std::max(asciiRoom, (2 * asciiGrowth + 1) * size);
        }
        const std::string path = folder + "/" + bigName(*row.shape, row.order) + ".ply";
        if (!present(*row.shape, row.order, path)) {
            needed += size;
        }
    }
    std::int64_t biggestSet = 0;
    for (const FileSet& set : load.sets) {
        if (!setChosen(set)) {
            continue;
        }
        std::int64_t bytes = 0;
        for (const SetFile& file : setFiles(set)) {
            bytes += plySize(*file.shape, file.order);
            if (!present(*file.shape, file.order, folder + "/" + set.folder + "/" + file.name)) {
                needed += plySize(*file.shape, file.order);
            }
        }
        biggestSet = std::max(biggestSet, bytes);
    }
    return needed + std::max({3 * biggest, 3 * biggestSet, asciiRoom}) + (256 << 20);
}

bool sameFiles(const std::string& a, const std::string& b) {
    std::ifstream left(a, std::ios::binary);
    std::ifstream right(b, std::ios::binary);
    if (!left || !right) {
        return false;
    }
    std::vector<char> x(1 << 20);
    std::vector<char> y(1 << 20);
    while (left && right) {
        left.read(x.data(), static_cast<std::streamsize>(x.size()));
        right.read(y.data(), static_cast<std::streamsize>(y.size()));
        if (left.gcount() != right.gcount() ||
            std::memcmp(x.data(), y.data(), static_cast<std::size_t>(left.gcount())) != 0) {
            return false;
        }
    }
    return left.eof() && right.eof();
}

double median(std::vector<double> values) {
    if (values.empty()) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Writes out what earlier runs left dirty, so that no run pays for the
// previous one's output.
void syncDisks() {
    runChild({"sync"});
}

// Before each timed run: what earlier runs left dirty is written out, and
// the inputs are read through once. A system may page out file data that
// has not been touched for a while (some virtual machines do so within a
// minute), and a run that reads its input back from the disk measures the
// disk, whichever program it is.
void prepareRun(const std::vector<std::string>& inputs) {
    syncDisks();
    std::vector<char> block(1 << 20);
    for (const std::string& input : inputs) {
        std::ifstream file(input, std::ios::binary);
        while (file.read(block.data(), static_cast<std::streamsize>(block.size()))) {
        }
    }
}

// The timings of one row: cp, the floor and the conversion, alternating.
struct Measured {
    std::vector<double> copySeconds;
    std::vector<double> floorSeconds;
    std::vector<double> convertSeconds;
    double copyPeakMiB = 0;
    double convertPeakMiB = 0;
    std::string failure;

    void fail(const std::string& why) {
        if (failure.empty()) {
            failure = why;
        }
    }
    void copied(const ChildRun& run) {
        copySeconds.push_back(run.seconds);
        copyPeakMiB = std::max(copyPeakMiB, run.peakMiB);
        if (run.status != 0) {
            fail("cp exit status " + std::to_string(run.status));
        }
    }
    void floored(const ChildRun& run) {
        floorSeconds.push_back(run.seconds);
        if (run.status != 0) {
            fail("floor_copy exit status " + std::to_string(run.status));
        }
    }
    // Every conversion counts for the peak and the status, the timed ones
    // and the conversions back alike.
    void converted(const ChildRun& run, bool timed) {
        if (timed) {
            convertSeconds.push_back(run.seconds);
        }
        convertPeakMiB = std::max(convertPeakMiB, run.peakMiB);
        if (run.status != 0) {
            fail("exit status " + std::to_string(run.status));
        }
    }
    bool passed() const { return failure.empty() && convertPeakMiB < peakLimitMiB; }
    std::string check() const {
        if (!failure.empty()) {
            return "FAILED: " + failure;
        }
        if (convertPeakMiB >= peakLimitMiB) {
            return "FAILED: peak memory over 32 MiB";
        }
        return "exact";
    }
    double copy() const { return median(copySeconds); }
    double floor() const { return median(floorSeconds); }
    double convert() const { return median(convertSeconds); }
};

void printHeading() {
    std::printf("%-31s %-16s %7s %7s %7s %9s %6s %7s %8s %8s  %s\n", "input", "front end", "MB",
                "cp s", "floor s", "convert s", "x cp", "x floor", "floor/cp", "peak MiB", "check");
}

void printRow(const std::string& input, const std::string& frontEnd, double megabytes,
              const Measured& measured) {
    std::printf("%-31s %-16s %7.1f %7.3f %7.3f %9.3f %6.2f %7.2f %8.2f %8.1f  %s\n", input.c_str(),
                frontEnd.c_str(), megabytes, measured.copy(), measured.floor(), measured.convert(),
                measured.convert() / measured.copy(), measured.convert() / measured.floor(),
                measured.floor() / measured.copy(), measured.convertPeakMiB,
                measured.check().c_str());
    std::fflush(stdout);
}

// One run of each of the three, in an order that turns with the run, so
// that none always goes first after the sync.
template <typename Copy, typename Floor, typename Convert>
void alternate(int run, Copy copy, Floor floorRun, Convert convert) {
    for (int turn = 0; turn < 3; ++turn) {
        switch ((run + turn) % 3) {
        case 0:
            copy();
            break;
        case 1:
            floorRun();
            break;
        default:
            convert();
            break;
        }
    }
}

// The size of a file, or -1 when it is missing (the input of an ASCII row
// that the row before did not leave).
std::int64_t sizeOf(const std::string& path) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    return error ? -1 : static_cast<std::int64_t>(size);
}

// The name a row is shown by, beside its front end.
std::string rowName(const BigRow& row) {
    std::string what = bigName(*row.shape, row.order);
    switch (row.mode) {
    case Mode::inPlace:
        what += " in place";
        break;
    case Mode::unchanged:
        what += " unchanged";
        break;
    case Mode::toAscii:
        what += " > ascii";
        break;
    case Mode::fromAscii:
        what = asciiName(*row.shape) + " > " + std::string(orderSuffix(row.order));
        break;
    default:
        break;
    }
    return what + (row.pinned ? " 1 core" : "");
}

// PLYSWAP_BENCH_ROWS=TEXT measures only the rows whose name and front end
// contain TEXT (a row that reads another's output needs that row too).
bool chosen(const std::string& name, const std::string& frontEnd) {
    const char* only = std::getenv("PLYSWAP_BENCH_ROWS");
    return only == nullptr || (name + " " + frontEnd).find(only) != std::string::npos;
}

// `notes` receives, for an ASCII row, its MB of ASCII written or read a
// second, printed under the table.
Measured measureBig(const BigRow& row, const std::string& folder, int runs,
                    std::vector<std::string>& notes) {
    const std::string binaryInput = folder + "/" + bigName(*row.shape, row.order) + ".ply";
    const std::string ascii = asciiPath(*row.shape, folder);
    const std::string input = row.mode == Mode::fromAscii ? ascii : binaryInput;
    const std::string copy = folder + "/out/copy.ply";
    const std::string floorOut = folder + "/out/floor.ply";
    const std::string output = row.mode == Mode::toAscii ? ascii : folder + "/out/converted.ply";
    const std::string back = folder + "/out/back.ply";
    const std::string to = row.order == ByteOrder::big ? "big" : "little";
    // What the ASCII rows convert back to: binary is little-endian.
    const std::string binary = row.order == ByteOrder::big ? "big" : "binary";
    const auto batchTo = [](const std::string& target, const std::string& from,
                            const std::string& into) {
        return std::vector<std::string>{PLYSWAP_BATCH, "-q", "--to", target, from, into};
    };
    const auto command = [&]() {
        switch (row.mode) {
        case Mode::inPlace:
            return convertCommand(row.frontEnd, output, output);
        case Mode::unchanged:
            return batchTo(to, input, output);
        case Mode::toAscii:
            return batchTo("ascii", input, output);
        case Mode::fromAscii:
            return batchTo(binary, input, output);
        default:
            return convertCommand(row.frontEnd, input, output);
        }
    }();
    Measured measured;
    const std::int64_t inputBytes = sizeOf(input);
    if (inputBytes < 0) {
        measured.fail("no input: the row before did not write it");
        runs = 0;
    }
    for (int run = 0; run < runs; ++run) {
        alternate(
            run,
            [&] {
                prepareRun({input});
                measured.copied(runChild(onCore(row.pinned, {"cp", input, copy})));
                fs::remove(copy);
            },
            [&] {
                prepareRun({input});
                // On one core a second thread only takes turns with the
                // first: the floor there is the one-thread program.
                measured.floored(runChild(onCore(
                    row.pinned,
                    row.pinned ? std::vector<std::string>{PLYSWAP_FLOOR_COPY, "--one-thread", input,
                                                          floorOut}
                               : std::vector<std::string>{PLYSWAP_FLOOR_COPY, input, floorOut})));
                fs::remove(floorOut);
            },
            [&] {
                fs::remove(output);
                if (row.mode == Mode::inPlace) {
                    fs::copy_file(input, output);
                }
                prepareRun({row.mode == Mode::inPlace ? output : input});
                measured.converted(runChild(onCore(row.pinned, command)), true);
                // Only the last output is checked. One left behind would
                // slow whatever writes next: on a virtual disk a new file
                // then goes to blocks the host has not yet backed, where
                // the copy's and the floor's outputs, removed at once,
                // leave theirs to the next writer (a floor run after a kept
                // output took up to five times as long).
                if (run + 1 < runs) {
                    fs::remove(output);
                }
            });
    }
    const auto convertBack = [&](const std::vector<std::string>& backCommand,
                                 const std::string& expected) {
        if (measured.failure.empty()) {
            measured.converted(runChild(backCommand), false);
            if (measured.failure.empty() && !sameFiles(expected, back)) {
                measured.fail("converted back, it differs from the input");
            }
        }
    };
    switch (row.mode) {
    case Mode::unchanged:
        if (measured.failure.empty() && !sameFiles(input, output)) {
            measured.fail("the copy differs from the input");
        }
        break;
    case Mode::toAscii:
        if (measured.failure.empty() && !matchesAsciiLayout(*row.shape, output)) {
            measured.fail("output is not the input's layout in ASCII");
        }
        convertBack(batchTo(binary, output, back), input);
        break;
    case Mode::fromAscii:
        if (measured.failure.empty() && !sameFiles(binaryInput, output)) {
            measured.fail("output is not the binary the ASCII was written from");
        }
        convertBack(batchTo("ascii", output, back), input);
        break;
    default:
        if (measured.failure.empty() && !matchesPly(*row.shape, otherOrder(row.order), output)) {
            measured.fail("output is not the input in the other byte order");
        }
        convertBack(convertCommand(row.frontEnd, output, back), input);
        break;
    }
    // The ASCII file stays for the row after, which removes it.
    if (row.mode != Mode::toAscii) {
        fs::remove(output);
    }
    if (row.mode == Mode::fromAscii) {
        fs::remove(input);
    }
    fs::remove(back);

    const std::string what = rowName(row);
    printRow(what, label(row.frontEnd), static_cast<double>(inputBytes) / 1e6, measured);

    if (row.mode == Mode::toAscii || row.mode == Mode::fromAscii) {
        const std::int64_t asciiBytes = row.mode == Mode::toAscii ? sizeOf(output) : inputBytes;
        char note[160];
        std::snprintf(note, sizeof note, "%-31s %.1f MB of ASCII %s, %.1f MB/s", what.c_str(),
                      static_cast<double>(asciiBytes) / 1e6,
                      row.mode == Mode::toAscii ? "written" : "read",
                      static_cast<double>(asciiBytes) / 1e6 / measured.convert());
        notes.emplace_back(note);
    }
    return measured;
}

// A fresh, empty folder.
void emptyFolder(const std::string& path) {
    fs::remove_all(path);
    fs::create_directories(path);
}

// The name a set's row is shown by: its count and average size.
std::string setName(const FileSet& set) {
    std::int64_t bytes = 0;
    for (const SetFile& file : setFiles(set)) {
        bytes += plySize(*file.shape, file.order);
    }
    const double average = static_cast<double>(bytes) / static_cast<double>(set.files);
    char what[64];
    std::snprintf(what, sizeof what, "%d x %.0f KB%s%s", set.files, average / 1e3,
                  set.pinned ? " 1 core" : "", set.sync ? " sync" : "");
    return what;
}

Measured measureSet(const FileSet& set, const std::string& folder, int runs) {
    const std::vector<SetFile> files = setFiles(set);
    const std::string inputs = folder + "/" + set.folder;
    const std::string copies = folder + "/out/set-cp";
    const std::string floors = folder + "/out/set-floor";
    const std::string outputs = folder + "/out/set-converted";
    const std::string backs = folder + "/out/set-back";
    std::vector<std::string> copyCommand{"cp"};
    std::vector<std::string> floorCommand{PLYSWAP_FLOOR_COPY};
    std::vector<std::string> batchCommand{PLYSWAP_BATCH, "-q", "-o", outputs};
    if (set.sync) {
        batchCommand.insert(batchCommand.begin() + 1, "--sync");
    }
    std::vector<std::string> backCommand{PLYSWAP_BATCH, "-q", "-o", backs};
    std::int64_t bytes = 0;
    std::vector<std::string> inputNames;
    for (const SetFile& file : files) {
        inputNames.push_back(inputs + "/" + file.name);
        copyCommand.push_back(inputs + "/" + file.name);
        floorCommand.push_back(inputs + "/" + file.name);
        batchCommand.push_back(inputs + "/" + file.name);
        backCommand.push_back(outputs + "/" + file.name);
        bytes += static_cast<std::int64_t>(fs::file_size(inputs + "/" + file.name));
    }
    copyCommand.push_back(copies);
    floorCommand.push_back(floors);

    Measured measured;
    for (int run = 0; run < runs; ++run) {
        alternate(
            run,
            [&] {
                emptyFolder(copies);
                prepareRun(inputNames);
                measured.copied(runChild(onCore(set.pinned, copyCommand)));
                fs::remove_all(copies);
            },
            [&] {
                emptyFolder(floors);
                prepareRun(inputNames);
                measured.floored(runChild(onCore(set.pinned, floorCommand)));
                fs::remove_all(floors);
            },
            [&] {
                emptyFolder(outputs);
                prepareRun(inputNames);
                measured.converted(runChild(onCore(set.pinned, batchCommand)), true);
            });
    }
    for (const SetFile& file : files) {
        if (measured.failure.empty() &&
            !matchesPly(*file.shape, otherOrder(file.order), outputs + "/" + file.name)) {
            measured.fail(file.name + " is not its input in the other byte order");
        }
    }
    if (measured.failure.empty()) {
        emptyFolder(backs);
        measured.converted(runChild(backCommand), false);
        for (const SetFile& file : files) {
            if (measured.failure.empty() &&
                !sameFiles(inputs + "/" + file.name, backs + "/" + file.name)) {
                measured.fail(file.name + " converted back differs from its input");
            }
        }
    }
    fs::remove_all(outputs);
    fs::remove_all(backs);

    printRow(setName(set), "plyswap-batch", static_cast<double>(bytes) / 1e6, measured);
    return measured;
}

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one;
    std::string five;
    in >> one >> five;
    return one + " (1 min), " + five + " (5 min)";
}

} // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : "bench-data";
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    if (argc > 3 || runs < 1) {
        std::fprintf(stderr, "usage: conversion_bench [DATA_FOLDER] [RUNS]\n");
        return 2;
    }
    const Workload load = workload(std::getenv("PLYSWAP_BENCH_SMALL") != nullptr);
    fs::create_directories(folder + "/out");

    const std::int64_t needed = diskNeeded(load, folder);
    const auto available = static_cast<std::int64_t>(fs::space(folder).available);
    if (available < needed) {
        std::fprintf(stderr, "%s: %.1f GB free, the benchmark needs %.1f GB\n", folder.c_str(),
                     static_cast<double>(available) / 1e9, static_cast<double>(needed) / 1e9);
        return 2;
    }
    if (!generateInputs(load, folder)) {
        return 2;
    }

    const auto start = std::chrono::steady_clock::now();
    const std::string before = loadAverage();
    std::printf("Medians of %d runs; cp, the floor and the conversion alternate in each:\n\n",
                runs);
    printHeading();
    int failures = 0;
    std::vector<std::string> notes;
    for (const BigRow& row : load.rows) {
        if (!rowChosen(row)) {
            continue;
        }
        failures += measureBig(row, folder, runs, notes).passed() ? 0 : 1;
    }
    for (const FileSet& set : load.sets) {
        if (!setChosen(set)) {
            continue;
        }
        failures += measureSet(set, folder, runs).passed() ? 0 : 1;
    }
    fs::remove_all(folder + "/out");
    if (!notes.empty()) {
        std::printf("\n");
    }
    for (const std::string& note : notes) {
        std::printf("%s\n", note.c_str());
    }
    std::printf("\nload average before: %s; after: %s; measured in %.0f s\n", before.c_str(),
                loadAverage().c_str(), since(start));
    return failures == 0 ? 0 : 1;
}
