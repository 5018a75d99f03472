// Times the conversion engine against cp on the same big meshes, in one run
// on one machine, so that the ratio means something on a noisy host.
//
// For each mesh (generated once, big-endian, float vertex values and triangle
// faces) it alternates a copy with cp and a conversion by the engine run
// without a window (the names typed into the key queue as the keyboard would),
// takes the median of each, and reads the peak memory of each child from the
// system's accounting. Every conversion is checked: converting the output
// back must give the input again, byte for byte.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Mesh {
    std::string name;
    std::int64_t vertices;
    int floatsPerVertex;
    std::int64_t faces;
};

struct Timing {
    double seconds = 0;
    long peakKiB = 0;
    int status = 0;
};

void putBig(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += static_cast<char>((value >> shift) & 0xFF);
    }
}

// Writes the mesh in blocks, so that making a 1 GB file needs little memory.
void generate(const Mesh& mesh, const std::string& path) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string header = "ply\nformat binary_big_endian 1.0\ncomment benchmark mesh\n";
    header += "element vertex " + std::to_string(mesh.vertices) + "\n";
    const char* names[] = {"x", "y", "z", "nx", "ny", "nz", "u", "v"};
    for (int i = 0; i < mesh.floatsPerVertex; ++i) {
        header += std::string("property float ") + names[i % 8] + "\n";
    }
    header += "element face " + std::to_string(mesh.faces) + "\n";
    header += "property list uchar int vertex_indices\nend_header\n";
    out << header;
    std::string block;
    std::uint32_t seed = 12345;
    for (std::int64_t v = 0; v < mesh.vertices; ++v) {
        for (int i = 0; i < mesh.floatsPerVertex; ++i) {
            seed = seed * 1664525u + 1013904223u;
            const float value = static_cast<float>(seed >> 8) / 65536.0f;
            std::uint32_t bits = 0;
            std::memcpy(&bits, &value, sizeof bits);
            putBig(block, bits);
        }
        if (block.size() > (1u << 20)) {
            out << block;
            block.clear();
        }
    }
    for (std::int64_t f = 0; f < mesh.faces; ++f) {
        block += '\x03';
        for (int corner = 0; corner < 3; ++corner) {
            putBig(block, static_cast<std::uint32_t>((f + corner) % mesh.vertices));
        }
        if (block.size() > (1u << 20)) {
            out << block;
            block.clear();
        }
    }
    out << block;
}

Timing runChild(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    Timing timing;
    rusage usage{};
    wait4(child, &timing.status, 0, &usage);
    timing.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    timing.peakKiB = usage.ru_maxrss;
    return timing;
}

bool sameFiles(const std::string& a, const std::string& b) {
    std::ifstream left(a, std::ios::binary);
    std::ifstream right(b, std::ios::binary);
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

} // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : "bench-data";
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    const bool small = std::getenv("PLYSWAP_BENCH_SMALL") != nullptr;
    std::filesystem::create_directories(folder);

    // Sizes: 3 floats a vertex is 12 bytes; a triangle record is 13 bytes.
    std::vector<Mesh> meshes = {
        {"mesh-100MB-3f", 2'800'000, 3, 5'100'000},
        {"mesh-100MB-6f", 2'300'000, 6, 3'900'000},
        {"mesh-1GB-3f", 28'000'000, 3, 51'000'000},
    };
    if (small) {
        meshes = {{"mesh-10MB-3f", 280'000, 3, 510'000}};
    }

    const std::string converter = PLYSWAP_HEADLESS_CONVERT;
    std::printf("%-16s %10s %10s %10s %8s %12s %12s %s\n", "mesh", "MB", "cp s", "plyswap s",
                "ratio", "cp peak MiB", "peak MiB", "check");
    int failures = 0;
    for (const Mesh& mesh : meshes) {
        const std::string input = folder + "/" + mesh.name + ".ply";
        if (!std::filesystem::exists(input)) {
            generate(mesh, input);
        }
        const std::string copied = folder + "/" + mesh.name + ".cp";
        const std::string output = folder + "/" + mesh.name + ".out.ply";
        const std::string back = folder + "/" + mesh.name + ".back.ply";

        std::vector<double> copyTimes;
        std::vector<double> convertTimes;
        long copyPeak = 0;
        long convertPeak = 0;
        bool ok = true;
        for (int run = 0; run < runs; ++run) {
            std::filesystem::remove(copied);
            const Timing copy = runChild({"/bin/cp", input, copied});
            std::filesystem::remove(output);
            const Timing convert = runChild({converter, "--quick-polls", input, output});
            ok = ok && copy.status == 0 && convert.status == 0;
            copyTimes.push_back(copy.seconds);
            convertTimes.push_back(convert.seconds);
            copyPeak = std::max(copyPeak, copy.peakKiB);
            convertPeak = std::max(convertPeak, convert.peakKiB);
        }
        std::filesystem::remove(back);
        ok = ok && runChild({converter, "--quick-polls", output, back}).status == 0 &&
             sameFiles(input, back);
        failures += ok ? 0 : 1;

        const double cpMedian = median(copyTimes);
        const double convertMedian = median(convertTimes);
        std::printf("%-16s %10.1f %10.3f %10.3f %8.2f %12.1f %12.1f %s\n", mesh.name.c_str(),
                    static_cast<double>(std::filesystem::file_size(input)) / 1e6, cpMedian,
                    convertMedian, convertMedian / cpMedian, static_cast<double>(copyPeak) / 1024,
                    static_cast<double>(convertPeak) / 1024, ok ? "round trip exact" : "FAILED");
        std::fflush(stdout);
        for (const std::string& path : {copied, output, back}) {
            std::filesystem::remove(path);
        }
    }
    return failures == 0 ? 0 : 1;
}
