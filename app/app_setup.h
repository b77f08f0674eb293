#pragma once
// Start-up steps of the window program that belong to no window.

// The pictures compiled into the program. The window layer is a static
// library, whose resources are linked in only when asked for by name.
void loadAppResources();

// The interface names the Chinese families "楷体" and "黑体"; on systems
// without them, they resolve to installed CJK families instead, so that no
// text shows as boxes.
void installCjkFontSubstitutes();
