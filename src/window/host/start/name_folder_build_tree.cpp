// Linked into the program that runs from the build tree only.
#include "window/host/start/program_folder.h"

const NameFolder typedNameFolder = NameFolder::programFolder;
