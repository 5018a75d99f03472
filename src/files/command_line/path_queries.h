// Questions the front ends ask about names and standard streams before they
// convert anything.
#pragma once

#include <cstdint>
#include <string>

// What a name leads to, through symbolic links, when it leads anywhere.
struct PathFacts {
    bool exists = false;
    bool regularFile = false;
    bool folder = false;
    // Together they tell one file whatever path names it.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    bool sameFileAs(const PathFacts& other) const {
        return exists && other.exists && device == other.device && inode == other.inode;
    }
};

PathFacts pathFacts(const std::string& name);

// The same for standard output; exists is false when it is closed.
PathFacts standardOutputFacts();

// The name leads to an existing folder (through symbolic links).
bool isFolder(const std::string& name);

// The user may create files in the folder (write and search permission for
// the real user, as access() tells).
bool isWritableFolder(const std::string& name);

// Standard error is a terminal, where a progress line may be redrawn.
bool standardErrorIsTerminal();

// Standard output is a terminal, where binary bytes would be taken for
// commands.
bool standardOutputIsTerminal();
