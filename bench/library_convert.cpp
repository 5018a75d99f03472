// The library's face in the benchmark: converts one file into another with
// plyswap::convertFile, as a program that links the library would.
//
// Usage: library_convert INPUT OUTPUT
#include <plyswap/plyswap.h>

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: library_convert INPUT OUTPUT\n");
        return 2;
    }
    try {
        plyswap::convertFile(argv[1], argv[2]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "library_convert: %s\n", error.what());
        return 1;
    }
    return 0;
}
