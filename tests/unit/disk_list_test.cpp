// The disk list end to end: real disk images written by sfdisk, sgdisk,
// mkfs.vfat, mkfs.exfat and mkntfs, listed by `quorvane-cli disks` and by the
// refresh itself.
#include "core/headless_seam.h"
#include "disk/platform.h"
#include "scan/disk_refresh.h"
#include "disk/disk_row.h"
#include "scan/session.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <iterator>
#include <gtest/gtest.h>
#include <unistd.h>

using testsupport::fixtureImage;
using testsupport::runCli;

namespace {

// A partition row: the visible part, the 151 spaces, then the sector count.
QString row(const QString& visible, std::int64_t sectors) {
    return visible + QString(151, QLatin1Char(' ')) + QLatin1Char('-') + QString::number(sectors);
}

QStringList lines(const QByteArray& output) {
    QStringList out = QString::fromUtf8(output).split(QLatin1Char('\n'));
    if (!out.isEmpty() && out.last().isEmpty()) out.removeLast();
    return out;
}

struct Images {
    QString mbr, gpt, holes, bare, loop;
    bool ok() const { return !mbr.isEmpty() && !gpt.isEmpty() && !holes.isEmpty() && !bare.isEmpty() && !loop.isEmpty(); }
};

Images images() {
    return {fixtureImage("disk-mbr-extended"), fixtureImage("disk-gpt"), fixtureImage("disk-gpt-holes"),
            fixtureImage("disk-bare"), fixtureImage("disk-ebr-loop")};
}

TEST(DiskListCli, ListsEveryPartitionThenEveryDriveInOrder) {
    const Images img = images();
    ASSERT_TRUE(img.ok());
    const QStringList all{img.mbr, img.gpt, img.holes, img.bare, img.loop};
    QList<QByteArray> before;
    for (const QString& path : all) before.append(testsupport::fileSha256(path));

    int status = -1;
    const QByteArray out =
        runCli({"disks"}, {"QUORVANE_DISKS=" + all.join(QLatin1Char(':'))}, &status);
    ASSERT_EQ(status, 0);
    const QStringList expected{
        // MBR: the logical volumes of entry 2 sit between entries 1 and 4;
        // entry 3 (exactly 16384 sectors) is left out, entry 4 (16385) is not.
        row("disk0:    MY 40.00MB", 81920),
        row("disk0:    资料 20.00MB", 40960),
        row("disk0:    本地磁盘 20.00MB", 40960),
        row("disk0:    数据备份盘ABCDEF 16.00MB", 32768),
        row("disk0:    本地磁盘 8.00MB", 16385),
        // GPT: entry 0 is listed, the reserved partition of entry 1 is not.
        row("disk1:    系统 40.00MB", 81920),
        row("disk1:    资料盘 40.00MB", 81920),
        // GPT with holes: the two small partitions in front are left out; the
        // walk goes past unused entries up to the last one (128 KiB clusters).
        row("disk2:    第五 20.00MB", 40960),
        row("disk2:    大簇 64.00MB", 131072),
        // The looping EBR chain lists each logical volume once, and the
        // primary after the extended partition still follows.
        row("disk4:    本地磁盘 10.00MB", 20480),
        row("disk4:    本地磁盘 10.00MB", 20480),
        row("disk4:    本地磁盘 20.00MB", 40960),
        // Whole cylinders of 255 x 63 sectors only: 128 MiB holds 16 of them.
        "物理盘0 125.51MB",
        "物理盘1 94.13MB",
        "物理盘2 109.82MB",
        "物理盘3 7.84MB",
        "物理盘4 62.75MB",
    };
    EXPECT_EQ(lines(out), expected);
    for (int i = 0; i < all.size(); ++i)
        EXPECT_EQ(testsupport::fileSha256(all[i]), before[i]) << "image changed: " << all[i].toStdString();
}

TEST(DiskListCli, RejectsArgumentsWithOneLineMessage) {
    int status = -1;
    QByteArray err;
    const QByteArray out = runCli({"disks", "extra"}, {"QUORVANE_DISKS="}, &status, &err);
    EXPECT_EQ(status, 64);
    EXPECT_TRUE(out.isEmpty());
    const QStringList messages = lines(err).filter(QStringLiteral("quorvane-cli:"));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(QStringLiteral("disks")));
}

// Runs the companion without the right to read files that belong to root:
// directly when we are not root, otherwise as the unprivileged user nobody.
QByteArray runUnprivileged(const QString& disks, int* status, QByteArray* err) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QUORVANE_DISKS", disks);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_RUNTIME_DIR", QDir::tempPath());
    p.setProcessEnvironment(env);
    if (::geteuid() == 0)
        p.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "--", QUORVANE_CLI, "disks"});
    else
        p.start(QUORVANE_CLI, {"disks"});
    p.waitForFinished(60000);
    *status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    *err = p.readAllStandardError();
    return p.readAllStandardOutput();
}

TEST(DiskListCli, NamesADriveItMayNotReadAndFails) {
    if (::geteuid() == 0 && QStandardPaths::findExecutable("setpriv").isEmpty())
        GTEST_SKIP() << "running as root without setpriv: no way to lack the right to read";
    const QString bare = fixtureImage("disk-bare");
    ASSERT_FALSE(bare.isEmpty());
    const QString dir = testsupport::makeTempDir();
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                   QFileDevice::ExeGroup | QFileDevice::ExeOther);
    const QString locked = dir + "/locked.img";
    QFile::copy(bare, locked);
    QFile::setPermissions(locked, QFileDevice::Permissions());

    int status = -1;
    QByteArray err;
    QByteArray out = runUnprivileged(locked, &status, &err);
    if (::geteuid() == 0 && status != 1 && err.contains("setpriv"))
        GTEST_SKIP() << "setpriv cannot change user here: " << err.toStdString();
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(out.isEmpty());
    EXPECT_TRUE(QString::fromUtf8(err).contains(QStringLiteral("cannot open %1 (drive 0): Permission denied").arg(locked)))
        << err.toStdString();

    // The readable drive is listed all the same, and the locked one keeps its
    // number; the command still fails, naming it.
    // The readable copy sits beside the locked one: the build folder itself may
    // be closed to other users (a clone in a private temporary folder).
    const QString readable = dir + "/readable.img";
    QFile::copy(bare, readable);
    QFile::setPermissions(readable, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    out = runUnprivileged(locked + ":" + readable, &status, &err);
    EXPECT_EQ(status, 1) << err.toStdString();
    EXPECT_EQ(lines(out), QStringList{"物理盘1 7.84MB"});
    EXPECT_TRUE(err.contains("Permission denied")) << err.toStdString();
    QDir(dir).removeRecursively();
}

class DiskRefresh : public ::testing::Test {
protected:
    void SetUp() override { saved = qgetenv("QUORVANE_DISKS"); }
    void TearDown() override { qputenv("QUORVANE_DISKS", saved); }
    QByteArray saved;
};

TEST_F(DiskRefresh, TypedRowsStandBehindTheTextsAndTheScanDriveStaysOpen) {
    const Images img = images();
    ASSERT_TRUE(img.ok());
    // Drive 1 does not exist: drive numbers keep their gaps.
    qputenv("QUORVANE_DISKS", (img.holes + ":/nonexistent/quorvane-disk.img:" + img.mbr).toUtf8());

    HeadlessSeam seam;
    RecoverySession s(seam);
    const SectorReader::Source scanDrive(platform::memorySource(std::string(4096, 'x')));
    s.reader.setDriveHandle(scanDrive);
    s.usedDriveLetters = "(Z:)";
    DiskRow old;
    old.diskNumber = 7;
    old.label = "old";
    old.letter = "Q:";
    s.diskRows = {old};

    refreshDiskList(s);
    refreshDiskList(s);  // a second refresh starts from nothing again

    const auto P = DiskRowKind::Partition;
    const auto D = DiskRowKind::PhysicalDrive;
    const struct {
        DiskRowKind kind;
        int disk;
        std::int64_t start, sectors;
        FileSystem fileSystem;
        const char* label;
    } expected[] = {
        {P, 0, 30720, 40960, FileSystem::Ntfs, "第五"},
        {P, 0, 73728, 131072, FileSystem::Ntfs, "大簇"},
        {P, 2, 2048, 81920, FileSystem::Fat, "MY"},
        {P, 2, 86016, 40960, FileSystem::Ntfs, "资料"},
        {P, 2, 129024, 40960, FileSystem::Ntfs, "本地磁盘"},
        {P, 2, 172032, 32768, FileSystem::ExFat, "数据备份盘ABCDEF"},
        {P, 2, 225280, 16385, FileSystem::Unknown, ""},  // never formatted
        {D, 0, 0, 14 * 255 * 63, FileSystem::Unknown, ""},
        {D, 2, 0, 16 * 255 * 63, FileSystem::Unknown, ""},
    };
    ASSERT_EQ(s.diskRows.size(), static_cast<int>(std::size(expected)));
    for (int i = 0; i < s.diskRows.size(); ++i) {
        SCOPED_TRACE(i);
        const DiskRow& r = s.diskRows[i];
        EXPECT_EQ(r.kind, expected[i].kind);
        EXPECT_EQ(r.diskNumber, expected[i].disk);
        EXPECT_EQ(r.startSector, expected[i].start);
        EXPECT_EQ(r.sectorCount, expected[i].sectors);
        EXPECT_EQ(r.fileSystem, expected[i].fileSystem);
        EXPECT_EQ(r.label, QString::fromUtf8(expected[i].label));
        EXPECT_TRUE(r.letter.isEmpty());
        EXPECT_FALSE(r.letterTableUnreadable);
    }
    EXPECT_TRUE(s.usedDriveLetters.isEmpty());

    ASSERT_EQ(seam.diskRows.size(), s.diskRows.size());
    EXPECT_EQ(seam.diskRows[0], row("disk0:    第五 20.00MB", 40960));
    EXPECT_EQ(seam.diskRows[6], row("disk2:    本地磁盘 8.00MB", 16385));
    EXPECT_EQ(seam.diskRows[7], "物理盘0 109.82MB");
    EXPECT_EQ(seam.diskRows[8], "物理盘2 125.51MB");
    EXPECT_EQ(seam.statusHistory, QStringList({"   刷新磁盘成功~!", "   刷新磁盘成功~!"}));

    EXPECT_EQ(s.reader.driveHandle(), scanDrive);
}

// A drive smaller than one cylinder of 255 × 63 sectors (an image of a
// few MB) has no whole cylinder: its row shows its real size, not "0B",
// while the row's sector count, which the partition searches read, stays
// the whole cylinders; a larger drive still shows its whole cylinders.
TEST_F(DiskRefresh, ADriveSmallerThanACylinderShowsItsRealSize) {
    const QString dir = testsupport::makeTempDir();
    const struct {
        const char* name;
        qint64 bytes;
        std::int64_t sectors;
        const char* text;
    } cases[] = {
        {"/six.img", 6LL << 20, 0, "物理盘0 6.00MB"},
        {"/one-sector.img", 512, 0, "物理盘0 512B"},
        {"/cylinder-and-more.img", 255LL * 63 * 512 + (6LL << 20), 255 * 63, "物理盘0 7.84MB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile image(dir + QString::fromLatin1(c.name));
        ASSERT_TRUE(image.open(QIODevice::WriteOnly) && image.resize(c.bytes));
        image.close();
        qputenv("QUORVANE_DISKS", image.fileName().toUtf8());
        HeadlessSeam seam;
        RecoverySession s(seam);
        refreshDiskList(s);
        ASSERT_EQ(s.diskRows.size(), 1);
        EXPECT_EQ(s.diskRows[0].kind, DiskRowKind::PhysicalDrive);
        EXPECT_EQ(s.diskRows[0].sectorCount, c.sectors);
        EXPECT_EQ(seam.diskRows, QStringList{QString::fromUtf8(c.text)});
    }
    QDir(dir).removeRecursively();
}

// The texts the list has always shown, made from rows of every kind.
TEST(DiskRowText, EveryKindReadsAsTheListHasShownIt) {
    const auto row = [](DiskRowKind kind, int disk, std::int64_t sectors, const char* label, const char* letter,
                        bool tableUnreadable = false) {
        DiskRow r;
        r.kind = kind;
        r.diskNumber = disk;
        r.startSector = kind == DiskRowKind::Partition ? 2048 : 0;
        r.sectorCount = sectors;
        r.label = label ? QString::fromUtf8(label) : QString(QChar(0));
        r.letter = QString::fromUtf8(letter);
        r.letterTableUnreadable = tableUnreadable;
        return r;
    };
    const auto sized = [](DiskRow r, std::uint64_t bytes) {
        r.driveBytes = bytes;
        return r;
    };
    const QString spaces(151, QLatin1Char(' '));
    const auto P = DiskRowKind::Partition;
    const struct {
        const char* what;
        DiskRow row;
        QString text;
    } cases[] = {
        {"a partition with a letter", row(P, 0, 6291456, "System", "C:"),
         QStringLiteral("disk0:(C:)System 3.00GB") + spaces + QStringLiteral("-6291456")},
        {"no letter: four spaces", row(P, 2, 16385, "Data", ""),
         QStringLiteral("disk2:    Data 8.00MB") + spaces + QStringLiteral("-16385")},
        {"no label", row(P, 2, 16385, "", ""),
         QStringLiteral("disk2:    本地磁盘 8.00MB") + spaces + QStringLiteral("-16385")},
        {"a label of a NUL", row(P, 0, 40960, nullptr, "D:"),
         QStringLiteral("disk0:(D:)本地磁盘 20.00MB") + spaces + QStringLiteral("-40960")},
        {"a label that looks like a placeholder", row(P, 12, 40960, "%1 %4", ""),
         QStringLiteral("disk12:    %1 %4 20.00MB") + spaces + QStringLiteral("-40960")},
        {"a table that cannot be opened", row(P, 0, 81920, "MY", "", true),
         QStringLiteral("disk0:Cannot open regedit!MY 40.00MB") + spaces + QStringLiteral("-81920")},
        {"a disk that is one volume", row(DiskRowKind::DiskVolume, 21, 131072, "Populated", "E:"),
         QStringLiteral("disk21:(E:)Populated 64.00MB") + spaces + QStringLiteral("-131072")},
        {"a drive", row(DiskRowKind::PhysicalDrive, 0, 14 * 255 * 63, "", ""), QStringLiteral("物理盘0 109.82MB")},
        {"drive 12 of 1 TiB", row(DiskRowKind::PhysicalDrive, 12, 1LL << 31, "", ""), QStringLiteral("物理盘12 1.00TB")},
        {"a drive of no whole cylinder", sized(row(DiskRowKind::PhysicalDrive, 1, 0, "", ""), 6LL << 20),
         QStringLiteral("物理盘1 6.00MB")},
        {"a drive whose last cylinder is not whole", sized(row(DiskRowKind::PhysicalDrive, 0, 14 * 255 * 63, "", ""), 120LL << 20),
         QStringLiteral("物理盘0 109.82MB")},
    };
    for (const auto& c : cases) EXPECT_EQ(diskRowText(c.row), c.text) << c.what;
}

}  // namespace
