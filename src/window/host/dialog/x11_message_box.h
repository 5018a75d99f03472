// The program's message boxes on X11: the error dialog (Yes, No), the critical
// boxes and the alerts (OK). Each call opens its own display connection and
// window on the calling thread and blocks that thread until the box is
// answered; the console window keeps running on its own connection.
#pragma once

#include "window/errors/error_dialog.h"

// The WM_CLASS name of every box; with the caption in the title, it is how a
// person's tools (and the end-to-end tests) tell a box from the console.
inline constexpr const char* messageBoxClassName = "plyswap-dialog";

class X11MessageBox : public ErrorDialog {
public:
    X11MessageBox() = default;

    // Yes or Y continue; No or N stops. The box's close button does nothing
    // (a box destroyed by someone else continues, as one never shown does).
    bool askContinue(const std::string& caption, const std::string& text) override;
    void showNotice(const std::string& caption, const std::string& text) override;
};
