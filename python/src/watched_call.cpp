/*
 * Lets a running conversion be stopped from Python and report its progress there. attach() hooks
 * the stop flag and a progress lambda into the options; the lambda only records figures under
 * mutex_ and touches no Python. look() is the side that needs the GIL: it polls signals and the
 * stop object, then hands the newest figures to the callback. An exception raised on the way is
 * parked by catchRaised(), which also sets the stop flag, and raiseCaught() throws it later.
 * registerErrors()'s Stopped type has to reach setStoppedType() before a stop can be raised.
 */
#include "watched_call.h"

#include <pythread.h>

namespace py = pybind11;

namespace plyswap::python {
namespace {

// Written once at import with the GIL held; read with the GIL held.
unsigned long mainThreadIdent = 0;
PyObject* stoppedType = nullptr; // owned for the life of the process

} // namespace

void noteMainThread() {
    mainThreadIdent =
        py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
}

void setStoppedType(py::object type) {
    stoppedType = type.release().ptr();
}

WatchedCall::WatchedCall(py::object stop, py::object progress)
    : stopObject_(std::move(stop)), progress_(std::move(progress)),
      onMainThread_(PyThread_get_thread_ident() == mainThreadIdent) {
    // Python runs signal handlers on its main thread only, so a call from another thread with
    // neither object has nothing to look at.
    watching_ = onMainThread_ || !stopObject_.is_none() || !progress_.is_none();
}

WatchedCall::~WatchedCall() {
    // Only left over when the call ends by another exception; the GIL is held
    // then, as pybind11 unwinds into Python with it.
    Py_XDECREF(type_);
    Py_XDECREF(value_);
    Py_XDECREF(traceback_);
}

void WatchedCall::attach(plyswap::Options& options) {
    // The options now point into this object, and the lambda holds this, so it must stay in place
    // until the conversion is done with them.
    options.stop = &stop_;
    if (!progress_.is_none()) {
        options.progress = [this](const plyswap::Progress& progress) {
            {
                std::lock_guard lock(mutex_);
                figures_.bytesRead = progress.bytesRead;
                figures_.bytesWritten = progress.bytesWritten;
                figures_.totalBytes = progress.totalBytes;
                ++figures_.serial;
            }
        };
    }
}

void WatchedCall::startFile(std::size_t index, std::size_t files) {
    std::lock_guard lock(mutex_);
    // The serial carries on across files instead of restarting, so look() sees the new file as a
    // change even before a byte is read. A total of -1 reaches the callback as None.
    figures_ = {0, 0, -1, index, files, figures_.serial + 1};
}

bool WatchedCall::waitForStop(std::chrono::milliseconds time) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, time, [this] { return stopped(); });
    return stopped();
}

void WatchedCall::catchRaised() {
    if (type_ == nullptr) {
        PyErr_Fetch(&type_, &value_, &traceback_);
    } else {
        PyErr_Clear(); // the first reason is the one raised
    }
    stopNow();
}

void WatchedCall::stopNow() {
    {
        // Without the lock, the store and the notify could fall between waitForStop()'s test and
        // its sleep, which would then last the full time.
        std::lock_guard lock(mutex_);
        stop_.store(true, std::memory_order_relaxed);
    }
    changed_.notify_all();
}

void WatchedCall::look(bool final) {
    if (!final && !stopped()) {
        if (onMainThread_ && PyErr_CheckSignals() != 0) {
            catchRaised();
        } else if (!stopObject_.is_none()) {
            const py::object isSet = py::reinterpret_steal<py::object>(
                PyObject_CallMethod(stopObject_.ptr(), "is_set", nullptr));
            // -1 covers both a failed is_set() and a result whose truth test raised.
            const int set = isSet ? PyObject_IsTrue(isSet.ptr()) : -1;
            if (set < 0) {
                catchRaised();
            } else if (set == 1) {
                stoppedByObject_ = true;
                stopNow();
            }
        }
    }
    if (progress_.is_none() || type_ != nullptr) {
        return;
    }
    Figures now;
    {
        std::lock_guard lock(mutex_);
        now = figures_;
    }
    // Updates between two looks merge: with 3 delivered and the serial now at 6, the callback runs
    // once, with the figures of 6.
    if (now.serial == delivered_) {
        return;
    }
    delivered_ = now.serial;
    const py::object total =
        now.totalBytes < 0 ? py::object(py::none()) : py::object(py::int_(now.totalBytes));
    const py::object called = py::reinterpret_steal<py::object>(PyObject_CallFunctionObjArgs(
        progress_.ptr(), py::int_(now.file).ptr(), py::int_(now.files).ptr(),
        py::int_(now.bytesRead).ptr(), py::int_(now.bytesWritten).ptr(), total.ptr(), nullptr));
    if (!called) {
        catchRaised();
    }
}

void WatchedCall::raiseCaught(bool stoppedToo) {
    if (type_ != nullptr) {
        PyErr_Restore(type_, value_, traceback_);
        // PyErr_Restore took over the references; left in place, the destructor would release them
        // again.
        type_ = value_ = traceback_ = nullptr;
        throw py::error_already_set();
    }
    if (stoppedToo && stoppedByObject_) {
        PyErr_SetString(stoppedType, "stopped: the stop object was set");
        throw py::error_already_set();
    }
}

} // namespace plyswap::python
