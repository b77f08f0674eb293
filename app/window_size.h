#pragma once
// On a small desktop the window takes the whole desktop and keeps it; on any
// other it starts at its designed size and stays resizable.

#include <QSize>

class QWidget;

// True when a desktop of this width is small enough for the window to be
// fixed to it (600 to 800 pixels wide, both included).
bool fixesWindowToDesktop(int desktopWidth);

// Applies the rule to `window` for a desktop of size `desktop`.
void applyDesktopSizeRule(QWidget& window, const QSize& desktop);
