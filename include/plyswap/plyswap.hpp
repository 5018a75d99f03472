// plyswap's C++ interface, written inline over the C functions of
// plyswap.h, so that no C++ type crosses the shared library's boundary: a
// program's std::string, std::function or exception is built and caught by
// the program's own compiler and standard library. Including either header
// gives both.
//
// A file that is not a convertible PLY raises plyswap::Error (UsageError for
// a call that is wrong in itself), a failed system call raises
// plyswap::FileError (a std::system_error) with its errno, a stop raises
// plyswap::Stopped.
#pragma once

#include <plyswap/plyswap.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <sys/mman.h>

namespace plyswap {

// The version of the library, as the programs print it ("2.0.0").
inline std::string_view version() noexcept {
    return plyswap_version();
}

// See PLYSWAP_TARGET_ in plyswap.h; the values are the same.
enum class Target { flip, little, big, ascii, binary };

enum class Format { ascii, binaryLittleEndian, binaryBigEndian };

// The value types of the format, each with its sized name.
enum class Type { int8, uint8, int16, uint16, int32, uint32, float32, float64 };

// "ascii", "binary_little_endian", "binary_big_endian": the header's words.
inline std::string_view formatName(Format format) noexcept {
    return plyswap_format_name(static_cast<int>(format));
}
// The sized name: "int8", "uint8", ..., "float64".
inline std::string_view typeName(Type type) noexcept {
    return plyswap_type_name(static_cast<int>(type));
}
// Bytes a value of the type takes in a binary body: 1, 2, 4 or 8.
inline int typeSize(Type type) noexcept {
    return plyswap_type_size(static_cast<int>(type));
}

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
    // synced, whatever sync says). Without it that is a UsageError.
    bool replaceInput = false;
    // Called now and then (about every few MiB) from the converting thread,
    // and once more when the conversion ends, successful or not. What it
    // throws ends the conversion (nothing is kept) and is thrown again by
    // the converting call.
    std::function<void(const Progress&)> progress;
    // When it becomes true, the conversion stops at the next buffer and
    // raises Stopped; nothing is left behind. May be set from any thread or
    // a signal handler.
    const std::atomic<bool>* stop = nullptr;
    // The conversion may use a second thread of its own, which reads a
    // regular file's input ahead (or, for other inputs and text, writes the
    // output) while it converts, where that pays (never on one processor,
    // nor for a small input), and spread a text (ASCII)
    // conversion over the processors the process may use. A caller that
    // already converts several files at once, each on a thread of its own,
    // keeps the processors busy without it and turns it off.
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
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The call itself is wrong (the output is the input without replaceInput,
// an unknown target); file() names the file concerned, if any.
class UsageError : public Error {
public:
    UsageError(const std::string& what, std::filesystem::path file)
        : Error(what), file_(std::move(file)) {}
    const std::filesystem::path& file() const noexcept { return file_; }

private:
    std::filesystem::path file_;
};

// A system call failed on one of the conversion's files.
class FileError : public std::system_error {
public:
    enum class Side { input, output };
    FileError(int errorNumber, Side side, std::filesystem::path file, const std::string& what)
        : std::system_error(errorNumber, std::generic_category(), what), side_(side),
          file_(std::move(file)) {}
    Side side() const noexcept { return side_; }
    // The file as the caller named it; empty for a descriptor.
    const std::filesystem::path& file() const noexcept { return file_; }

private:
    Side side_;
    std::filesystem::path file_;
};

// Options::stop was set; nothing was kept.
class Stopped : public std::runtime_error {
public:
    Stopped() : std::runtime_error("stopped") {}
};

namespace detail {

// The C++ stop flag is the C one: a one-byte lock-free atomic boolean.
static_assert(sizeof(std::atomic<bool>) == 1 && std::atomic<bool>::is_always_lock_free);

// Owns a C handle and frees it with its own function.
template <typename Handle, void (*Free)(Handle*)> class Owned {
public:
    Owned() = default;
    explicit Owned(Handle* handle) : handle_(handle) {}
    ~Owned() { Free(handle_); }
    Owned(Owned&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Owned& operator=(Owned&& other) noexcept {
        std::swap(handle_, other.handle_);
        return *this;
    }
    Handle* get() const { return handle_; }
    Handle** out() { return &handle_; }

private:
    Handle* handle_ = nullptr;
};

using OwnedError = Owned<plyswap_error, plyswap_error_free>;
using OwnedReport = Owned<plyswap_report, plyswap_report_free>;
using OwnedLayout = Owned<plyswap_layout, plyswap_layout_free>;

// The C options of a C++ call, with the progress callback's trampoline. An
// exception of the callback is kept here (it may not pass through the
// library) and thrown again once the library has returned.
class CallOptions {
public:
    explicit CallOptions(const Options& options) : options_(options) {
        plyswap_options_init(&c_);
        c_.target = static_cast<int>(options.target);
        c_.sync = options.sync ? 1 : 0;
        c_.replace_input = options.replaceInput ? 1 : 0;
        c_.writer_thread = options.writerThread ? 1 : 0;
        c_.stop = reinterpret_cast<const plyswap_stop_flag*>(options.stop);
        if (options.progress) {
            c_.progress = &CallOptions::tellProgress;
            c_.progress_data = this;
        }
    }
    CallOptions(const CallOptions&) = delete;
    CallOptions& operator=(const CallOptions&) = delete;

    const plyswap_options* get() const { return &c_; }
    // The callback's exception, if any, comes first: it is what ended the
    // conversion.
    void rethrowCallback() const {
        if (thrown_) {
            std::rethrow_exception(thrown_);
        }
    }

private:
    static int tellProgress(const plyswap_progress* figures, void* data) {
        auto* self = static_cast<CallOptions*>(data);
        if (self->thrown_) {
            return 1;
        }
        try {
            self->options_.progress(
                {figures->bytes_read, figures->bytes_written, figures->total_bytes});
            return 0;
        } catch (...) {
            self->thrown_ = std::current_exception();
            return 1;
        }
    }

    const Options& options_;
    plyswap_options c_;
    std::exception_ptr thrown_;
};

// The C error as the C++ exception it stands for.
[[noreturn]] inline void throwError(const plyswap_error* error) {
    const std::string message = plyswap_error_message(error);
    const std::filesystem::path file = plyswap_error_file(error);
    switch (plyswap_error_code(error)) {
    case PLYSWAP_ERROR_SYSTEM:
        throw FileError(plyswap_error_number(error),
                        plyswap_error_side(error) == PLYSWAP_SIDE_INPUT ? FileError::Side::input
                                                                        : FileError::Side::output,
                        file, message);
    case PLYSWAP_ERROR_STOPPED:
        throw Stopped();
    case PLYSWAP_ERROR_NO_MEMORY:
        throw std::bad_alloc();
    case PLYSWAP_ERROR_USAGE:
        throw UsageError(message, file);
    default:
        throw Error(message);
    }
}

// Throws what a finished call's status says: the callback's exception, or
// the library's error.
inline void check(int status, const OwnedError& error, const CallOptions* options = nullptr) {
    if (options != nullptr) {
        options->rethrowCallback();
    }
    if (status != PLYSWAP_OK) {
        throwError(error.get());
    }
}

inline std::vector<Element> elementsOf(const plyswap_layout* layout) {
    std::vector<Element> elements(plyswap_layout_element_count(layout));
    for (std::size_t e = 0; e < elements.size(); ++e) {
        Element& element = elements[e];
        element.name = plyswap_layout_element_name(layout, e);
        element.count = plyswap_layout_element_records(layout, e);
        element.properties.resize(plyswap_layout_property_count(layout, e));
        for (std::size_t p = 0; p < element.properties.size(); ++p) {
            Property& property = element.properties[p];
            property.name = plyswap_layout_property_name(layout, e, p);
            property.type = static_cast<Type>(plyswap_layout_property_type(layout, e, p));
            property.isList = plyswap_layout_property_is_list(layout, e, p) != 0;
            property.countType =
                static_cast<Type>(plyswap_layout_property_count_type(layout, e, p));
        }
    }
    return elements;
}

inline Layout layoutOf(const plyswap_layout* layout) {
    return {static_cast<Format>(plyswap_layout_format(layout)), elementsOf(layout)};
}

inline Report reportOf(const plyswap_report* report) {
    Report made;
    made.inputFormat = static_cast<Format>(plyswap_report_input_format(report));
    made.outputFormat = static_cast<Format>(plyswap_report_output_format(report));
    made.elements = elementsOf(plyswap_report_layout(report));
    made.bytesRead = plyswap_report_bytes_read(report);
    made.bytesWritten = plyswap_report_bytes_written(report);
    made.copiedUnchanged = plyswap_report_copied_unchanged(report) != 0;
    made.trailingBytesDropped = plyswap_report_trailing_bytes_dropped(report);
    return made;
}

} // namespace detail

// Converts the file input into the file output. The output is written to an
// unnamed file in its folder (or, where the file system has none, a hidden
// temporary file beside it) and renamed over it only once it is whole: on
// any error, stop or crash an existing output is left as it was. A missing
// input creates nothing. An output that is a symbolic link keeps the link,
// and the file it leads to is replaced.
inline Report convertFile(const std::filesystem::path& input, const std::filesystem::path& output,
                          const Options& options = {}) {
    detail::CallOptions call(options);
    detail::OwnedReport report;
    detail::OwnedError error;
    const int status =
        plyswap_convert_file(input.c_str(), output.c_str(), call.get(), report.out(), error.out());
    detail::check(status, error, &call);
    return detail::reportOf(report.get());
}

namespace detail {

// Asks for the whole 2 MiB pages inside memory about to be filled to be
// huge pages when first touched (a fault per 4 KiB page costs more than
// converting its bytes). Only advice; small memory is left alone.
inline void preferHugePages(void* data, std::size_t size) noexcept {
    constexpr std::uintptr_t hugePage = 2 * 1024 * 1024;
    if (size < 4 * hugePage) {
        return;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const auto begin = (start + hugePage - 1) & ~(hugePage - 1);
    const auto end = (start + size) & ~(hugePage - 1);
    if (begin < end) {
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
}

// convertBytes' vector. Its capacity is reserved, and advised, before
// anything is written to it: otherwise its first touch, a 4 KiB page at a
// time, costs more than the conversion. Its size follows the output a step
// at a time, so that the zeros a resize writes are still in the cache when
// the conversion overwrites them.
struct VectorGrowth {
    std::vector<std::uint8_t> bytes;
    std::size_t likely = 0; // the first capacity

    static void* grow(void* data, std::size_t used, std::size_t needed,
                      std::size_t* capacity) noexcept {
        constexpr std::size_t step = 256 * 1024;
        auto& self = *static_cast<VectorGrowth*>(data);
        auto& bytes = self.bytes;
        try {
            if (needed > bytes.capacity()) {
                // vector::reserve would copy before the memory is advised.
                std::vector<std::uint8_t> larger;
                larger.reserve(std::max({needed, self.likely, 2 * bytes.capacity()}));
                preferHugePages(larger.data(), larger.capacity());
                larger.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(used));
                bytes.swap(larger);
            }
            bytes.resize(std::min(bytes.capacity(), std::max(needed, bytes.size() + step)));
        } catch (...) {
            return nullptr;
        }
        *capacity = bytes.size();
        return bytes.data();
    }
};

} // namespace detail

// A whole file in memory to its conversion: byte for byte what convertFile
// writes for the same bytes.
inline std::vector<std::uint8_t> convertBytes(std::span<const std::uint8_t> input,
                                              const Options& options = {}) {
    detail::VectorGrowth growth;
    growth.likely = plyswap_likely_output_size(input.size());
    detail::CallOptions call(options);
    detail::OwnedError error;
    std::size_t written = 0;
    const int status = plyswap_convert_grow(input.data(), input.size(), &detail::VectorGrowth::grow,
                                            &growth, &written, call.get(), nullptr, error.out());
    call.rethrowCallback();
    if (status == PLYSWAP_ERROR_CALLBACK) {
        throw std::bad_alloc(); // the vector could not grow
    }
    detail::check(status, error);
    growth.bytes.resize(written);
    return std::move(growth.bytes);
}

// Reads inputDescriptor from where it stands to its end and writes the
// conversion to outputDescriptor, in bounded memory whatever the length (the
// first MiB of output is held back until the conversion is known to
// succeed; what was sent before a later error cannot be taken back, and
// Progress::bytesWritten tells how much it was). Neither descriptor is
// closed, and neither is moved by a seek. Writing to a pipe whose reader has
// gone raises SIGPIPE, which ends the process unless the caller ignores it
// (signal(SIGPIPE, SIG_IGN)): the write then fails with EPIPE, a FileError.
inline Report convertStream(int inputDescriptor, int outputDescriptor,
                            const Options& options = {}) {
    detail::CallOptions call(options);
    detail::OwnedReport report;
    detail::OwnedError error;
    const int status = plyswap_convert_descriptors(inputDescriptor, outputDescriptor, call.get(),
                                                   report.out(), error.out());
    detail::check(status, error, &call);
    return detail::reportOf(report.get());
}

// The layout a file's header describes, read from the header alone.
inline Layout readLayout(const std::filesystem::path& file) {
    detail::OwnedLayout layout;
    detail::OwnedError error;
    detail::check(plyswap_read_layout_file(file.c_str(), layout.out(), error.out()), error);
    return detail::layoutOf(layout.get());
}

inline Layout readLayout(std::span<const std::uint8_t> bytes) {
    detail::OwnedLayout layout;
    detail::OwnedError error;
    detail::check(plyswap_read_layout_bytes(bytes.data(), bytes.size(), layout.out(), error.out()),
                  error);
    return detail::layoutOf(layout.get());
}

// A push-streaming conversion: feed the input in pieces as they come, get
// the output through a function; layout() once the header is read. Its
// options give the target, the stop flag and progress.
class Converter {
public:
    // Receives the next output bytes; what it throws ends the conversion and
    // is thrown again by feed or finish.
    using Write = std::function<void(std::span<const std::uint8_t>)>;

    explicit Converter(const Options& options = {}) : options_(options), call_(options_) {
        detail::OwnedError error;
        detail::check(plyswap_converter_new(call_.get(), converter_.out(), error.out()), error);
    }

    void feed(std::span<const std::uint8_t> piece, const Write& write) {
        detail::OwnedError error;
        Sink sink{write, {}};
        const int status = plyswap_converter_feed(converter_.get(), piece.data(), piece.size(),
                                                  &Sink::take, &sink, error.out());
        sink.rethrow();
        detail::check(status, error, &call_);
    }

    Report finish(const Write& write) {
        detail::OwnedError error;
        detail::OwnedReport report;
        Sink sink{write, {}};
        const int status = plyswap_converter_finish(converter_.get(), &Sink::take, &sink,
                                                    report.out(), error.out());
        sink.rethrow();
        detail::check(status, error, &call_);
        return detail::reportOf(report.get());
    }

    bool headerDone() const { return plyswap_converter_header_done(converter_.get()) != 0; }
    // Only once headerDone().
    Layout layout() const { return detail::layoutOf(plyswap_converter_layout(converter_.get())); }
    Format outputFormat() const {
        return static_cast<Format>(plyswap_converter_output_format(converter_.get()));
    }
    std::uint64_t bytesRead() const { return plyswap_converter_bytes_read(converter_.get()); }
    std::uint64_t bytesWritten() const { return plyswap_converter_bytes_written(converter_.get()); }

private:
    struct Sink {
        const Write& write;
        std::exception_ptr thrown;
        static int take(void* data, const void* bytes, std::size_t size) {
            auto* self = static_cast<Sink*>(data);
            try {
                self->write({static_cast<const std::uint8_t*>(bytes), size});
                return 0;
            } catch (...) {
                self->thrown = std::current_exception();
                return 1;
            }
        }
        void rethrow() const {
            if (thrown) {
                std::rethrow_exception(thrown);
            }
        }
    };

    Options options_;
    detail::CallOptions call_;
    detail::Owned<plyswap_converter, plyswap_converter_free> converter_;
};

} // namespace plyswap
