// The extension module plyswap._plyswap: the library's conversions with the
// GIL released, their results as plain tuples that plyswap/__init__.py turns
// into its documented classes, and the library's exceptions as Python's.
#include "python_errors.h"
#include "watched_call.h"

#include <plyswap/plyswap.hpp>

#include <pybind11/pybind11.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/mman.h>

namespace py = pybind11;

namespace plyswap::python {
namespace {

struct TargetName {
    std::string_view name;
    Target target;
};

constexpr std::array targetNames{
    TargetName{"flip", Target::flip},     TargetName{"little", Target::little},
    TargetName{"big", Target::big},       TargetName{"ascii", Target::ascii},
    TargetName{"binary", Target::binary},
};

// to is a str naming one of the targets: anything else is refused in plain
// words (a bytes "little" too, which a str comparison would never match).
Target targetNamed(const py::handle& given) {
    if (!py::isinstance<py::str>(given)) {
        throw py::type_error("to must be a str ('flip', 'little', 'big', 'ascii' or 'binary'), "
                             "not " +
                             std::string(py::str(py::type::of(given).attr("__name__"))));
    }
    const std::string name = given.cast<std::string>();
    for (const auto& entry : targetNames) {
        if (entry.name == name) {
            return entry.target;
        }
    }
    throw py::value_error("to must be one of 'flip', 'little', 'big', 'ascii', 'binary', not " +
                          std::string(py::repr(given)));
}

// True or False, as Python spells them: None or 1 is a mistake, not a choice.
bool flagNamed(const char* what, const py::handle& given) {
    if (!py::isinstance<py::bool_>(given)) {
        throw py::type_error(std::string(what) + " must be True or False, not " +
                             std::string(py::repr(given)));
    }
    return given.cast<bool>();
}

// A str, bytes or os.PathLike as the file-system path it names, encoded as
// os.fsencode would (undecodable bytes of a name survive both ways).
struct NamedPath {
    py::object name; // os.fspath of what the caller gave: str or bytes
    std::filesystem::path path;
};

NamedPath namedPath(const py::handle& given) {
    NamedPath result;
    result.name = py::module_::import("os").attr("fspath")(given);
    py::bytes encoded =
        py::isinstance<py::bytes>(result.name)
            ? py::reinterpret_borrow<py::bytes>(result.name)
            : py::reinterpret_steal<py::bytes>(PyUnicode_EncodeFSDefault(result.name.ptr()));
    if (!encoded) {
        throw py::error_already_set();
    }
    std::string bytes = encoded;
    if (bytes.find('\0') != std::string::npos) {
        throw py::value_error("embedded null byte in a file name");
    }
    result.path = std::move(bytes);
    return result;
}

// A bytes-like object's memory, held (and so not resized) until released.
class HeldBuffer {
public:
    explicit HeldBuffer(const py::handle& object) {
        if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) != 0) {
            throw py::error_already_set();
        }
    }
    ~HeldBuffer() { PyBuffer_Release(&view_); }
    HeldBuffer(const HeldBuffer&) = delete;
    HeldBuffer& operator=(const HeldBuffer&) = delete;

    std::span<const std::uint8_t> bytes() const {
        return {static_cast<const std::uint8_t*>(view_.buf), static_cast<std::size_t>(view_.len)};
    }

private:
    Py_buffer view_{};
};

bool isBytesLike(const py::handle& object) {
    return PyObject_CheckBuffer(object.ptr()) != 0;
}

py::tuple elementsTuple(const std::vector<Element>& elements) {
    py::list result;
    for (const auto& element : elements) {
        py::list properties;
        for (const auto& property : element.properties) {
            properties.append(py::make_tuple(
                property.name, std::string(typeName(property.type)), property.isList,
                property.isList ? py::object(py::str(std::string(typeName(property.countType))))
                                : py::object(py::none())));
        }
        result.append(py::make_tuple(element.name, element.count, py::tuple(properties)));
    }
    return py::tuple(result);
}

py::tuple reportTuple(const Report& report) {
    return py::make_tuple(std::string(formatName(report.inputFormat)),
                          std::string(formatName(report.outputFormat)),
                          elementsTuple(report.elements), report.bytesRead, report.bytesWritten,
                          report.copiedUnchanged, report.trailingBytesDropped);
}

Options fileOptions(const py::handle& to, const py::handle& sync) {
    Options options;
    options.target = targetNamed(to);
    options.sync = flagNamed("sync", sync);
    return options;
}

py::tuple convertFileTuple(const py::handle& source, const py::handle& target, const py::handle& to,
                           const py::handle& sync, const py::handle& replaceInput,
                           const py::object& stop, const py::object& progress) {
    Options options = fileOptions(to, sync);
    options.replaceInput = flagNamed("in_place", replaceInput);
    const NamedPath input = namedPath(source);
    const NamedPath output = namedPath(target);
    WatchedCall call(stop, progress);
    call.attach(options);
    const Report report = withFileNames({input.name, output.name}, [&] {
        return call.run([&] { return convertFile(input.path, output.path, options); });
    });
    return reportTuple(report);
}

// Many files, one after the other, with the GIL released once for all of
// them: for a worker given thousands of small files, taking the GIL back
// after each would cost as much as the Python around each call. A file that
// fails takes its exception's place in the list and the next goes on; a
// stop ends the call once the file in progress has been undone.
py::list convertFilesList(const py::iterable& pairs, const py::handle& to, const py::handle& sync,
                          const py::object& stop, const py::object& progress) {
    Options options = fileOptions(to, sync);
    struct Job {
        NamedPath input;
        NamedPath output;
        Report report;
        std::exception_ptr failure;
    };
    std::vector<Job> jobs;
    for (const py::handle pair : pairs) {
        if (!py::isinstance<py::tuple>(pair) && !py::isinstance<py::list>(pair)) {
            throw py::type_error("each item of pairs must be a (src, dst) pair, not " +
                                 std::string(py::repr(pair)));
        }
        const auto names = py::reinterpret_borrow<py::sequence>(pair);
        if (py::len(names) != 2) {
            throw py::value_error("each item of pairs must be a (src, dst) pair, not " +
                                  std::string(py::repr(pair)));
        }
        jobs.push_back({namedPath(names[0]), namedPath(names[1]), {}, {}});
    }
    WatchedCall call(stop, progress);
    call.attach(options);
    const std::size_t ended = call.run([&] {
        std::size_t done = 0;
        for (auto& job : jobs) {
            if (call.stopped()) {
                break;
            }
            call.startFile(done, jobs.size());
            try {
                job.report = convertFile(job.input.path, job.output.path, options);
            } catch (const Stopped&) {
                break;
            } catch (...) {
                job.failure = std::current_exception();
            }
            ++done;
        }
        return done;
    });
    if (ended < jobs.size()) {
        // Only a stop ends the loop early; a list with empty reports in it
        // would say files were converted.
        call.raiseCaught(true);
    }
    py::list results;
    for (const auto& job : jobs) {
        results.append(job.failure ? failureOf(job.failure, {job.input.name, job.output.name})
                                   : py::object(reportTuple(job.report)));
    }
    return results;
}

// A descriptor to another: a file object's, a pipe's. Neither is closed.
// names: how the caller knows the two sides ((src, None) for a named input
// read here), for the exceptions' file names.
py::tuple convertDescriptorsTuple(int input, int output, const py::handle& to,
                                  const py::object& stop, const py::object& progress,
                                  const py::tuple& names) {
    Options options;
    options.target = targetNamed(to);
    WatchedCall call(stop, progress);
    call.attach(options);
    const Report report = withFileNames({names[0], names[1]}, [&] {
        return call.run([&] { return convertStream(input, output, options); });
    });
    return reportTuple(report);
}

// ---- Conversions in memory, through the library's C interface -----------------

// A C handle freed by its own function.
template <typename Handle, void (*Free)(Handle*)> class CHandle {
public:
    CHandle() = default;
    ~CHandle() { Free(handle_); }
    CHandle(CHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    CHandle& operator=(CHandle&&) = delete;
    Handle* get() const { return handle_; }
    Handle** out() { return &handle_; }

private:
    Handle* handle_ = nullptr;
};
using CError = CHandle<plyswap_error, plyswap_error_free>;
using CReport = CHandle<plyswap_report, plyswap_report_free>;

// The C options of a call whose Options the watch has set up. The stop flag
// is the same object in both interfaces (a one-byte atomic boolean), as
// plyswap.hpp itself relies on.
class COptions {
public:
    explicit COptions(const Options& options) : options_(options) {
        plyswap_options_init(&c_);
        c_.target = static_cast<int>(options.target);
        c_.stop = reinterpret_cast<const plyswap_stop_flag*>(options.stop);
        if (options.progress) {
            c_.progress = &COptions::tell;
            c_.progress_data = this;
        }
    }
    COptions(const COptions&) = delete;
    COptions& operator=(const COptions&) = delete;
    const plyswap_options* get() const { return &c_; }

private:
    // The watch's progress callable only records the figures: it throws
    // nothing.
    static int tell(const plyswap_progress* figures, void* data) {
        static_cast<COptions*>(data)->options_.progress(
            {figures->bytes_read, figures->bytes_written, figures->total_bytes});
        return 0;
    }

    const Options& options_;
    plyswap_options c_;
};

// The library's error as the exception of its public C++ interface, which
// the module translates into Python's.
[[noreturn]] void throwLibraryError(const plyswap_error* error) {
    const std::string message = plyswap_error_message(error);
    switch (plyswap_error_code(error)) {
    case PLYSWAP_ERROR_SYSTEM:
        throw FileError(plyswap_error_number(error),
                        plyswap_error_side(error) == PLYSWAP_SIDE_INPUT ? FileError::Side::input
                                                                        : FileError::Side::output,
                        plyswap_error_file(error), message);
    case PLYSWAP_ERROR_STOPPED:
        throw Stopped();
    case PLYSWAP_ERROR_NO_MEMORY:
        throw std::bad_alloc();
    case PLYSWAP_ERROR_USAGE:
        throw UsageError(message, plyswap_error_file(error));
    default:
        throw Error(message);
    }
}

py::tuple elementsTupleOf(const plyswap_layout* layout) {
    const std::size_t count = plyswap_layout_element_count(layout);
    py::tuple elements(count);
    for (std::size_t e = 0; e < count; ++e) {
        const std::size_t properties = plyswap_layout_property_count(layout, e);
        py::tuple rows(properties);
        for (std::size_t p = 0; p < properties; ++p) {
            const bool isList = plyswap_layout_property_is_list(layout, e, p) != 0;
            rows[p] = py::make_tuple(
                plyswap_layout_property_name(layout, e, p),
                plyswap_type_name(plyswap_layout_property_type(layout, e, p)), isList,
                isList ? py::object(py::str(
                             plyswap_type_name(plyswap_layout_property_count_type(layout, e, p))))
                       : py::object(py::none()));
        }
        elements[e] = py::make_tuple(plyswap_layout_element_name(layout, e),
                                     plyswap_layout_element_records(layout, e), rows);
    }
    return elements;
}

py::tuple reportTupleOf(const plyswap_report* report) {
    return py::make_tuple(plyswap_format_name(plyswap_report_input_format(report)),
                          plyswap_format_name(plyswap_report_output_format(report)),
                          elementsTupleOf(plyswap_report_layout(report)),
                          plyswap_report_bytes_read(report), plyswap_report_bytes_written(report),
                          plyswap_report_copied_unchanged(report) != 0,
                          plyswap_report_trailing_bytes_dropped(report));
}

// Asks the system to back a large block with huge pages before it is first
// touched: handed out 4 KiB at a time, fresh memory costs more than
// converting it. Only advice: without transparent huge pages nothing changes.
void adviseHugePages(void* data, std::size_t bytes) {
    constexpr std::uintptr_t huge = 2 * 1024 * 1024;
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + huge - 1) & ~(huge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(huge - 1);
    if (end > begin) {
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
}

Py_ssize_t pythonSize(std::size_t bytes) {
    if (bytes > static_cast<std::size_t>(std::numeric_limits<Py_ssize_t>::max())) {
        throw std::bad_alloc();
    }
    return static_cast<Py_ssize_t>(bytes);
}

// The bytes object convert_bytes returns, converted into directly: made
// from the input's size with the GIL, before the conversion, and replaced
// by a larger one (rarely: a text output, or a binary one of a text input)
// by taking the GIL for a moment. Until take() no one else sees it, so the
// conversion may fill it without the GIL.
class BytesOutput {
public:
    // With the GIL held.
    explicit BytesOutput(std::size_t bytes)
        : object_(PyBytes_FromStringAndSize(nullptr, pythonSize(bytes))) {
        if (object_ == nullptr) {
            throw py::error_already_set();
        }
        adviseHugePages(PyBytes_AS_STRING(object_), bytes);
    }
    // With the GIL held.
    ~BytesOutput() { Py_XDECREF(object_); }
    BytesOutput(const BytesOutput&) = delete;
    BytesOutput& operator=(const BytesOutput&) = delete;

    // The library's grow callback, without the GIL. Doubles at least, so
    // that a text output several times its input's size takes the GIL only
    // a few times.
    static void* grow(void* data, std::size_t used, std::size_t needed,
                      std::size_t* capacity) noexcept {
        auto& self = *static_cast<BytesOutput*>(data);
        const auto now = static_cast<std::size_t>(PyBytes_GET_SIZE(self.object_));
        if (needed > now) {
            py::gil_scoped_acquire held;
            const std::size_t larger = std::max(needed, 2 * now);
            PyObject* replacement =
                larger > static_cast<std::size_t>(std::numeric_limits<Py_ssize_t>::max())
                    ? nullptr
                    : PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(larger));
            if (replacement == nullptr) {
                PyErr_Clear();
                return nullptr; // the library fails the call
            }
            adviseHugePages(PyBytes_AS_STRING(replacement), larger);
            std::memcpy(PyBytes_AS_STRING(replacement), PyBytes_AS_STRING(self.object_), used);
            Py_SETREF(self.object_, replacement);
        }
        *capacity = static_cast<std::size_t>(PyBytes_GET_SIZE(self.object_));
        return PyBytes_AS_STRING(self.object_);
    }

    // With the GIL held: the object, cut to the bytes written. A few bytes
    // too many (a binary output: its format line may be shorter than the
    // room made) are cut by shortening the fresh object, which no one else
    // has seen; many (a text input's smaller binary output) are copied into
    // an object of their size, so that the memory is given back.
    py::bytes take(std::size_t bytes) {
        const auto size = static_cast<std::size_t>(PyBytes_GET_SIZE(object_));
        if (size - bytes > size / 16 + 4096) {
            PyObject* exact = PyBytes_FromStringAndSize(PyBytes_AS_STRING(object_),
                                                        static_cast<Py_ssize_t>(bytes));
            if (exact == nullptr) {
                throw py::error_already_set();
            }
            Py_SETREF(object_, exact);
        } else if (bytes < size) {
            Py_SET_SIZE(reinterpret_cast<PyVarObject*>(object_), static_cast<Py_ssize_t>(bytes));
            PyBytes_AS_STRING(object_)[bytes] = '\0';
        }
        return py::reinterpret_steal<py::bytes>(std::exchange(object_, nullptr));
    }

private:
    PyObject* object_; // owned; null once taken
};

py::tuple convertBytesObject(const py::handle& data, const py::handle& to, const py::object& stop,
                             const py::object& progress) {
    Options options;
    options.target = targetNamed(to);
    HeldBuffer input(data);
    WatchedCall call(stop, progress);
    call.attach(options);
    const COptions cOptions(options);
    BytesOutput output(plyswap_likely_output_size(input.bytes().size()));
    CReport report;
    const std::size_t written = call.run([&] {
        CError error;
        std::size_t size = 0;
        if (plyswap_convert_grow(input.bytes().data(), input.bytes().size(), &BytesOutput::grow,
                                 &output, &size, cOptions.get(), report.out(),
                                 error.out()) != PLYSWAP_OK) {
            throwLibraryError(error.get());
        }
        return size;
    });
    return py::make_tuple(output.take(written), reportTupleOf(report.get()));
}

py::tuple convertIntoBuffer(const py::handle& data, const py::handle& out, const py::handle& to,
                            const py::object& stop, const py::object& progress) {
    Options options;
    options.target = targetNamed(to);
    HeldBuffer input(data);
    Py_buffer view{};
    if (PyObject_GetBuffer(out.ptr(), &view, PyBUF_WRITABLE) != 0) {
        PyErr_Clear();
        throw py::type_error("out must be a writable bytes-like object (a bytearray, a "
                             "memoryview of one, a numpy array...), not " +
                             std::string(py::str(py::type::of(out).attr("__name__"))));
    }
    const std::unique_ptr<Py_buffer, void (*)(Py_buffer*)> held(&view, PyBuffer_Release);
    if (!PyBuffer_IsContiguous(&view, 'C')) {
        throw py::value_error("out must be contiguous memory");
    }
    WatchedCall call(stop, progress);
    call.attach(options);
    const COptions cOptions(options);
    CReport report;
    std::size_t needed = 0;
    const bool fitted = call.run([&] {
        CError error;
        const int status = plyswap_convert_into(input.bytes().data(), input.bytes().size(),
                                                view.buf, static_cast<std::size_t>(view.len),
                                                &needed, cOptions.get(), report.out(), error.out());
        if (status == PLYSWAP_ERROR_NO_ROOM) {
            return false;
        }
        if (status != PLYSWAP_OK) {
            throwLibraryError(error.get());
        }
        return true;
    });
    if (!fitted) {
        throw py::value_error("out holds " + std::to_string(view.len) +
                              " bytes; the conversion needs " + std::to_string(needed));
    }
    return reportTupleOf(report.get());
}

// ---- File objects, through the library's push-streaming converter -----------

using CConverter = CHandle<plyswap_converter, plyswap_converter_free>;

// Progress figures of a converter, kept by its callback for the loop below.
struct Figures {
    plyswap_progress latest{};
    bool fresh = false;
    static int tell(const plyswap_progress* figures, void* data) {
        auto& self = *static_cast<Figures*>(data);
        self.latest = *figures;
        self.fresh = true;
        return 0;
    }
};

// Writes all of the converter's output buffer to the file object, with the
// GIL held: a raw file's write() may take part of it.
void drainInto(plyswap_converter* converter, const py::object& write) {
    const void* bytes = nullptr;
    std::size_t size = 0;
    plyswap_converter_output(converter, &bytes, &size);
    std::size_t done = 0;
    while (done < size) {
        const py::object piece = py::reinterpret_steal<py::object>(
            PyMemoryView_FromMemory(const_cast<char*>(static_cast<const char*>(bytes)) + done,
                                    pythonSize(size - done), PyBUF_READ));
        if (!piece) {
            throw py::error_already_set();
        }
        const py::object taken = write(piece);
        piece.attr("release")();
        if (taken.is_none()) {
            throw py::type_error("the output file object took no bytes (a non-blocking file?)");
        }
        done += taken.cast<std::size_t>();
    }
    plyswap_converter_consume(converter, size);
}

// Reads the source file object in pieces, feeds them to the converter
// without the GIL and writes what comes out to the target file object. The
// calling thread does it all, so a stop (or Ctrl+C) is looked at between
// pieces, and the progress callable is told as the figures come. What was
// written before a failure stays written.
py::tuple convertObjectsTuple(const py::object& source, const py::object& target,
                              const py::handle& to, const py::object& stop,
                              const py::object& progress) {
    constexpr std::size_t pieceBytes = 1024 * 1024;
    plyswap_options options;
    plyswap_options_init(&options);
    options.target = static_cast<int>(targetNamed(to));
    Figures figures;
    if (!progress.is_none()) {
        options.progress = &Figures::tell;
        options.progress_data = &figures;
    }
    CConverter converter;
    CError error;
    if (plyswap_converter_new(&options, converter.out(), error.out()) != PLYSWAP_OK) {
        throwLibraryError(error.get());
    }
    const bool hasReadInto = py::hasattr(source, "readinto");
    const py::object read = source.attr(hasReadInto ? "readinto" : "read");
    const py::object write = target.attr("write");
    py::bytearray buffer(nullptr, 0);
    if (hasReadInto) {
        buffer = py::reinterpret_steal<py::bytearray>(
            PyByteArray_FromStringAndSize(nullptr, pythonSize(pieceBytes)));
        if (!buffer) {
            throw py::error_already_set();
        }
    }
    const py::object view =
        hasReadInto ? py::reinterpret_steal<py::object>(PyMemoryView_FromObject(buffer.ptr()))
                    : py::object(py::none());
    const auto stopped = [&] {
        if (PyErr_CheckSignals() != 0) {
            throw py::error_already_set();
        }
        return !stop.is_none() && py::bool_(stop.attr("is_set")());
    };
    for (;;) {
        if (stopped()) {
            throw Stopped();
        }
        py::object piece;
        std::span<const std::uint8_t> bytes;
        std::optional<HeldBuffer> held;
        if (hasReadInto) {
            const py::object count = read(view);
            if (count.is_none()) {
                throw py::type_error("the input file object has no bytes now (non-blocking?)");
            }
            bytes = {reinterpret_cast<const std::uint8_t*>(PyByteArray_AS_STRING(buffer.ptr())),
                     count.cast<std::size_t>()};
        } else {
            piece = read(pieceBytes);
            held.emplace(piece);
            bytes = held->bytes();
        }
        if (bytes.empty()) {
            break;
        }
        int status = PLYSWAP_OK;
        {
            py::gil_scoped_release released;
            status = plyswap_converter_feed(converter.get(), bytes.data(), bytes.size(), nullptr,
                                            nullptr, error.out());
        }
        if (status != PLYSWAP_OK) {
            throwLibraryError(error.get());
        }
        drainInto(converter.get(), write);
        if (figures.fresh) {
            figures.fresh = false;
            progress(0, 1, figures.latest.bytes_read, figures.latest.bytes_written, py::none());
        }
    }
    CReport report;
    if (plyswap_converter_finish(converter.get(), nullptr, nullptr, report.out(), error.out()) !=
        PLYSWAP_OK) {
        throwLibraryError(error.get());
    }
    drainInto(converter.get(), write);
    if (!progress.is_none()) {
        progress(0, 1, plyswap_report_bytes_read(report.get()),
                 plyswap_report_bytes_written(report.get()), py::none());
    }
    return reportTupleOf(report.get());
}

py::tuple layoutTuple(const py::handle& source) {
    Layout layout;
    if (isBytesLike(source)) {
        HeldBuffer input(source);
        py::gil_scoped_release released;
        layout = readLayout(input.bytes());
    } else {
        const NamedPath file = namedPath(source);
        layout = withFileNames({file.name, py::none()}, [&] {
            py::gil_scoped_release released;
            return readLayout(file.path);
        });
    }
    return py::make_tuple(std::string(formatName(layout.format)), elementsTuple(layout.elements));
}

} // namespace
} // namespace plyswap::python

PYBIND11_MODULE(_plyswap, module) {
    using namespace plyswap::python;
    module.doc() = "The plyswap library's conversions; use the plyswap package, which wraps them.";
    module.attr("__version__") = std::string(plyswap::version());
    setStoppedType(registerErrors(module));
    noteMainThread();

    module.def("convert_file", &convertFileTuple, py::arg("src"), py::arg("dst"), py::kw_only(),
               py::arg("to"), py::arg("sync"), py::arg("in_place"), py::arg("stop"),
               py::arg("progress"),
               "Converts the file src into dst; returns the report as a tuple (input format, "
               "output format, elements, bytes read, bytes written, copied, trailing bytes "
               "dropped).");
    module.def("convert_files", &convertFilesList, py::arg("pairs"), py::kw_only(), py::arg("to"),
               py::arg("sync"), py::arg("stop"), py::arg("progress"),
               "Converts each (src, dst) pair as convert_file does, with the GIL released once; "
               "returns a list holding, for each pair, its report as a tuple or the exception "
               "its conversion raised.");
    module.def("convert_descriptors", &convertDescriptorsTuple, py::arg("src"), py::arg("dst"),
               py::kw_only(), py::arg("to"), py::arg("stop"), py::arg("progress"), py::arg("names"),
               "Converts what the descriptor src holds from where it stands into the descriptor "
               "dst; returns the report as a tuple.");
    module.def("convert_objects", &convertObjectsTuple, py::arg("src"), py::arg("dst"),
               py::kw_only(), py::arg("to"), py::arg("stop"), py::arg("progress"),
               "Converts what the file object src reads into the file object dst, piece by "
               "piece; returns the report as a tuple.");
    module.def("convert_bytes", &convertBytesObject, py::arg("data"), py::kw_only(), py::arg("to"),
               py::arg("stop"), py::arg("progress"),
               "A whole PLY file in memory (any bytes-like object, read in place) to its\n"
               "conversion: byte for byte what convert() writes for the same file.");
    module.def("convert_into", &convertIntoBuffer, py::arg("data"), py::arg("out"), py::kw_only(),
               py::arg("to"), py::arg("stop"), py::arg("progress"),
               "Converts data into the writable buffer out; returns the bytes written.");
    module.def("layout", &layoutTuple, py::arg("path_or_bytes"),
               "The layout a header describes as a tuple (format, elements).");
}
