// What every channel test needs: a clean error state with a dialog that is
// never asked (ordinary errors only stay pending), and small helpers to turn
// transfer buffers into strings and back.
#pragma once

#include "window/errors/error_dialog.h"
#include "window/errors/host_flags.h"
#include "window/errors/runtime_error.h"
#include "window/files/file_channel.h"
#include "window/text/fixed_text.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

namespace filetest {

class SilentDialog final : public ErrorDialog {
public:
    bool askContinue(const std::string&, const std::string&) override { return true; }
    void showNotice(const std::string&, const std::string&) override {}
};

struct ErrorFixture {
    HostFlags flags;
    SilentDialog dialog;
    ErrorState errors{flags, dialog};

    std::int32_t pending() const { return errors.pendingError.load(); }
    // What the user's "continue" does to the error state.
    void clear() {
        errors.pendingError = 0;
        errors.eventFlag = false;
    }
};

inline FixedText blockOf(std::string_view bytes) {
    FixedText block(static_cast<std::int32_t>(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), block.data());
    return block;
}

inline std::string textOf(const FixedText& block) { return std::string(block.view()); }

} // namespace filetest
