#include "interrupt_watch.h"

#include <pythread.h>

namespace py = pybind11;

namespace plyswap::python {
namespace {

// Often enough that Ctrl+C feels immediate, seldom enough that taking the GIL
// costs nothing measurable even when other Python threads hold it.
constexpr auto checkInterval = std::chrono::milliseconds(50);

// Written once at import with the GIL held; read with the GIL held.
unsigned long mainThreadIdent = 0;

} // namespace

void InterruptWatch::noteMainThread() {
    mainThreadIdent =
        py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
}

InterruptWatch::InterruptWatch()
    : onMainThread_(PyThread_get_thread_ident() == mainThreadIdent),
      nextCheck_(std::chrono::steady_clock::now() + checkInterval) {}

InterruptWatch::~InterruptWatch() {
    // Only left over when the call ends by another exception; the GIL is held
    // then, as pybind11 unwinds into Python with it.
    Py_XDECREF(type_);
    Py_XDECREF(value_);
    Py_XDECREF(traceback_);
}

void InterruptWatch::attach(plyswap::Options& options) {
    options.stop = &stop_;
    if (onMainThread_) {
        options.progress = [this](const plyswap::Progress&) { check(); };
    }
}

void InterruptWatch::check() {
    if (stop_.load(std::memory_order_relaxed)) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now < nextCheck_) {
        return;
    }
    nextCheck_ = now + checkInterval;
    py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() != 0) {
        PyErr_Fetch(&type_, &value_, &traceback_);
        stop_.store(true, std::memory_order_relaxed);
    }
}

void InterruptWatch::raiseIfInterrupted() {
    if (type_ == nullptr) {
        return;
    }
    PyErr_Restore(type_, value_, traceback_);
    type_ = value_ = traceback_ = nullptr;
    throw py::error_already_set();
}

} // namespace plyswap::python
