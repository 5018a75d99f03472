#include "python_errors.h"

#include <plyswap/plyswap.hpp>

#include <cerrno>
#include <system_error>

namespace py = pybind11;

namespace plyswap::python {
namespace {

// plyswap.PlyError and plyswap.Stopped, taken once at import and kept for
// the life of the process; read with the GIL held.
PyObject* plyErrorType = nullptr;
PyObject* stoppedType = nullptr;

void setPlyError(const char* message, PyObject* filename) {
    const py::object error = py::reinterpret_steal<py::object>(PyObject_CallFunction(
        plyErrorType, "sO", message, filename == nullptr ? Py_None : filename));
    if (error) {
        PyErr_SetObject(plyErrorType, error.ptr());
    }
}

} // namespace

bool setPythonError(const std::exception_ptr& pointer) {
    try {
        std::rethrow_exception(pointer);
    } catch (const plyswap::UsageError& error) {
        // A mistake in the call, not in the file.
        PyErr_SetString(PyExc_ValueError, error.what());
    } catch (const plyswap::Error& error) {
        setPlyError(error.what(), nullptr);
    } catch (const plyswap::Stopped&) {
        PyErr_SetString(stoppedType, "stopped");
    } catch (const plyswap::FileError& error) {
        // Reached only when no names were given for the call.
        errno = error.code().value();
        PyErr_SetFromErrno(PyExc_OSError);
    } catch (const std::system_error& error) {
        if (error.code().category() == std::generic_category() ||
            error.code().category() == std::system_category()) {
            errno = error.code().value();
            PyErr_SetFromErrno(PyExc_OSError);
        } else {
            PyErr_SetString(PyExc_OSError, error.what());
        }
    } catch (...) {
        return false;
    }
    return true;
}

py::object failureOf(const std::exception_ptr& pointer, const FileNames& names) {
    try {
        withFileNames(names, [&] { std::rethrow_exception(pointer); });
    } catch (py::error_already_set& raised) {
        return raised.value();
    } catch (...) {
        if (!setPythonError(std::current_exception())) {
            throw;
        }
        // The error indicator holds the exception now: take it as an object.
        return py::error_already_set().value();
    }
    return py::none();
}

py::object registerErrors(py::module_& module) {
    // Made in Python, so that they pickle by name and keep their file name.
    const py::module_ errors = py::module_::import("plyswap._errors");
    plyErrorType = py::object(errors.attr("PlyError")).release().ptr();
    stoppedType = py::object(errors.attr("Stopped")).release().ptr();
    module.attr("PlyError") = errors.attr("PlyError");
    module.attr("Stopped") = errors.attr("Stopped");
    py::register_exception_translator([](std::exception_ptr pointer) {
        // What is not the library's goes on to pybind11's own translators.
        if (pointer && !setPythonError(pointer)) {
            std::rethrow_exception(pointer);
        }
    });
    return errors.attr("Stopped");
}

void raisePlyError(const FileNames& names, const char* message) {
    setPlyError(message, names.input.is_none() ? nullptr : names.input.ptr());
    throw py::error_already_set();
}

void raiseFileError(const FileNames& names, int errorNumber, bool onInput, const char* account) {
    // OSError(errno, strerror, filename) picks the subclass by errno, as the
    // built-in open() does: ENOENT gives FileNotFoundError, EACCES
    // PermissionError, and so on.
    const py::object& name = onInput ? names.input : names.output;
    errno = errorNumber;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name.is_none() ? nullptr : name.ptr());
    py::error_already_set raised;
    // A note (Python 3.11 on) shows under the exception's line in a
    // traceback; str() and the attributes stay what any OSError has.
    if (py::hasattr(raised.value(), "add_note")) {
        raised.value().attr("add_note")(account);
    }
    throw raised;
}

} // namespace plyswap::python
