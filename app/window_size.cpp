/*
 * Pins a window to the desktop by giving it equal minimum and maximum sizes; others stay
 * untouched.
 */
#include "app/window_size.h"

#include <QWidget>

bool fixesWindowToDesktop(int desktopWidth) { return desktopWidth >= 600 && desktopWidth <= 800; }

void applyDesktopSizeRule(QWidget& window, const QSize& desktop) {
    if (!fixesWindowToDesktop(desktop.width())) return;
    window.setMinimumSize(desktop);
    window.setMaximumSize(desktop);
}
