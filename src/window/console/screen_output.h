// Printing onto the current output target of a Console: the fit rule, the
// deferred wrap at the last column, the ten control bytes and the scrolling
// of the print area (rows 1-24; row 25 stays put). Program thread only.
#pragma once

#include "window/console/console.h"
#include "window/text/text_value.h"

// Starts a new line first when the text would not fit in the rest of the row.
void makeFit(Console& console, const TextValue& text);

// Puts the bytes on the screen; with endLine, finishes the line afterwards.
// Does nothing while an error is pending.
void printText(Console& console, const TextValue& text, bool endLine);

// Cursor to column 1 of the next row, scrolling the print area when needed.
void newLine(TextScreen& screen);

// Raises 5 for rows outside the screen.
void setPrintArea(Console& console, int top, int bottom);
