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
    bool characterDevice = false; // a terminal, /dev/null
    // Names the file has in its file system (hard links).
    std::uint64_t links = 0;
    // Why it leads nowhere: the system's errno (ENOENT, ENAMETOOLONG, EBADF
    // for a closed standard stream, ...); 0 when it exists.
    int error = 0;
    // Together they tell one file whatever path names it.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    bool sameFileAs(const PathFacts& other) const {
        return exists && other.exists && device == other.device && inode == other.inode;
    }
};

PathFacts pathFacts(const std::string& name);

// The same for standard input and output; exists is false when closed.
PathFacts standardInputFacts();
PathFacts standardOutputFacts();

// Standard output is a pipe whose reader has gone (writing would fail with
// EPIPE).
bool standardOutputReaderGone();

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
