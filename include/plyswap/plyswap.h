// plyswap: converts PLY files (meshes and point clouds) between their
// encodings, exactly: binary of either byte order and ASCII.
//
// Every function converts one file on the calling thread and keeps no state
// between calls, so any number of threads may convert different files at
// once. The library installs no signal handler, prints nothing and never ends
// the process: a file that is not a convertible PLY raises plyswap::Error, a
// failed system call raises std::system_error (plyswap::FileError) with its
// errno.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// What the shared library exports; everything else in it stays hidden.
#define PLYSWAP_API __attribute__((visibility("default")))

namespace plyswap {

// The version of the library, as the programs print it ("1.2.0").
PLYSWAP_API std::string_view version() noexcept;

// What a conversion makes of a file. flip turns each binary byte order into
// the other (an ASCII file is copied unchanged); little and big give binary
// of that order; binary is little; ascii gives the text encoding. A file
// already in the encoding asked for is copied unchanged.
enum class Target { flip, little, big, ascii, binary };

enum class Format { ascii, binaryLittleEndian, binaryBigEndian };

// The value types of the format, each with its sized name.
enum class Type { int8, uint8, int16, uint16, int32, uint32, float32, float64 };

// "ascii", "binary_little_endian", "binary_big_endian": the header's words.
PLYSWAP_API std::string_view formatName(Format format) noexcept;
// The sized name: "int8", "uint8", ..., "float64".
PLYSWAP_API std::string_view typeName(Type type) noexcept;
// Bytes a value of the type takes in a binary body: 1, 2, 4 or 8.
PLYSWAP_API int typeSize(Type type) noexcept;

struct Property {
    std::string name;
    Type type = Type::uint8; // the value, or each item of a list
    bool isList = false;
    Type countType = Type::uint8; // lists only: the type of the item count
};

struct Element {
    std::string name;
    std::uint64_t count = 0;
    std::vector<Property> properties;
};

// What a header says: the body's encoding and its elements in header order.
struct Layout {
    Format format = Format::binaryLittleEndian;
    std::vector<Element> elements;
};

// How far a conversion has come. totalBytes is the input's size, or -1
// when it is not known (a pipe).
struct Progress {
    std::uint64_t bytesRead = 0;
    std::uint64_t bytesWritten = 0;
    std::int64_t totalBytes = -1;
};

struct Options {
    Target target = Target::flip;
    // The output is written to the disk (fsync of the file, then of its
    // folder) before convertFile returns; without it, as a plain copy, the
    // system writes it when it will.
    bool sync = false;
    // convertFile may be given the input itself as the output: the file is
    // then replaced, by a rename, once its conversion is complete (and
    // synced, whatever sync says). Without it that is an Error.
    bool replaceInput = false;
    // Called now and then (about every few MiB) from the converting thread,
    // and once more when the conversion ends, successful or not.
    std::function<void(const Progress&)> progress;
    // When it becomes true, the conversion stops at the next buffer and
    // raises Stopped; nothing is left behind. May be set from any thread or
    // a signal handler.
    const std::atomic<bool>* stop = nullptr;
    // The conversion may write its output on a second thread of its own
    // while it converts the next buffer, where that pays (never on one
    // processor, nor for a small input). A caller that already converts
    // several files at once, each on a thread of its own, keeps the
    // processors busy without it and turns it off.
    bool writerThread = true;
};

struct Report {
    Format inputFormat = Format::binaryLittleEndian;
    Format outputFormat = Format::binaryLittleEndian;
    std::vector<Element> elements;
    std::uint64_t bytesRead = 0;
    std::uint64_t bytesWritten = 0;
    // The output is the input byte for byte: it was already as asked.
    bool copiedUnchanged = false;
    // Bytes after the last element of a binary input that an ASCII output
    // has no place for; they are left out.
    std::uint64_t trailingBytesDropped = 0;
};

// The input is not a PLY file this library can convert: the message says
// what and where, in the words plyswap-batch prints ("header line 5:
// unknown type 'quad'").
class PLYSWAP_API Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A system call failed on one of the conversion's files.
class PLYSWAP_API FileError : public std::system_error {
public:
    enum class Side { input, output };
    FileError(int errorNumber, Side side, std::filesystem::path file, const std::string& what);
    Side side() const noexcept { return side_; }
    // The file as the caller named it; empty for a descriptor.
    const std::filesystem::path& file() const noexcept { return file_; }

private:
    Side side_;
    std::filesystem::path file_;
};

// Options::stop was set; nothing was kept.
class PLYSWAP_API Stopped : public std::runtime_error {
public:
    Stopped() : std::runtime_error("stopped") {}
};

// Converts the file input into the file output. The output is written to a
// new temporary file beside it and renamed over it only once it is whole: on
// any error or stop the temporary file is removed and an existing output is
// left as it was. A missing input creates nothing. An output that is a
// symbolic link keeps the link, and the file it leads to is replaced.
PLYSWAP_API Report convertFile(const std::filesystem::path& input,
                               const std::filesystem::path& output, const Options& options = {});

// A whole file in memory to its conversion: byte for byte what convertFile
// writes for the same bytes.
PLYSWAP_API std::vector<std::uint8_t> convertBytes(std::span<const std::uint8_t> input,
                                                   const Options& options = {});

// Reads inputDescriptor from where it stands to its end and writes the
// conversion to outputDescriptor, in bounded memory whatever the length (the
// first MiB of output is held back until the conversion is known to
// succeed; what was sent before a later error cannot be taken back, and
// Progress::bytesWritten tells how much it was). Neither descriptor is
// closed, and neither is moved by a seek. Writing to a pipe whose reader has
// gone raises SIGPIPE, which ends the process unless the caller ignores it
// (signal(SIGPIPE, SIG_IGN)): the write then fails with EPIPE, a FileError.
PLYSWAP_API Report convertStream(int inputDescriptor, int outputDescriptor,
                                 const Options& options = {});

// The layout a file's header describes, read from the header alone.
PLYSWAP_API Layout readLayout(const std::filesystem::path& file);
PLYSWAP_API Layout readLayout(std::span<const std::uint8_t> bytes);

} // namespace plyswap
