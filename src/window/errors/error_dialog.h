// The boxes the program shows on failure, behind an interface so that the
// core runs without a display. The host draws real windows; tests script the
// answers. Called from whichever thread raises the failure; each call blocks
// that thread until the box is answered.
#pragma once

#include <string>

class ErrorDialog {
public:
    virtual ~ErrorDialog() = default;

    // A box with Yes and No. Returns false only for No: any other way the box
    // goes away (closed, or it could not be shown at all) means "continue".
    virtual bool askContinue(const std::string& caption, const std::string& text) = 0;

    // A box with OK only (critical errors and alerts); returns once it has
    // been dismissed, or at once when it cannot be shown.
    virtual void showNotice(const std::string& caption, const std::string& text) = 0;
};
