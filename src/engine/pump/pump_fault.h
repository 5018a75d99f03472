// How the file pump fails: a system call's errno on one side of the
// conversion, or a stop asked for through the caller's flag. Thrown on the
// converting thread (a writer thread's failure is carried over to it).
#pragma once

#include <stdexcept>
#include <string>

enum class PumpSide { input, output };

class PumpFault : public std::runtime_error {
public:
    // action: what was being done, in words ("read", "write", "rename").
    PumpFault(int error, PumpSide side, std::string action)
        : std::runtime_error(action), error_(error), side_(side) {}
    int error() const noexcept { return error_; }
    PumpSide side() const noexcept { return side_; }

private:
    int error_;
    PumpSide side_;
};

class PumpStopped : public std::runtime_error {
public:
    PumpStopped() : std::runtime_error("stopped") {}
};
