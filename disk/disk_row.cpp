#include "disk/disk_row.h"

#include "core/size_text.h"
#include "core/time_text.h"
#include "disk/drive_letters.h"

#include <algorithm>

namespace {

QString letterText(const DiskRow& row) {
    if (row.letterTableUnreadable) return QString::fromLatin1(kMountedDevicesUnreadable);
    if (row.letter.isEmpty()) return QStringLiteral("    ");
    return QLatin1Char('(') + row.letter + QLatin1Char(')');
}

// A volume whose files cannot be read yet says what it is in the label's
// place: an encrypted one whatever else it says, the others where they have
// no label of their own.
QString labelText(const DiskRow& row) {
    if (row.fileSystem == FileSystem::BitLocker) return QStringLiteral("BitLocker 已加密");
    if (row.label.isEmpty() || row.label.at(0) == QChar(0)) {
        if (row.fileSystem == FileSystem::ReFS) return QStringLiteral("ReFS卷");
        if (row.fileSystem == FileSystem::Ext) return QStringLiteral("Linux ext卷");
        return QStringLiteral("本地磁盘");
    }
    return row.label;
}

}  // namespace

QString DiskRow::driveLetter() const {
    return letter.size() == 2 && letter.at(1) == QLatin1Char(':') ? letter : QString();
}

QString shadowCopyName(int index, std::uint64_t created) {
    const QString name = QStringLiteral("卷影副本 ") + QString::number(index + 1);
    CivilTime t;
    if (!civilTimeUtc8(created, t)) return name;
    const auto two = [](int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    return name + QStringLiteral("（") + QString::number(t.year) + QLatin1Char('-') + two(t.month) + QLatin1Char('-') +
           two(t.day) + QLatin1Char(' ') + two(t.hour) + QLatin1Char(':') + two(t.minute) + QStringLiteral("）");
}

QString diskRowText(const DiskRow& row) {
    if (row.kind == DiskRowKind::ShadowCopy) {
        const QString name = row.shadowIndex >= 0 ? shadowCopyName(row.shadowIndex, row.shadowCreated) : QString();
        const QString gap = name.isEmpty() || row.shadowProblem.isEmpty() ? QString() : QStringLiteral(" ");
        return QStringLiteral("    ") + name + gap + row.shadowProblem;
    }
    if (row.kind == DiskRowKind::PhysicalDrive) {
        const std::uint64_t cylinderBytes = static_cast<std::uint64_t>(std::max<std::int64_t>(row.sectorCount, 0)) * 512u;
        return QStringLiteral("物理盘") + QString::number(row.diskNumber) + QLatin1Char(' ') +
               formatByteSize(cylinderBytes > 0 ? cylinderBytes : row.driveBytes);
    }
    // Built piece by piece: a label read from the disk may itself contain
    // "%4", which a chain of placeholder substitutions would fill again.
    return QStringLiteral("disk") + QString::number(row.diskNumber) + QLatin1Char(':') + letterText(row) +
           labelText(row) + QLatin1Char(' ') + formatSectorSize(static_cast<std::uint64_t>(row.sectorCount)) +
           QString(151, QLatin1Char(' ')) + QLatin1Char('-') + QString::number(row.sectorCount);
}
