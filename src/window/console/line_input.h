// Reading keys and reply lines from the KeyQueue, echoed on the screen with
// Backspace, Tab, the quote and comma rules and a 255-byte limit. Program
// thread only; a stop of the host ends the wait within one poll.
#pragma once

#include "window/console/console.h"
#include "window/text/text_value.h"

// 0 bytes (queue empty), 1 byte (ordinary key) or 0 and a scan code.
TextValue readKey(Console& console);

// Fills target with the parsed reply. Returns early, target untouched, when
// an error is pending; returns at once when the host is stopping (the caller
// checks that flag).
void readReply(Console& console, TextValue& target, bool endLine);
