// A disk that is one NTFS volume from its first sector on (an image of one
// partition): listed as that volume and scanned like a listed partition, for
// live, deleted, re-formatted, 4096-byte-sector and damaged-boot volumes.
// The volume images are the partitions of the fixture disks, cut out whole;
// each is checked against the scan of the disk it came from.

#include "support/test_support.h"

#include <QFile>
#include <QPair>
#include <QVector>
#include <gtest/gtest.h>

using testsupport::fixtureImage;
using testsupport::runCli;

namespace {

// Where the fixture disks hold their volume: sector 2048, 64 MiB.
constexpr qint64 kVolumeOffset = 2048 * 512;
constexpr qint64 kVolumeBytes = 64LL << 20;
constexpr qint64 kVolumeSectors = kVolumeBytes / 512;

using Patches = QVector<QPair<qint64, QByteArray>>;

// The volume of fixture disk `disk` as an image of its own, with `patches`
// (offsets in the volume) written over it, `front` zero bytes before it.
QString volumeImage(const QString& disk, const Patches& patches = {}, qint64 front = 0) {
    const QString path = testsupport::makeTempDir() + QStringLiteral("/volume.img");
    QFile in(disk), out(path);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly) || !in.seek(kVolumeOffset)) {
        ADD_FAILURE() << "cannot cut the volume out of " << disk.toStdString();
        return QString();
    }
    out.write(QByteArray(static_cast<int>(front), '\0'));
    for (qint64 left = kVolumeBytes; left > 0;) {
        const QByteArray chunk = in.read(std::min<qint64>(left, 1 << 20));
        if (chunk.isEmpty()) break;
        out.write(chunk);
        left -= chunk.size();
    }
    for (const auto& patch : patches) {
        out.seek(front + patch.first);
        out.write(patch.second);
    }
    return path;
}

QStringList cliLines(const QStringList& arguments, const QString& image, int* status = nullptr) {
    int code = -1;
    const QByteArray out = runCli(arguments, {QStringLiteral("QUORVANE_DISKS=") + image}, &code);
    if (status) *status = code;
    return QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString partitionRow(const QString& visible, std::int64_t sectors) {
    return visible + QString(151, QLatin1Char(' ')) + QLatin1Char('-') + QString::number(sectors);
}

// `scan 0 --expand` with the volume row's own name left out of every path:
// a disk whose boot sector is gone lists its volume without a label.
QStringList treeOf(const QString& image) {
    int status = -1;
    QStringList lines = cliLines({QStringLiteral("scan"), QStringLiteral("0"), QStringLiteral("--expand")}, image,
                                 &status);
    EXPECT_EQ(status, 0) << image.toStdString();
    for (QString& line : lines) {
        const int slash = line.indexOf(QLatin1Char('/')), tab = line.indexOf(QLatin1Char('\t'));
        if (!line.startsWith(QStringLiteral("删除过的文件")) && !line.startsWith(QStringLiteral("丢失路径的目录")))
            line = QStringLiteral("VOLUME") + line.mid(slash >= 0 && slash < tab ? slash : tab);
    }
    return lines;
}

std::string joined(const QStringList& lines) { return lines.join(QLatin1Char('\n')).toStdString(); }

// A partition entry for 07 (NTFS) at sector 63: what the bytes at 0x1BE of a
// boot sector can look like when its boot code happens to resemble a table.
QByteArray entryLikeBootCode() {
    QByteArray entry(16, '\0');
    entry[0] = '\x80';
    entry[4] = '\x07';
    entry[8] = 63;
    entry[12] = '\xA0';  // 0x186A0 = 100000 sectors
    entry[13] = '\x86';
    entry[14] = '\x01';
    return entry;
}

struct VolumeCase {
    const char* what;
    const char* fixture;
    Patches patches;
    QString label;   // what the row shows
    const char* mark;  // the volume row's mark after a scan
};

TEST(DiskVolume, AnImageOfOnePartitionIsListedAndScannedAsThatVolume) {
    const qint64 backup = kVolumeBytes - 512;
    const VolumeCase cases[] = {
        {"live volume", "populated", {}, QStringLiteral("Populated"), "删"},
        {"volume with deleted files", "deleted", {}, QString(), "删"},
        {"re-formatted volume", "populated-formatted", {}, QStringLiteral("Formatted"), "格"},
        // The boot sector is zeroed: the label and geometry come from the backup.
        {"damaged boot sector, sound backup", "populated-noboot", {}, QStringLiteral("Populated"), "删"},
        {"volume of 4096-byte sectors", "populated-s4096", {}, QStringLiteral("Populated"), "删"},
        // Its backup is the last 4096-byte sector: eight of ours before the end.
        {"volume of 4096-byte sectors, damaged boot sector", "populated-s4096", {{0, QByteArray(4096, '\0')}},
         QStringLiteral("Populated"), "删"},
        // Boot code that looks like a partition entry is not a table.
        {"sound boot sector with table-like boot code", "populated",
         {{0x1BE, entryLikeBootCode()}, {backup + 0x1BE, entryLikeBootCode()}}, QStringLiteral("Populated"), "删"},
        // The start of the boot sector is overwritten, its boot code and 55 AA
        // are not: what seems to be a table there is the backup's boot code.
        {"damaged boot sector with table-like boot code", "populated",
         {{0, QByteArray(0x54, '\0')}, {0x1BE, entryLikeBootCode()}, {backup + 0x1BE, entryLikeBootCode()}},
         QStringLiteral("Populated"), "删"},
    };
    for (const VolumeCase& c : cases) {
        SCOPED_TRACE(c.what);
        const QString disk = fixtureImage(QString::fromLatin1(c.fixture));
        ASSERT_FALSE(disk.isEmpty());
        const QString image = volumeImage(disk, c.patches);
        ASSERT_FALSE(image.isEmpty());

        int status = -1;
        const QStringList rows = cliLines({QStringLiteral("disks")}, image, &status);
        EXPECT_EQ(status, 0);
        ASSERT_EQ(rows.size(), 2) << joined(rows);
        // The disk image lists the same volume, as a partition at sector 2048.
        const QString label = c.label.isEmpty() ? cliLines({QStringLiteral("disks")}, disk).value(0).mid(10).section(
                                                      QLatin1Char(' '), 0, 0)
                                                : c.label;
        EXPECT_EQ(rows[0], partitionRow(QStringLiteral("disk0:    ") + label + QStringLiteral(" 64.00MB"),
                                        kVolumeSectors));
        EXPECT_TRUE(rows[1].startsWith(QStringLiteral("物理盘0 "))) << rows[1].toStdString();

        const QStringList tree = treeOf(image);
        ASSERT_FALSE(tree.isEmpty());
        EXPECT_EQ(tree.first().section(QLatin1Char('\t'), 3, 3), QString::fromUtf8(c.mark)) << tree.first().toStdString();
        EXPECT_GT(tree.size(), 100);
        // The same tree as the partition of the disk it was cut from (whose
        // damaged boot sector the scan also steps over to the backup).
        if (c.patches.isEmpty()) {
            EXPECT_EQ(joined(tree), joined(treeOf(disk)));
        }
    }
}

TEST(DiskVolume, WhatIsNotAVolumeFromSectorZeroIsNotListedAsOne) {
    const QString populated = fixtureImage(QStringLiteral("populated"));
    const QString noboot = fixtureImage(QStringLiteral("populated-noboot"));
    ASSERT_FALSE(populated.isEmpty());
    ASSERT_FALSE(noboot.isEmpty());

    // A partition table of its own in the first sector (not the backup's boot
    // code) is believed, whatever the last sector holds.
    QByteArray mbr(512, '\0');
    mbr.replace(0x1BE, 16, entryLikeBootCode());
    mbr.replace(0x1BE + 8, 4, QByteArray("\x00\x08\x00\x00", 4));  // sector 2048
    mbr[510] = '\x55';
    mbr[511] = '\xAA';
    const QStringList table = cliLines({QStringLiteral("disks")}, volumeImage(noboot, {{0, mbr}}));
    ASSERT_EQ(table.size(), 2) << joined(table);
    EXPECT_TRUE(table[0].endsWith(QStringLiteral("-100000"))) << table[0].toStdString();
    EXPECT_TRUE(table[0].startsWith(QStringLiteral("disk0:    本地磁盘 48.83MB"))) << table[0].toStdString();

    // A backup boot sector at the end whose volume does not begin at sector 0
    // (here 1 MiB in, behind a first sector that is gone) makes no volume row:
    // the lost-partition search is what finds such a volume.
    const QStringList shifted = cliLines({QStringLiteral("disks")}, volumeImage(noboot, {}, 1 << 20));
    ASSERT_EQ(shifted.size(), 1) << joined(shifted);
    EXPECT_TRUE(shifted[0].startsWith(QStringLiteral("物理盘0 ")));

    // An image cut short keeps its volume row, as large as the image holds.
    const QString image = volumeImage(populated);
    ASSERT_TRUE(QFile::resize(image, kVolumeBytes / 2));
    const QStringList cut = cliLines({QStringLiteral("disks")}, image);
    ASSERT_EQ(cut.size(), 2) << joined(cut);
    EXPECT_EQ(cut[0], partitionRow(QStringLiteral("disk0:    Populated 32.00MB"), kVolumeSectors / 2));
}

}  // namespace
