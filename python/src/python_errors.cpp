#include "python_errors.h"

#include <plyswap/plyswap.h>

#include <system_error>

namespace py = pybind11;

namespace plyswap::python {

void registerErrors(py::module_& module) {
    // A ValueError, so that code that already catches bad input the usual way
    // catches this too.
    static py::exception<plyswap::Error> plyError(module, "PlyError", PyExc_ValueError);
    plyError.attr("__module__") = "plyswap";
    plyError.attr("__doc__") =
        "The input is not a PLY file plyswap can convert (a header that is not well formed, "
        "a body shorter than its header says...). The message says what and where.";

    py::register_exception_translator([](std::exception_ptr pointer) {
        try {
            if (pointer) {
                std::rethrow_exception(pointer);
            }
        } catch (const plyswap::Error& error) {
            plyError(error.what());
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
