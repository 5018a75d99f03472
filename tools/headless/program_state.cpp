/*
 * Ties the pieces of one run together by reference, gives the error state a hook that flushes the
 * channel table, and reads the screen back as text.
 */
#include "headless/program_state.h"

namespace {

void handOverWrites(void* channels) {
    flushAllChannels(*static_cast<ChannelTable*>(channels));
}

} // namespace

ProgramState::ProgramState(ErrorDialog& dialog, FileSystem& files)
    : errors(flags, dialog), console(screen, keys, errors),
      channels(errors, files), context{flags, errors, console, channels} {
    // Every wait and every way out hands the written bytes over first.
    errors.flushHook = {handOverWrites, &channels, std::this_thread::get_id()};
}

std::string ProgramState::row(int number) const {
    return rowText(screen, number);
}

std::vector<std::string> ProgramState::trimmedRows() const {
    std::vector<std::string> all;
    for (int number = 1; number <= TextScreen::screenRows; ++number) {
        std::string text = row(number);
        // On a blank row find_last_not_of returns npos, and npos + 1 wraps to 0, so the whole row
        // is erased and an empty string is kept.
        text.erase(text.find_last_not_of(' ') + 1);
        all.push_back(std::move(text));
    }
    return all;
}
