// An error dialog for targets that look at errors through the error state:
// every question is answered Yes and nothing is shown.
#pragma once

#include "window/errors/error_dialog.h"

#include <string>

namespace fuzzcheck {

struct QuietDialog final : ErrorDialog {
    bool askContinue(const std::string&, const std::string&) override { return true; }
    void showNotice(const std::string&, const std::string&) override {}
};

} // namespace fuzzcheck
