// How the library's exceptions reach Python: a file that is not a convertible
// PLY raises plyswap.PlyError (a ValueError), a failed system call the OSError
// subclass its errno selects (FileNotFoundError, PermissionError...), with the
// file as the caller named it. Called with the GIL held.
#pragma once

#include <pybind11/pybind11.h>

#include <exception>

namespace plyswap::python {

// Puts plyswap.PlyError and plyswap.Stopped in the module and translates the
// library's exceptions from then on; gives Stopped.
pybind11::object registerErrors(pybind11::module_& module);

// The names of a conversion's two files as the caller gave them, for the
// OSError a FileError becomes; either may be None (bytes in memory).
struct FileNames {
    pybind11::object input = pybind11::none();
    pybind11::object output = pybind11::none();
};

// Runs call, turning a FileError into an OSError that carries the matching
// name of files. Other exceptions pass through to the translators.
template <typename Call>
auto withFileNames(const FileNames& names, Call&& call) -> decltype(call());

// The OSError of errorNumber, naming the input's or the output's file, with
// the library's account of what it could not do ("cannot create a temporary
// file for 'out.ply'") as its note: the system's words alone can mislead
// (ENOENT for an output that exists, when its folder takes no new file).
[[noreturn]] void raiseFileError(const FileNames& names, int errorNumber, bool onInput,
                                 const char* account);
[[noreturn]] void raisePlyError(const FileNames& names, const char* message);

// Sets Python's error indicator to the exception a library exception
// becomes; false (and nothing set) for one that is not the library's.
bool setPythonError(const std::exception_ptr& pointer);

// The Python exception object a conversion's failure becomes, for a caller
// that collects failures instead of raising them. Rethrows what is not the
// library's (an out-of-memory, a bug).
pybind11::object failureOf(const std::exception_ptr& pointer, const FileNames& names);

} // namespace plyswap::python

#include <plyswap/plyswap.hpp>

template <typename Call>
auto plyswap::python::withFileNames(const FileNames& names, Call&& call) -> decltype(call()) {
    try {
        return call();
    } catch (const plyswap::FileError& error) {
        raiseFileError(names, error.code().value(), error.side() == FileError::Side::input,
                       error.what());
    } catch (const plyswap::UsageError&) {
        throw;
    } catch (const plyswap::Error& error) {
        raisePlyError(names, error.what());
    }
}
