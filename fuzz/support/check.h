// The one way a fuzz target reports a broken property: the message on
// standard error and an abort, which the fuzzer records as a crash together
// with the input that caused it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzzcheck {

[[noreturn]] inline void fail(const std::string& what) {
    std::fprintf(stderr, "\nPROPERTY BROKEN: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

// Shows the bytes of a text with everything outside printable ASCII escaped.
inline std::string printable(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string shown;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 32 && b < 127 && b != '\\') {
            shown.push_back(c);
        } else {
            shown += "\\x";
            shown.push_back(digits[b >> 4]);
            shown.push_back(digits[b & 15]);
        }
    }
    return shown;
}

} // namespace fuzzcheck

// Checks a property; the message is only built when the property is broken,
// since it may print long texts.
#define FUZZ_REQUIRE(holds, message)                                                               \
    do {                                                                                           \
        if (!(holds)) {                                                                            \
            ::fuzzcheck::fail(message);                                                            \
        }                                                                                          \
    } while (false)
