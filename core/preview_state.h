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

// True when `content` begins with a byte-order mark: UTF-16 in either order
// or UTF-8. Such texts are not previewed; everything else is read as GBK.
bool startsWithByteOrderMark(const QByteArray& content);

// Text of a text file's bytes for the preview: "此文件编码不支持预览" for a
// text with a byte-order mark, otherwise the bytes decoded as GBK.
QString previewText(const QByteArray& content);
