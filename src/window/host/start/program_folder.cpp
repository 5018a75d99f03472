#include "window/host/start/program_folder.h"

std::string programFolder(const std::string& programPath) {
    const auto separator = programPath.find_last_of("/\\");
    if (separator == std::string::npos) {
        const auto colon = programPath.find(':');
        return colon == std::string::npos ? std::string() : programPath.substr(0, colon + 1);
    }
    // A root keeps its separator: without it "C:" would mean the drive's
    // current directory and "" nothing at all.
    const bool inRoot = separator == 0 || (separator == 2 && programPath[1] == ':');
    return programPath.substr(0, inRoot ? separator + 1 : separator);
}

std::string folderToEnter(const std::string& programPath, NameFolder rule) {
    return rule == NameFolder::programFolder ? programFolder(programPath) : std::string();
}
