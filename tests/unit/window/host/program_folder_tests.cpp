#include "window/host/start/program_folder.h"

#include <gtest/gtest.h>

TEST(ProgramFolder, IsThePathUpToItsLastSeparator) {
    struct Case {
        const char* path;
        const char* folder;
    };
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

// Installed copies stay in the folder they were started from wherever they
// lie and whoever may write there (root may write /usr/bin and its own
// ~/.local/bin); only the build tree's copy enters its own folder.
TEST(ProgramFolder, OnlyTheBuildTreeCopyEntersItsOwnFolder) {
    struct Case {
        const char* path;
        NameFolder rule;
        const char* entered;
    };
    const Case cases[] = {
        {"/usr/bin/plyswap", NameFolder::startingFolder, ""},
        {"/usr/local/bin/plyswap", NameFolder::startingFolder, ""},
        {"/root/.local/bin/plyswap", NameFolder::startingFolder, ""},
        {"/home/user/.local/bin/plyswap", NameFolder::startingFolder, ""},
        {"/home/user/plyswap/build/plyswap", NameFolder::programFolder, "/home/user/plyswap/build"},
        {"/usr/bin/plyswap", NameFolder::programFolder, "/usr/bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(folderToEnter(c.path, c.rule), c.entered);
    }
}
