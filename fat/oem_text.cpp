/*
 * Decodes bytes as GBK, or Latin-1 when Qt lacks that codec.
 */
#include "fat/oem_text.h"

#include <QTextCodec>

QString oemText(const QByteArray& bytes) {
    static QTextCodec* const gbk = QTextCodec::codecForName("GBK");
    return gbk ? gbk->toUnicode(bytes) : QString::fromLatin1(bytes);
}
