#include "recovery/safe_name.h"

namespace {

// Bytes a component may have on the file systems recovered data goes to.
constexpr int kMaxComponentBytes = 255;
const QChar kReplacement = QLatin1Char('_');

bool isUnsafe(QChar c) {
    const ushort u = c.unicode();
    return u < 0x20 || u == 0x7F || c == QLatin1Char('/') || c == QLatin1Char('\\');
}

int extensionStart(const QString& name) {
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? dot : -1;
}

// Cuts `stem` so that stem + suffix fits, never splitting a surrogate pair.
QString fitted(QString stem, const QString& suffix) {
    const int suffixBytes = suffix.toUtf8().size();
    while (!stem.isEmpty() && stem.toUtf8().size() + suffixBytes > kMaxComponentBytes) {
        stem.chop(1);
        if (!stem.isEmpty() && QChar(stem.at(stem.size() - 1)).isHighSurrogate()) stem.chop(1);
    }
    return stem + suffix;
}

}  // namespace

QString safeName(const QString& name) {
    QString out;
    out.reserve(name.size());
    for (int i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        if (c.isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate()) {
            out += c;
            out += name.at(++i);
        } else if (c.isSurrogate()) {
            // A lone half of a pair has no UTF-8 form; the system would mangle
            // it differently each time.
            out += QChar(0xFFFD);
        } else {
            out += isUnsafe(c) ? kReplacement : c;
        }
    }
    if (out.isEmpty() || out == QLatin1String(".") || out == QLatin1String(".."))
        out = QString(out.size() + 1, kReplacement);
    if (out.toUtf8().size() <= kMaxComponentBytes) return out;
    const int ext = extensionStart(out);
    // An extension that alone would not fit is cut with the rest.
    if (ext > 0 && out.mid(ext).toUtf8().size() <= 32) return fitted(out.left(ext), out.mid(ext));
    return fitted(out, QString());
}

QString nameVariant(const QString& name, int n) {
    const QString tag = QStringLiteral(" (%1)").arg(n);
    const int ext = extensionStart(name);
    const QString stem = ext > 0 ? name.left(ext) : name;
    const QString suffix = (ext > 0 ? name.mid(ext) : QString());
    return fitted(stem, tag + suffix);
}
