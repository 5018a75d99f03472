// A clean error state for one test: no pending error, and a dialog that is
// never expected to be shown by the text operations.
#pragma once

#include "window/errors/error_dialog.h"
#include "window/errors/host_flags.h"
#include "window/errors/runtime_error.h"

#include <string>

namespace textTests {

class SilentDialog : public ErrorDialog {
public:
    bool askContinue(const std::string&, const std::string&) override { return true; }
    void showNotice(const std::string&, const std::string&) override {}
};

struct TestErrors {
    HostFlags flags;
    SilentDialog dialog;
    ErrorState state{flags, dialog};

    std::int32_t pending() const { return state.pendingError.load(); }
};

} // namespace textTests
