// Linked into the program that is installed only.
#include "host/program_folder.h"

const NameFolder typedNameFolder = NameFolder::startingFolder;
