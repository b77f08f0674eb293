#include "core/preview_state.h"

#include <QImageReader>
#include <QStringList>
#include <QTextCodec>

PreviewKind previewKindOf(const QString& extension) {
    static const QStringList pictures = {QStringLiteral("jpg"), QStringLiteral("bmp"), QStringLiteral("gif"),
                                         QStringLiteral("jpeg"), QStringLiteral("ico"), QStringLiteral("tiff"),
                                         QStringLiteral("png")};
    static const QStringList texts = {QStringLiteral("txt"), QStringLiteral("c"),   QStringLiteral("h"),
                                      QStringLiteral("cpp"), QStringLiteral("htm"), QStringLiteral("html")};
    if (pictures.contains(extension, Qt::CaseSensitive)) return PreviewKind::Picture;
    if (texts.contains(extension, Qt::CaseSensitive)) return PreviewKind::Text;
    return PreviewKind::None;
}

QImage loadPreviewPicture(const QString& path) {
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    // The declared size comes from the header alone, before any pixel is
    // decoded; a picture that will not say its size is not trusted either.
    const QSize declared = reader.size();
    if (!declared.isValid() || qint64(declared.width()) * declared.height() > kMaxPreviewPixels)
        return QImage();
    QImage image = reader.read();
    if (!image.isNull() && qint64(image.width()) * image.height() > kMaxPreviewPixels) return QImage();
    return image;
}

bool isValidUtf8(const QByteArray& bytes, bool cutShort) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const int n = bytes.size();
    int i = 0;
    while (i < n) {
        const unsigned char lead = p[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // The lead byte gives the length; the second byte's range rules out
        // overlong forms (E0, F0), surrogates (ED) and code points above
        // U+10FFFF (F4).
        int length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) length = 2;
        else if (lead == 0xE0) length = 3, low = 0xA0;
        else if (lead >= 0xE1 && lead <= 0xEC) length = 3;
        else if (lead == 0xED) length = 3, high = 0x9F;
        else if (lead >= 0xEE && lead <= 0xEF) length = 3;
        else if (lead == 0xF0) length = 4, low = 0x90;
        else if (lead >= 0xF1 && lead <= 0xF3) length = 4;
        else if (lead == 0xF4) length = 4, high = 0x8F;
        else return false;
        for (int k = 1; k < length; ++k) {
            if (i + k >= n) return cutShort;
            const unsigned char next = p[i + k];
            if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return false;
        }
        i += length;
    }
    return true;
}

TextEncoding previewEncodingOf(const QByteArray& content, bool cutShort) {
    if (content.startsWith("\xEF\xBB\xBF")) return TextEncoding::Utf8WithMark;
    if (content.startsWith("\xFF\xFE")) return TextEncoding::Utf16LE;
    if (content.startsWith("\xFE\xFF")) return TextEncoding::Utf16BE;
    return isValidUtf8(content, cutShort) ? TextEncoding::Utf8 : TextEncoding::Gbk;
}

namespace {

// UTF-16 code units after a two-byte mark; an odd last byte (a text cut
// short, or a damaged one) is left out.
QString decodeUtf16(const QByteArray& content, bool bigEndian) {
    const int units = (content.size() - 2) / 2;
    QString text(units, Qt::Uninitialized);
    const auto* p = reinterpret_cast<const unsigned char*>(content.constData()) + 2;
    for (int i = 0; i < units; ++i) {
        const unsigned char a = p[2 * i], b = p[2 * i + 1];
        text[i] = QChar(static_cast<char16_t>(bigEndian ? (a << 8) | b : (b << 8) | a));
    }
    return text;
}

QString decode(const QByteArray& content, TextEncoding encoding) {
    switch (encoding) {
    case TextEncoding::Utf8WithMark: return QString::fromUtf8(content.constData() + 3, content.size() - 3);
    case TextEncoding::Utf16LE: return decodeUtf16(content, false);
    case TextEncoding::Utf16BE: return decodeUtf16(content, true);
    case TextEncoding::Utf8: return QString::fromUtf8(content);
    case TextEncoding::Gbk: break;
    }
    if (QTextCodec* gbk = QTextCodec::codecForName("GBK")) return gbk->toUnicode(content);
    return QString::fromLocal8Bit(content);
}

}  // namespace

QString previewText(const QByteArray& content, bool cutShort) {
    QString text = decode(content, previewEncodingOf(content, cutShort));
    // Line ends are made plain after decoding: in UTF-16 a CR is two bytes.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}
