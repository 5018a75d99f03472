// Questions the front ends ask about names and standard streams before they
// convert anything.
#pragma once

#include <string>

// The name leads to an existing folder (through symbolic links).
bool isFolder(const std::string& name);

// The user may create files in the folder (write and search permission for
// the real user, as access() tells).
bool isWritableFolder(const std::string& name);

// Standard error is a terminal, where a progress line may be redrawn.
bool standardErrorIsTerminal();
