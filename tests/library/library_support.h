// What the library's tests share: a scratch folder, whole files as strings,
// the PLY files they convert, and the command line's output for comparison.
#pragma once

#include <plyswap/plyswap.h>

#include <filesystem>
#include <string>
#include <vector>

namespace library_test {

// A fresh folder, removed with everything in it at the end of the test.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    // Names in the folder, for checks that nothing was left behind.
    std::vector<std::string> names() const;

private:
    std::filesystem::path path_;
};

std::string readWhole(const std::filesystem::path& file);
void writeWhole(const std::filesystem::path& file, const std::string& bytes);

std::span<const std::uint8_t> bytesOf(const std::string& text);
std::string textOf(const std::vector<std::uint8_t>& bytes);

struct Sample {
    std::string name;
    std::string bytes;
};

// Small files of every shape the conversion meets: meshes of either order,
// lists of several count and item types, every value type, an ASCII file,
// bytes after the last element, CR LF line ends, no elements at all.
std::vector<Sample> smallSamples();

// A big-endian point cloud of the given number of vertices (x, y, z float,
// then a double and a uchar), a few MiB for a few hundred thousand.
std::string bigPointCloud(int vertices);
// A big-endian mesh with that many triangles (lists), for the paths that
// must read list counts.
std::string bigMesh(int triangles);

// What plyswap-batch writes for the bytes with the target (flip, little,
// big): the reference the library must match byte for byte.
std::string batchOutput(const std::string& input, plyswap::Target target);

} // namespace library_test
