#pragma once
// Short names and FAT labels are bytes of the OEM code page of the system
// that wrote them: GBK on a Chinese Windows, which is also ASCII below 0x80.
// Every such text is decoded here.

#include <QByteArray>
#include <QString>

QString oemText(const QByteArray& bytes);
