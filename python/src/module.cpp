// The extension module plyswap._plyswap: the library's conversions with the
// GIL released, their results as plain tuples that plyswap/__init__.py turns
// into its documented classes, and the library's exceptions as Python's.
#include "python_errors.h"
#include "watched_call.h"

#include "files/memory/huge_pages.h"
#include "library/growable_output.h"

#include <plyswap/plyswap.h>

#include <pybind11/pybind11.h>

#include <algorithm>
#include <array>
#include <exception>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// The bytes object convert_bytes returns, converted into directly: made
// from the input's size with the GIL, before the conversion, and enlarged
// (rarely: a text output, or a binary one of a text input) by taking the GIL
// for a moment. Until take() no one else sees it, so the conversion may fill
// it without the GIL. Its memory is advised before it is first touched.
class BytesOutput final : public detail::GrowableOutput {
public:
    // With the GIL held.
    explicit BytesOutput(std::size_t bytes)
        : object_(PyBytes_FromStringAndSize(nullptr, size(bytes))) {
        if (object_ == nullptr) {
            throw py::error_already_set();
        }
        preferHugePages(PyBytes_AS_STRING(object_), bytes);
    }
    // With the GIL held.
    ~BytesOutput() override { Py_XDECREF(object_); }
    BytesOutput(const BytesOutput&) = delete;
    BytesOutput& operator=(const BytesOutput&) = delete;

    std::span<std::uint8_t> memory() override {
        return {reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(object_)),
                static_cast<std::size_t>(PyBytes_GET_SIZE(object_))};
    }

    // Without the GIL. Doubles at least, so that a text output several times
    // its input's size takes the GIL only a few times; a large object is
    // moved by remapping its pages, not by copying them.
    std::span<std::uint8_t> grow(std::size_t bytes) override {
        const std::size_t now = static_cast<std::size_t>(PyBytes_GET_SIZE(object_));
        const std::size_t larger = std::max(bytes, 2 * now);
        py::gil_scoped_acquire held;
        // A failed resize has freed the object and set MemoryError.
        if (_PyBytes_Resize(&object_, size(larger)) != 0) {
            PyErr_Clear();
            throw std::bad_alloc();
        }
        preferHugePages(PyBytes_AS_STRING(object_), larger);
        return memory();
    }

    // With the GIL held: the object, cut to the bytes written.
    py::bytes take(std::size_t bytes) {
        if (_PyBytes_Resize(&object_, size(bytes)) != 0) {
            throw py::error_already_set();
        }
        return py::reinterpret_steal<py::bytes>(std::exchange(object_, nullptr));
    }

private:
    static Py_ssize_t size(std::size_t bytes) {
        if (bytes > static_cast<std::size_t>(std::numeric_limits<Py_ssize_t>::max())) {
            throw std::bad_alloc();
        }
        return static_cast<Py_ssize_t>(bytes);
    }

    PyObject* object_; // owned; null once taken or after a failed resize
};

py::tuple memoryReport(std::span<const std::uint8_t> input, std::span<const std::uint8_t> output);

py::tuple convertBytesObject(const py::handle& data, const py::handle& to, const py::object& stop,
                             const py::object& progress) {
    Options options;
    options.target = targetNamed(to);
    HeldBuffer input(data);
    WatchedCall call(stop, progress);
    call.attach(options);
    BytesOutput output(detail::likelyOutputBytes(input.bytes().size()));
    const std::size_t written =
        call.run([&] { return detail::convertBytesInto(input.bytes(), output, options); });
    py::bytes converted = output.take(written);
    const std::string_view view = converted;
    return py::make_tuple(
        converted, memoryReport(input.bytes(),
                                {reinterpret_cast<const std::uint8_t*>(view.data()), view.size()}));
}

// The caller's writable buffer, which does not grow: a conversion that
// needs more fails with NoRoom.
struct NoRoom {};

class FixedOutput final : public detail::GrowableOutput {
public:
    explicit FixedOutput(std::span<std::uint8_t> memory) : memory_(memory) {}
    std::span<std::uint8_t> memory() override { return memory_; }
    std::span<std::uint8_t> grow(std::size_t) override { throw NoRoom{}; }

private:
    std::span<std::uint8_t> memory_;
};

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
    FixedOutput output({static_cast<std::uint8_t*>(view.buf), static_cast<std::size_t>(view.len)});
    WatchedCall call(stop, progress);
    call.attach(options);
    try {
        const std::size_t written =
            call.run([&] { return detail::convertBytesInto(input.bytes(), output, options); });
        return memoryReport(input.bytes(), output.memory().first(written));
    } catch (const NoRoom&) {
        throw py::value_error("out holds " + std::to_string(view.len) +
                              " bytes, too few for the conversion");
    }
}

// The report of a conversion in memory, read back from its two headers.
py::tuple memoryReport(std::span<const std::uint8_t> input, std::span<const std::uint8_t> output) {
    Report report;
    const Layout given = readLayout(input);
    report.inputFormat = given.format;
    report.outputFormat = readLayout(output).format;
    report.elements = given.elements;
    report.bytesRead = input.size();
    report.bytesWritten = output.size();
    report.copiedUnchanged =
        report.inputFormat == report.outputFormat && std::ranges::equal(input, output);
    return reportTuple(report);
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
