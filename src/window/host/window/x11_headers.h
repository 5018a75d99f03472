// The X11 headers, with X's own KeyCode renamed XKeyCode: the program has a
// KeyCode of its own (key_table.h). Include this after the program's headers,
// since X also defines macros such as None, Bool and Status.
#pragma once

#define KeyCode XKeyCode
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#undef KeyCode
