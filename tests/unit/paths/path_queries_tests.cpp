// The questions the front ends ask about a name before they use it.

#include "support/headless_run.h"

#include "paths/path_queries.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

TEST(PathQueries, FoldersAreToldFromFiles) {
    CurrentFolder folder;
    fs::create_directory("folder");
    fs::create_symlink("folder", "link");
    writeFileBytes("plain", "x");
    EXPECT_TRUE(isFolder("folder"));
    EXPECT_TRUE(isFolder("folder/"));
    EXPECT_TRUE(isFolder("link"));
    EXPECT_FALSE(isFolder("plain"));
    EXPECT_FALSE(isFolder("missing"));
}

// An installed program tells a folder it may write outputs into from one it
// may not, such as the system's program folder.
TEST(PathQueries, OnlyAFolderTheUserMayWriteIsWritable) {
    CurrentFolder folder;
    fs::create_directory("open");
    fs::create_directory("locked");
    writeFileBytes("plain", "x");
    EXPECT_TRUE(isWritableFolder("open"));
    EXPECT_FALSE(isWritableFolder("plain"));
    EXPECT_FALSE(isWritableFolder("missing"));
    if (::getuid() != 0) {
        ::chmod("locked", 0555);
        EXPECT_FALSE(isWritableFolder("locked"));
        ::chmod("locked", 0755);
    }
}

} // namespace
