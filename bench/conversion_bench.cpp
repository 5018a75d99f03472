// Times plyswap's conversions against cp of the same files, in one run on
// one machine, so that the ratio means something on a noisy host.
//
// Big files (about 1 GB each): meshes of float positions, with and without
// a colour, in both byte orders, converted by the window's engine run
// without a window (headless_convert, the names typed into the key queue as
// the keyboard would); a point cloud of doubles, which only the command line
// converts, and the float mesh again, by plyswap-batch. Each conversion
// alternates with a cp of the same input into a new file, after the old
// outputs are removed and written out (sync), and the medians are compared.
// Many small files: one plyswap-batch call over a folder of small files of
// every layout and byte order, against one cp of the same files.
//
// Every result is checked twice: the output must be exactly the same shape
// generated in the other byte order, and converting it back with the same
// front end must give the input byte for byte. The peak memory of each
// child comes from the system's accounting; a conversion must stay under
// 32 MiB whatever the size of the file.
//
// Usage: conversion_bench [DATA_FOLDER] [RUNS]. The inputs are generated
// once into DATA_FOLDER and reused while their size is right; the outputs
// are removed. PLYSWAP_BENCH_SMALL=1 makes the big files a hundred times
// smaller and the small files ten times fewer, to try the benchmark itself
// quickly.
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
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr double peakLimitMiB = 32;

enum class FrontEnd { window, batch };

struct FrontEndFacts {
    FrontEnd frontEnd;
    const char* label;
};

constexpr std::array frontEnds{
    FrontEndFacts{FrontEnd::window, "headless_convert"},
    FrontEndFacts{FrontEnd::batch, "plyswap-batch"},
};

const char* label(FrontEnd frontEnd) {
    return std::find_if(frontEnds.begin(), frontEnds.end(),
                        [&](const FrontEndFacts& facts) { return facts.frontEnd == frontEnd; })
        ->label;
}

std::vector<std::string> convertCommand(FrontEnd frontEnd, const std::string& input,
                                        const std::string& output) {
    if (frontEnd == FrontEnd::window) {
        return {PLYSWAP_HEADLESS_CONVERT, "--quick-polls", input, output};
    }
    return {PLYSWAP_BATCH, "-q", input, output};
}

// One big input and the front end that converts it.
struct BigRow {
    const PlyShape* shape;
    ByteOrder order;
    FrontEnd frontEnd;
};

// Counts for about 1 GB: a float vertex is 12 bytes, one with a colour 15,
// a double one 24; a triangle is 13. Meshes have about two triangles a
// vertex, as a closed surface does.
constexpr std::int64_t meshVertices = 28'000'000;
constexpr std::int64_t meshFaces = 51'000'000;
constexpr std::int64_t colourVertices = 25'000'000;
constexpr std::int64_t colourFaces = 48'000'000;
constexpr std::int64_t cloudVertices = 41'600'000;

// The small files: about 50 KB each, cycling through every layout and both
// byte orders.
constexpr int smallFileCount = 1000;
constexpr std::int64_t smallScale = 20'000;

struct Workload {
    std::vector<PlyShape> bigShapes;
    std::vector<BigRow> rows;
    std::vector<PlyShape> smallShapes;
    int smallFiles;
};

Workload workload(bool shrunk) {
    const std::int64_t divide = shrunk ? 100 : 1;
    Workload load;
    const std::array full{
        PlyShape{"mesh-3f", floatPositions, meshVertices, meshFaces},
        PlyShape{"mesh-3f-rgb", floatPositionsWithColour, colourVertices, colourFaces},
        PlyShape{"cloud-3d", doublePositions, cloudVertices, 0},
    };
    for (const PlyShape& shape : full) {
        load.bigShapes.push_back(
            {shape.name, shape.vertexProperties, shape.vertices / divide, shape.faces / divide});
        load.smallShapes.push_back({shape.name, shape.vertexProperties, shape.vertices / smallScale,
                                    shape.faces / smallScale});
    }
    const PlyShape* mesh = &load.bigShapes[0];
    const PlyShape* colour = &load.bigShapes[1];
    const PlyShape* cloud = &load.bigShapes[2];
    load.rows = {
        {mesh, ByteOrder::big, FrontEnd::window},   {mesh, ByteOrder::little, FrontEnd::window},
        {colour, ByteOrder::big, FrontEnd::window}, {colour, ByteOrder::little, FrontEnd::window},
        {cloud, ByteOrder::big, FrontEnd::batch},   {mesh, ByteOrder::big, FrontEnd::batch},
    };
    load.smallFiles = shrunk ? smallFileCount / 10 : smallFileCount;
    return load;
}

std::string bigName(const PlyShape& shape, ByteOrder order) {
    return std::string(shape.name) + "-" + std::string(orderSuffix(order));
}

// Small file i: its shape and byte order, and its name.
struct SmallFile {
    const PlyShape* shape;
    ByteOrder order;
    std::string name;
};

std::vector<SmallFile> smallFiles(const Workload& load) {
    std::vector<SmallFile> files;
    const int shapes = static_cast<int>(load.smallShapes.size());
    for (int i = 0; i < load.smallFiles; ++i) {
        const PlyShape& shape = load.smallShapes[static_cast<std::size_t>(i % shapes)];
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

// Generates what is missing; false when a file could not be written.
bool generateInputs(const Workload& load, const std::string& folder) {
    for (const PlyShape& shape : load.bigShapes) {
        for (const ByteOrder order : {ByteOrder::big, ByteOrder::little}) {
            const bool used = std::any_of(load.rows.begin(), load.rows.end(), [&](const BigRow& r) {
                return r.shape == &shape && r.order == order;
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
    const std::string smallFolder = folder + "/small";
    fs::create_directories(smallFolder);
    const auto start = std::chrono::steady_clock::now();
    int made = 0;
    for (const SmallFile& file : smallFiles(load)) {
        const std::string path = smallFolder + "/" + file.name;
        if (!present(*file.shape, file.order, path)) {
            if (!writePly(*file.shape, file.order, path)) {
                std::fprintf(stderr, "cannot write %s\n", path.c_str());
                return false;
            }
            ++made;
        }
    }
    if (made > 0) {
        std::fprintf(stderr, "generated %d small files in %.1f s\n", made, since(start));
    }
    return true;
}

// Bytes the inputs still to be generated need, plus room for two outputs
// of the biggest input at once (a conversion and its conversion back).
std::int64_t diskNeeded(const Workload& load, const std::string& folder) {
    std::int64_t needed = 0;
    std::int64_t biggest = 0;
    for (const BigRow& row : load.rows) {
        const std::int64_t size = plySize(*row.shape, row.order);
        biggest = std::max(biggest, size);
        const std::string path = folder + "/" + bigName(*row.shape, row.order) + ".ply";
        if (!present(*row.shape, row.order, path)) {
            needed += size;
        }
    }
    for (const SmallFile& file : smallFiles(load)) {
        needed += 3 * plySize(*file.shape, file.order);
    }
    return needed + 2 * biggest + (256 << 20);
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
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Writes out what earlier runs left dirty, so that no run pays for the
// previous one's output.
void syncDisks() {
    runChild({"sync"});
}

// The timings of one row: cp and the conversion, alternating.
struct Measured {
    std::vector<double> copySeconds;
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
        return "round trip exact";
    }
    double ratio() const { return median(convertSeconds) / median(copySeconds); }
};

void printBigHeading() {
    std::printf("%-15s %-16s %7s %7s %9s %6s %11s %8s  %s\n", "input", "front end", "MB", "cp s",
                "convert s", "ratio", "cp peak MiB", "peak MiB", "check");
}

Measured measureBig(const BigRow& row, const std::string& folder, int runs) {
    const std::string input = folder + "/" + bigName(*row.shape, row.order) + ".ply";
    const std::string copy = folder + "/out/copy.ply";
    const std::string output = folder + "/out/converted.ply";
    const std::string back = folder + "/out/back.ply";
    Measured measured;
    for (int run = 0; run < runs; ++run) {
        fs::remove(output);
        syncDisks();
        measured.copied(runChild({"cp", input, copy}));
        fs::remove(copy);
        syncDisks();
        measured.converted(runChild(convertCommand(row.frontEnd, input, output)), true);
    }
    if (measured.failure.empty() && !matchesPly(*row.shape, otherOrder(row.order), output)) {
        measured.fail("output is not the input in the other byte order");
    }
    if (measured.failure.empty()) {
        measured.converted(runChild(convertCommand(row.frontEnd, output, back)), false);
        if (measured.failure.empty() && !sameFiles(input, back)) {
            measured.fail("converted back, it differs from the input");
        }
    }
    fs::remove(output);
    fs::remove(back);

    std::printf("%-15s %-16s %7.1f %7.3f %9.3f %6.2f %11.1f %8.1f  %s\n",
                bigName(*row.shape, row.order).c_str(), label(row.frontEnd),
                static_cast<double>(fs::file_size(input)) / 1e6, median(measured.copySeconds),
                median(measured.convertSeconds), measured.ratio(), measured.copyPeakMiB,
                measured.convertPeakMiB, measured.check().c_str());
    std::fflush(stdout);
    return measured;
}

// A fresh, empty folder.
void emptyFolder(const std::string& path) {
    fs::remove_all(path);
    fs::create_directories(path);
}

// sync: every output is put on the disk before the next (--sync), which is
// what --in-place always does; cp beside it still leaves that to the system.
Measured measureSmall(const Workload& load, const std::string& folder, int runs, bool sync) {
    const std::vector<SmallFile> files = smallFiles(load);
    const std::string inputs = folder + "/small";
    const std::string copies = folder + "/out/small-cp";
    const std::string outputs = folder + "/out/small-converted";
    const std::string backs = folder + "/out/small-back";
    std::vector<std::string> copyCommand{"cp"};
    std::vector<std::string> batchCommand{PLYSWAP_BATCH, "-q", "-o", outputs};
    if (sync) {
        batchCommand.insert(batchCommand.begin() + 1, "--sync");
    }
    std::vector<std::string> backCommand{PLYSWAP_BATCH, "-q", "-o", backs};
    std::int64_t bytes = 0;
    for (const SmallFile& file : files) {
        copyCommand.push_back(inputs + "/" + file.name);
        batchCommand.push_back(inputs + "/" + file.name);
        backCommand.push_back(outputs + "/" + file.name);
        bytes += static_cast<std::int64_t>(fs::file_size(inputs + "/" + file.name));
    }
    copyCommand.push_back(copies);

    Measured measured;
    for (int run = 0; run < runs; ++run) {
        fs::remove_all(outputs);
        emptyFolder(copies);
        syncDisks();
        measured.copied(runChild(copyCommand));
        fs::remove_all(copies);
        emptyFolder(outputs);
        syncDisks();
        measured.converted(runChild(batchCommand), true);
    }
    for (const SmallFile& file : files) {
        if (measured.failure.empty() &&
            !matchesPly(*file.shape, otherOrder(file.order), outputs + "/" + file.name)) {
            measured.fail(file.name + " is not its input in the other byte order");
        }
    }
    if (measured.failure.empty()) {
        emptyFolder(backs);
        measured.converted(runChild(backCommand), false);
        for (const SmallFile& file : files) {
            if (measured.failure.empty() &&
                !sameFiles(inputs + "/" + file.name, backs + "/" + file.name)) {
                measured.fail(file.name + " converted back differs from its input");
            }
        }
    }
    fs::remove_all(outputs);
    fs::remove_all(backs);

    const double count = static_cast<double>(files.size());
    const double copyMedian = median(measured.copySeconds);
    const double convertMedian = median(measured.convertSeconds);
    std::printf("%5s %7s %7s %9s %6s %10s %10s %11s %8s  %s\n", "files", "MB", "cp s", "convert s",
                "ratio", "cp ms/file", "ms/file", "cp peak MiB", "peak MiB", "check");
    std::printf("%5zu %7.1f %7.3f %9.3f %6.2f %10.3f %10.3f %11.1f %8.1f  %s\n", files.size(),
                static_cast<double>(bytes) / 1e6, copyMedian, convertMedian, measured.ratio(),
                copyMedian * 1000 / count, convertMedian * 1000 / count, measured.copyPeakMiB,
                measured.convertPeakMiB, measured.check().c_str());
    std::fflush(stdout);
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
    std::fprintf(stderr, "load average before: %s\n", loadAverage().c_str());
    std::printf("Medians of %d runs, each alternating with cp of the same input:\n\n", runs);
    printBigHeading();
    int failures = 0;
    for (const BigRow& row : load.rows) {
        failures += measureBig(row, folder, runs).passed() ? 0 : 1;
    }
    std::printf("\n%d small files in one plyswap-batch -q -o DIR call against one cp:\n\n",
                load.smallFiles);
    failures += measureSmall(load, folder, runs, false).passed() ? 0 : 1;
    std::printf("\nThe same with --sync, each output on the disk before the next:\n\n");
    failures += measureSmall(load, folder, runs, true).passed() ? 0 : 1;
    fs::remove_all(folder + "/out");
    std::fprintf(stderr, "load average after: %s; measured in %.0f s\n", loadAverage().c_str(),
                 since(start));
    return failures == 0 ? 0 : 1;
}
