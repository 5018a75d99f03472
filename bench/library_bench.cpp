// Times the library's conversion of a 200 MB float mesh (big-endian vertices
// of six floats, then triangles) on the calling thread: convertBytes against
// memcpy of the same bytes into a fresh vector, and convertFile against the
// system's copy of the file (copy_file_range of a file just read, so that
// both find it in the page cache). Each figure is the median of several
// repetitions, alternating; the outputs are checked against each other.
#include <plyswap/plyswap.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// Both timing loops run this many rounds. An odd number gives median() a true middle sample.
constexpr int repetitions = 5;

// Half the target goes to vertices of 24 bytes (six 4-byte floats), half to faces of 13 (a count
// byte and three 4-byte indices). Both divisions round down and the header comes on top:
// 200,000,000 gives 4,166,666 vertices and 7,692,307 faces, 199,999,975 bytes after the header.
std::vector<std::uint8_t> floatMesh(std::size_t targetBytes) {
    const std::size_t vertices = targetBytes / 2 / 24;
    const std::size_t faces = targetBytes / 2 / 13;
    const std::string header =
        "ply\nformat binary_big_endian 1.0\nelement vertex " + std::to_string(vertices) +
        "\nproperty float x\nproperty float y\nproperty float z\n"
        "property float nx\nproperty float ny\nproperty float nz\n"
        "element face " +
        std::to_string(faces) + "\nproperty list uchar int vertex_indices\nend_header\n";
    std::vector<std::uint8_t> bytes(header.begin(), header.end());
    bytes.resize(header.size() + vertices * 24 + faces * 13);
    std::uint8_t* at = bytes.data() + header.size();
    // A fixed seed gives the same mesh on every run, so runs can be compared.
    std::uint32_t seed = 12345;
    for (std::size_t v = 0; v < vertices * 6; ++v, at += 4) {
        // Unsigned arithmetic wraps at 32 bits, which keeps the sequence well defined. The values
        // are arbitrary bit patterns, not meaningful coordinates.
        seed = seed * 1664525u + 1013904223u;
        std::memcpy(at, &seed, 4);
    }
    for (std::size_t f = 0; f < faces; ++f, at += 13) {
        at[0] = 3;
        for (int corner = 0; corner < 3; ++corner) {
            // There are more faces than vertices, so the remainder keeps indices in range: with
            // 4,166,666 vertices, face 4,166,665 gets corners 4,166,665, 0 and 1.
            const auto index =
                static_cast<std::uint32_t>((f + static_cast<std::size_t>(corner)) % vertices);
            // Shifting puts the high byte first whatever the byte order of the machine: 258
            // becomes 0, 0, 1, 2.
            const std::uint8_t big[4] = {
                static_cast<std::uint8_t>(index >> 24), static_cast<std::uint8_t>(index >> 16),
                static_cast<std::uint8_t>(index >> 8), static_cast<std::uint8_t>(index)};
            std::memcpy(at + 1 + 4 * corner, big, 4);
        }
    }
    return bytes;
}

double seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// Takes its own copy, so sorting leaves the caller's samples in order. The list must not be empty;
// five samples give index 2, the third smallest.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t megabytes = argc > 1 ? std::stoul(argv[1]) : 200;
    const std::vector<std::uint8_t> input = floatMesh(megabytes * 1000 * 1000);
    const double gigabytes = static_cast<double>(input.size()) / 1e9;
    std::vector<double> converted, copied;
    std::vector<std::uint8_t> reference;
    for (int round = 0; round < repetitions; ++round) {
        auto start = Clock::now();
        std::vector<std::uint8_t> output = plyswap::convertBytes(input);
        converted.push_back(seconds(Clock::now() - start));
        start = Clock::now();
        // Constructing the vector allocates and zero-fills it inside the timed span, so the memcpy
        // figure includes that cost.
        std::vector<std::uint8_t> copy(input.size());
        std::memcpy(copy.data(), input.data(), input.size());
        copied.push_back(seconds(Clock::now() - start));
        if (round == 0) {
            reference = std::move(output);
        } else if (output != reference) {
            std::puts("conversions differ");
            return 1;
        }
    }
    // The ratio divides times, copy over conversion, which equals conversion speed over copy
    // speed: 0.50 means converting runs half as fast.
    std::printf(
        "convertBytes %.0f MB: %.2f GB/s; memcpy into a new vector %.2f GB/s (ratio %.2f)\n",
        gigabytes * 1000, gigabytes / median(converted), gigabytes / median(copied),
        median(copied) / median(converted));

    const auto folder = std::filesystem::temp_directory_path() / "plyswap-library-bench";
    std::filesystem::create_directories(folder);
    {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before anything reads it.
        std::ofstream(folder / "in.ply", std::ios::binary)
            .write(reinterpret_cast<const char*>(input.data()),
                   static_cast<std::streamsize>(input.size()));
    }
    std::vector<double> files, systemCopies;
    for (int round = 0; round < repetitions; ++round) {
        auto start = Clock::now();
        plyswap::convertFile(folder / "in.ply", folder / "out.ply");
        files.push_back(seconds(Clock::now() - start));
        start = Clock::now();
        // From the second round on copy.ply already exists, and without overwrite_existing
        // copy_file would throw.
        std::filesystem::copy_file(folder / "in.ply", folder / "copy.ply",
                                   std::filesystem::copy_options::overwrite_existing);
        systemCopies.push_back(seconds(Clock::now() - start));
    }
    std::printf("convertFile: %.2f GB/s; the system's copy %.2f GB/s (ratio %.2f)\n",
                gigabytes / median(files), gigabytes / median(systemCopies),
                median(systemCopies) / median(files));
    std::filesystem::remove_all(folder);
    return 0;
}
