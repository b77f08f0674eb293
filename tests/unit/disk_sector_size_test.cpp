// Partition tables that count 4096-byte blocks (a disk partitioned behind a
// USB bridge or on a 4Kn drive, read here through 512-byte sectors): the
// rows, partition starts and sizes come out in bytes as for the same volume
// in a 512-byte table, the status text says the size was inferred, and a
// size set for the drive ("IMAGE@4096") goes before the guess.
#include "core/headless_seam.h"
#include "scan/disk_refresh.h"
#include "scan/session.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace {

struct CliRun {
    QByteArray out;
    int status = -1;
};

CliRun cli(const QStringList& arguments, const QString& disks) {
    CliRun r;
    r.out = testsupport::runCli(arguments, {QStringLiteral("QUORVANE_DISKS=") + disks}, &r.status);
    return r;
}

class FourKiBTables : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sound = new QString(testsupport::fixtureImage(QStringLiteral("populated")));
        mbr = new QString(testsupport::fixtureImage(QStringLiteral("populated-4k-mbr")));
        gpt = new QString(testsupport::fixtureImage(QStringLiteral("populated-4k-gpt")));
    }
    static void TearDownTestSuite() {
        delete sound;
        delete mbr;
        delete gpt;
    }
    static QString* sound;
    static QString* mbr;
    static QString* gpt;
};
QString* FourKiBTables::sound = nullptr;
QString* FourKiBTables::mbr = nullptr;
QString* FourKiBTables::gpt = nullptr;

TEST_F(FourKiBTables, ListAndScanAsTheSameVolumeInA512ByteTable) {
    ASSERT_FALSE(sound->isEmpty() || mbr->isEmpty() || gpt->isEmpty());
    const CliRun disks = cli({QStringLiteral("disks")}, *sound);
    const CliRun tree = cli({QStringLiteral("scan"), QStringLiteral("0"), QStringLiteral("--expand")}, *sound);
    ASSERT_EQ(tree.status, 0);
    for (const QString* image : {mbr, gpt}) {
        SCOPED_TRACE(image->toStdString());
        const CliRun d = cli({QStringLiteral("disks")}, *image);
        EXPECT_EQ(d.status, 0);
        EXPECT_EQ(d.out, disks.out);
        const CliRun t = cli({QStringLiteral("scan"), QStringLiteral("0"), QStringLiteral("--expand")}, *image);
        EXPECT_EQ(t.status, 0);
        EXPECT_TRUE(t.out == tree.out);
    }
}

TEST_F(FourKiBTables, TheStatusTextSaysHowTheTableWasReadAndASetSizeGoesFirst) {
    const QByteArray saved = qgetenv("QUORVANE_DISKS");
    const QString noteInferred = QStringLiteral("磁盘0的分区表按4096字节扇区读取（由分区表推断）");
    const QString noteChosen = QStringLiteral("磁盘0的分区表按4096字节扇区读取（按设定）");
    const struct {
        const char* what;
        QString entry;
        std::int64_t start;  // of the one partition listed; -1: none listed
        QString note;        // empty: the status names no sector size
    } cases[] = {
        {"a 512-byte table", *sound, 2048, QString()},
        {"a 4096-byte MBR", *mbr, 2048, noteInferred},
        {"a 4096-byte GPT", *gpt, 2048, noteInferred},
        // Block 256 as a 512-byte sector: 8 MiB, too small to be listed.
        {"a 4096-byte MBR read as set, in 512-byte blocks", *mbr + QStringLiteral("@512"), -1, QString()},
        {"a 512-byte table read as set, in 4096-byte blocks", *sound + QStringLiteral("@4096"), 16384, noteChosen},
        {"a 4096-byte GPT set as such", *gpt + QStringLiteral("@4096"), 2048, noteChosen},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qputenv("QUORVANE_DISKS", c.entry.toUtf8());
        HeadlessSeam seam;
        RecoverySession s(seam);
        const RefreshOutcome outcome = refreshDiskList(s);
        EXPECT_EQ(outcome.drivesOpened, 1);
        ASSERT_EQ(s.diskRows.size(), c.start < 0 ? 1 : 2);  // the volume, if any, then the drive
        if (c.start == 2048) {
            EXPECT_EQ(s.diskRows[0].sectorCount, 131072);
        }
        if (c.start >= 0) {
            EXPECT_EQ(s.diskRows[0].kind, DiskRowKind::Partition);
            EXPECT_EQ(s.diskRows[0].startSector, c.start);
        }
        if (c.note.isEmpty()) {
            EXPECT_FALSE(outcome.status.contains(QStringLiteral("字节扇区"))) << outcome.status.toStdString();
        } else {
            EXPECT_TRUE(outcome.status.contains(c.note)) << outcome.status.toStdString();
        }
    }
    qputenv("QUORVANE_DISKS", saved);
}

// Volumes that count 4096-byte sectors themselves: FAT32, NTFS and exFAT
// labels are read with their own sector sizes, and the rows give sizes in
// bytes as for any table.
TEST(FourKiBVolumes, TheDiskListShowsTheirLabelsAndSizes) {
    const QString image = testsupport::fixtureImage(QStringLiteral("disk-4k-labels"));
    ASSERT_FALSE(image.isEmpty());
    const CliRun run = cli({QStringLiteral("disks")}, image);
    ASSERT_EQ(run.status, 0) << run.out.toStdString();
    QStringList rows;
    for (const QString& line : QString::fromUtf8(run.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        rows << line.section(QLatin1Char(' '), 0, -1, QString::SectionSkipEmpty).simplified();
    for (const char* want : {"disk0: FAT4K 300.00MB -614400", "disk0: 资料4K 20.00MB -40960",
                             "disk0: EXFAT4K 16.00MB -32768"})
        EXPECT_TRUE(rows.contains(QString::fromUtf8(want))) << want << "\n" << rows.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
