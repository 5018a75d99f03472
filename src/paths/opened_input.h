// An input of the command line opened read-only by its exact name, for a
// conversion that streams into standard output. Never created: a missing
// input stays missing.
#pragma once

#include <string>

class OpenedInput {
public:
    explicit OpenedInput(const std::string& name);
    ~OpenedInput();
    OpenedInput(const OpenedInput&) = delete;
    OpenedInput& operator=(const OpenedInput&) = delete;

    // -1 when the open failed; error() then tells why.
    int descriptor() const { return descriptor_; }
    int error() const { return error_; }

private:
    int descriptor_ = -1;
    int error_ = 0;
};
