#pragma once
// Names read from a disk become path components only through here.
//
// A file or folder name in an MFT record, a recycled file's former path or a
// volume label is outside input: it may hold separators, "..", NUL or
// control characters, or be longer than the destination allows. Whatever it
// holds, the result is one harmless component of the folder it is put in.

#include <QString>

// One path component for the destination file system: separators, NUL,
// control characters and unpaired surrogates replaced, "", "." and ".."
// replaced, cut to 255 bytes of UTF-8 with the extension kept.
QString safeName(const QString& name);

// "名称 (n).ext": the n-th free variant of a name (n >= 2); the extension is
// the part after the last dot that is not the first character.
QString nameVariant(const QString& name, int n);
