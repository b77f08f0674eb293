#pragma once
// Start-up steps of the window program that belong to no window.

// The pictures compiled into the program. The window layer is a static
// library, whose resources are linked in only when asked for by name.
void loadAppResources();

// The interface names the Chinese families "楷体" and "黑体"; on systems
// without them, they resolve to installed CJK families instead, so that no
// text shows as boxes.
void installCjkFontSubstitutes();

// Qt's own texts in Chinese: the file dialogs ("查找范围：", "取消") and the
// standard buttons of message boxes ("是"), from Qt's translation of
// qtbase (Debian's qttranslations5-l10n), looked for where Qt keeps its
// translations and, as a Windows build ships it, beside the program.
// Returns false when none was found: those texts then stay in English.
// Call once the application object exists.
bool installQtTranslations();
