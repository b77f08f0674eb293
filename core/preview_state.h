#pragma once
// What the preview panel shows, apart from its widgets: the file clicked
// last (kept by the session, written by the tree click, read by the panel
// and by the data extraction that fills the scratch files) and the pure
// steps of turning a scratch file into something to show.

#include <QByteArray>
#include <QImage>
#include <QString>

// The file row clicked last: its name, and its extension in lower case.
struct PreviewSelection {
    QString fileName;
    QString extension;
};

enum class PreviewKind { Picture, Text, None };

// Exact comparison: callers store the extension in lower case, and any other
// spelling has no preview.
PreviewKind previewKindOf(const QString& extension);

// A picture taken from a damaged disk may claim any size; decoding it could
// exhaust memory. Pictures above this many pixels are not loaded.
constexpr qint64 kMaxPreviewPixels = 64LL * 1024 * 1024;

// Loads the picture at `path`, its format judged by the content. A file that
// is not a readable picture, or whose declared size is unknown or above
// kMaxPreviewPixels, gives a null image.
QImage loadPreviewPicture(const QString& path);

// A text preview shows what fits in a small window; a multi-gigabyte log
// read whole would exhaust memory. Only this many leading bytes are read.
constexpr qint64 kMaxPreviewTextBytes = 256 * 1024;

// How the preview reads a text's bytes.
enum class TextEncoding { Utf8WithMark, Utf16LE, Utf16BE, Utf8, Gbk };

// A byte-order mark (UTF-8, UTF-16 in either order) says how a text is
// written; without one, bytes that are valid UTF-8 are taken as UTF-8 (most
// texts written today), anything else as GBK (the older Chinese texts).
// `cutShort`: the bytes are only the start of the file, so a character cut
// in two at their end does not make them invalid.
TextEncoding previewEncodingOf(const QByteArray& content, bool cutShort = false);

// True when `bytes` are well-formed UTF-8: no stray continuation byte, no
// overlong form, no surrogate, nothing above U+10FFFF. With `cutShort`, an
// unfinished character at the very end is allowed.
bool isValidUtf8(const QByteArray& bytes, bool cutShort = false);

// Text of a text file's bytes for the preview, decoded as
// previewEncodingOf says (the mark itself left out), with DOS and old Mac
// line ends made plain ones.
QString previewText(const QByteArray& content, bool cutShort = false);
