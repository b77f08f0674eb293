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

bool startsWithByteOrderMark(const QByteArray& content) {
    return content.startsWith("\xFF\xFE") || content.startsWith("\xFE\xFF") ||
           content.startsWith("\xEF\xBB\xBF");
}

QString previewText(const QByteArray& content) {
    if (startsWithByteOrderMark(content)) return QStringLiteral("此文件编码不支持预览");
    if (QTextCodec* gbk = QTextCodec::codecForName("GBK")) return gbk->toUnicode(content);
    return QString::fromLocal8Bit(content);
}
