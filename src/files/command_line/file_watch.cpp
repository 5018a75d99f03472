// The texts of a FileWatch.

#include "files/command_line/file_watch.h"

#include <cstring>

// Turns a FileWatch record into words, letting a noted problem win over the errno's system text.
std::string systemErrorText(int code) {
    return std::strerror(code);
}

std::string FileWatch::text() const {
    if (!lastProblem.empty()) {
        return lastProblem;
    }
    return lastError != 0 ? systemErrorText(lastError) : std::string();
}
