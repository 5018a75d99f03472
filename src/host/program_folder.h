// The folder that holds the program file: it becomes the current directory
// at start-up, so typed file names are found beside the program whatever the
// directory it was started from (unless the user cannot write that folder,
// as for an installed copy: see the start-up). Pure: any thread.
#pragma once

#include <string>

// The folder part of a full program path: everything before the last '/' or
// '\'; the root itself for a file directly in a root ("/plyswap" gives "/",
// "C:\plyswap" gives "C:\"); for a path with neither separator but a drive
// colon, everything up to and including the colon. Empty when the path names
// no folder at all.
std::string programFolder(const std::string& programPath);
