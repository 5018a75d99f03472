// Linked into the program that is installed only.
#include "window/host/start/program_folder.h"

const NameFolder typedNameFolder = NameFolder::startingFolder;
