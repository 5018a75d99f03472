// The folder in which typed file names are resolved. A copy of the program
// run from its build tree resolves them in the folder that holds the program
// file, whatever the directory it was started from; an installed copy (the
// packages, any `cmake --install`, in /usr/bin or ~/.local/bin alike, run by
// root or anyone) resolves them in the folder it was started from, where
// the user's files are. Which of the two a program is does not depend on
// where it lies or who may write there: the build links that fact into each
// executable (see NameFolder). Pure: any thread.
#pragma once

#include <string>

// The folder part of a full program path: everything before the last '/' or
// '\'; the root itself for a file directly in a root ("/plyswap" gives "/",
// "C:\plyswap" gives "C:\"); for a path with neither separator but a drive
// colon, everything up to and including the colon. Empty when the path names
// no folder at all.
std::string programFolder(const std::string& programPath);

// Where typed names are resolved.
enum class NameFolder {
    programFolder,  // the copy in the build tree
    startingFolder, // an installed copy
};

// Fixed when the program is linked: the build-tree program and the program
// that is installed are linked from the same objects, each with its own
// definition of this constant.
extern const NameFolder typedNameFolder;

// The folder to make current at start-up for the program at programPath;
// empty to stay in the folder it was started from.
std::string folderToEnter(const std::string& programPath, NameFolder rule);
