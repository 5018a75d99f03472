// What tells the console window apart on the desktop: its class, by which
// taskbars match it to the desktop entry (StartupWMClass=plyswap), and its
// icon, drawn from the same picture as the desktop icon. Window thread only.
#pragma once

#include "window/host/window/x11_headers.h"

inline constexpr const char* consoleWindowClass = "plyswap";

// Sets WM_CLASS and _NET_WM_ICON on the window; the title is left as it is.
void nameConsoleWindow(Display* display, Window window);
