/*
 * Checks, over Unix and Windows spellings, which folder is cut from a program's path.
 */
#include "host/program_folder.h"

#include <gtest/gtest.h>

TEST(ProgramFolder, IsThePathUpToItsLastSeparator) {
    struct Case {
        const char* path;
        const char* folder;
    };
    // A root keeps its separator, so "/plyswap" gives "/" and not an empty text, which stands for
    // a bare name.
    const Case cases[] = {
        {"/opt/plyswap/bin/plyswap", "/opt/plyswap/bin"},
        {"/plyswap", "/"},
        {"C:\\tools\\plyswap.exe", "C:\\tools"},
        {"C:\\plyswap.exe", "C:\\"},
        {"C:/plyswap.exe", "C:/"},
        {"D:plyswap.exe", "D:"},
        {"\\\\server\\share\\plyswap.exe", "\\\\server\\share"},
        {"dir/sub\\plyswap", "dir/sub"},
        {"plyswap", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(programFolder(c.path), c.folder);
    }
}
