#include "python_errors.h"

#include <plyswap/plyswap.h>

#include <cerrno>
#include <system_error>

namespace py = pybind11;

namespace plyswap::python {
namespace {

// plyswap.PlyError, made once at import and kept by the module; read with
// the GIL held.
PyObject* plyErrorType = nullptr;

} // namespace

bool setPythonError(const std::exception_ptr& pointer) {
    try {
        std::rethrow_exception(pointer);
    } catch (const plyswap::Error& error) {
        PyErr_SetString(plyErrorType, error.what());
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

void registerErrors(py::module_& module) {
    // A ValueError, so that code that already catches bad input the usual way
    // catches this too.
    static py::exception<plyswap::Error> plyError(module, "PlyError", PyExc_ValueError);
    plyError.attr("__module__") = "plyswap";
    plyError.attr("__doc__") =
        "The input is not a PLY file plyswap can convert (a header that is not well formed, "
        "a body shorter than its header says...). The message says what and where.";

    plyErrorType = plyError.ptr();
    py::register_exception_translator([](std::exception_ptr pointer) {
        // What is not the library's goes on to pybind11's own translators.
        if (pointer && !setPythonError(pointer)) {
            std::rethrow_exception(pointer);
        }
    });
}

void raiseFileError(const FileNames& names, int errorNumber, bool onInput) {
    // OSError(errno, strerror, filename) picks the subclass by errno, as the
    // built-in open() does: ENOENT gives FileNotFoundError, EACCES
    // PermissionError, and so on.
    const py::object& name = onInput ? names.input : names.output;
    errno = errorNumber;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name.is_none() ? nullptr : name.ptr());
    throw py::error_already_set();
}

} // namespace plyswap::python
