// Questions the command-line front end asks about names and standard
// streams before it converts anything.
#pragma once

#include <string>

// The name leads to an existing folder (through symbolic links).
bool isFolder(const std::string& name);

// Standard error is a terminal, where a progress line may be redrawn.
bool standardErrorIsTerminal();
