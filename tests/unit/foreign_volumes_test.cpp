// What the program cannot read yet is named for what it is and never read as
// something else, on volumes and files real implementations wrote: BitLocker
// volumes Windows made (copied in whole, also as a partition before an NTFS
// one), FAT12/16/32 and exFAT volumes of mkfs.fat, mkfs.exfat and Windows,
// bare and on a partitioned stick, a fixed VHD qemu-img writes from an
// ntfs-3g disk, and a record file naming a disk that is not in the list
// (fixtures foreign-volumes and containers; the disks of the other
// containers are read, see container_disks_test).

#include "core/headless_seam.h"
#include "disk/platform.h"
#include "records/scan_record.h"
#include "scan/open_image.h"
#include "scan/session.h"
#include "support/test_support.h"

#include <QFile>
#include <gtest/gtest.h>

using testsupport::fixtureImage;

namespace {

using CliRun = testsupport::CliLines;

CliRun cli(const QStringList& arguments, const QStringList& disks) { return testsupport::runCliOn(arguments, disks); }

CliRun cli(const QStringList& arguments, const QString& disk) { return cli(arguments, QStringList{disk}); }

QString volumeRow(const QString& visible, std::int64_t sectors) {
    return visible + QString(151, QLatin1Char(' ')) + QLatin1Char('-') + QString::number(sectors);
}

QString failLine(const QString& text) { return QStringLiteral("quorvane-cli: ") + text + QLatin1Char('\n'); }

const QString kNoNtfsFound = QStringLiteral("搜索结束：没有找到分区表之外的NTFS分区；");
const QString kEncrypted = QStringLiteral("此卷已用BitLocker加密，暂不能读取");

QString unreadable(const char* noun) {
    return QStringLiteral("这是一个%1，暂不能读取其中的文件").arg(QString::fromUtf8(noun));
}

class ForeignVolumes : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        disk = new QString(fixtureImage(QStringLiteral("foreign-volumes")));
        raw = new QString(fixtureImage(QStringLiteral("containers")));
    }
    static void TearDownTestSuite() {
        delete disk;
        delete raw;
    }
    void SetUp() override {
        ASSERT_FALSE(disk->isEmpty());
        ASSERT_FALSE(raw->isEmpty());
    }
    static QString volume(const char* name) { return *disk + QStringLiteral(".d/volumes/") + QString::fromUtf8(name); }
    static QString container(const char* name) {
        return *raw + QStringLiteral(".d/containers/") + QString::fromUtf8(name);
    }

    static QString* disk;  // BitLocker at 2048, NTFS behind it
    static QString* raw;   // the fresh-small disk the containers hold
};
QString* ForeignVolumes::disk = nullptr;
QString* ForeignVolumes::raw = nullptr;

// A drive that is a BitLocker volume is that one volume, as large as the
// image: its boot sector is no partition table. Neither its row nor the
// search of the whole drive reads it as NTFS.
TEST_F(ForeignVolumes, ABitLockerDriveIsOneEncryptedVolume) {
    for (const char* image : {"bitlocker.img", "bitlocker-togo.img"}) {
        SCOPED_TRACE(image);
        const CliRun disks = cli({QStringLiteral("disks")}, volume(image));
        EXPECT_EQ(disks.status, 0) << disks.err.toStdString();
        EXPECT_EQ(disks.out, (QStringList{volumeRow(QStringLiteral("disk0:    BitLocker 已加密 100.00MB"), 204800),
                                          QStringLiteral("物理盘0 94.13MB")}));

        const CliRun scan = cli({QStringLiteral("scan"), QStringLiteral("0")}, volume(image));
        EXPECT_EQ(scan.status, 3);
        EXPECT_TRUE(scan.out.isEmpty()) << scan.out.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(scan.err, failLine(kEncrypted));

        const CliRun search = cli({QStringLiteral("scan"), QStringLiteral("1")}, volume(image));
        EXPECT_EQ(search.status, 3);
        EXPECT_TRUE(search.out.isEmpty()) << search.out.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(search.err, failLine(kNoNtfsFound + kEncrypted));
    }
}

// A BitLocker partition in front of an NTFS one: its row says it is
// encrypted and its scan lists nothing (the MFT search used to find the
// next partition's MFT and list its files); the NTFS partition scans as
// the same volume does on a disk of its own.
TEST_F(ForeignVolumes, ABitLockerPartitionListsNothingOfTheNextOne) {
    const CliRun disks = cli({QStringLiteral("disks")}, *disk);
    EXPECT_EQ(disks.out, (QStringList{volumeRow(QStringLiteral("disk0:    BitLocker 已加密 100.00MB"), 204800),
                                      volumeRow(QStringLiteral("disk0:    Fresh 64.00MB"), 131072),
                                      QStringLiteral("物理盘0 164.73MB")}));

    const CliRun encrypted = cli({QStringLiteral("scan"), QStringLiteral("0"), QStringLiteral("--expand")}, *disk);
    EXPECT_EQ(encrypted.status, 3);
    EXPECT_TRUE(encrypted.out.isEmpty()) << encrypted.out.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(encrypted.err, failLine(kEncrypted));

    const CliRun ntfs = cli({QStringLiteral("scan"), QStringLiteral("1"), QStringLiteral("--expand")}, *disk);
    const CliRun alone = cli({QStringLiteral("scan"), QStringLiteral("0"), QStringLiteral("--expand")}, *raw);
    EXPECT_EQ(ntfs.status, 0) << ntfs.err.toStdString();
    EXPECT_GT(alone.out.size(), 5);
    EXPECT_EQ(ntfs.out, alone.out);

    const CliRun search = cli({QStringLiteral("scan"), QStringLiteral("2")}, *disk);
    EXPECT_EQ(search.status, 3);
    EXPECT_EQ(search.err, failLine(kNoNtfsFound + QStringLiteral("分区表中的BitLocker加密卷请选中它扫描，输入密码或恢复密钥后读取")));
}

// Bare FAT and exFAT volumes, each told by its own parameter block, and an
// ext4 one told by its superblock: the disk list names them (FAT and exFAT
// by their labels). The FAT and exFAT volumes scan as what they are: the
// empty ones that mkfs wrote say they hold nothing, the ones Windows wrote
// list their files; the ext4 volume is named. The search of the drive finds
// no NTFS partition beside them and names only what it cannot read.
TEST_F(ForeignVolumes, BareVolumesOfOtherKindsAreNamed) {
    const QString empty = QStringLiteral("扫描结束：这个卷中没有文件，也没有找到删除过的文件");
    const struct {
        const char* image;
        const char* row;
        std::int64_t sectors;
        const char* noun;  // null: the volume is read
        bool holdsFiles;
    } cases[] = {
        {"fat12.img", "disk0:    FAT12VOL 4.00MB", 8192, nullptr, false},
        {"fat16.img", "disk0:    FAT16VOL 32.00MB", 65536, nullptr, false},
        {"fat32.img", "disk0:    FAT32VOL 40.00MB", 81920, nullptr, false},
        {"exfat.img", "disk0:    EXFATVOL 16.00MB", 32768, nullptr, false},
        {"fat16-xp.img", "disk0:    FAT_REC_1 5.88MB", 12032, nullptr, true},
        {"exfat-win.img", "disk0:    test123 6.00MB", 12288, nullptr, true},
        {"ext4.img", "disk0:    Linux ext卷 16.00MB", 32768, "Linux ext卷", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        const CliRun disks = cli({QStringLiteral("disks")}, volume(c.image));
        ASSERT_EQ(disks.out.size(), 2) << disks.out.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(disks.out.first(), volumeRow(QString::fromUtf8(c.row), c.sectors));

        const CliRun scan = cli({QStringLiteral("scan"), QStringLiteral("0")}, volume(c.image));
        if (c.holdsFiles) {
            EXPECT_EQ(scan.status, 0) << scan.err.toStdString();
            EXPECT_GT(scan.out.size(), 2);
        } else {
            EXPECT_EQ(scan.status, 3);
            EXPECT_TRUE(scan.out.isEmpty());
            EXPECT_EQ(scan.err, failLine(c.noun ? unreadable(c.noun) : empty));
        }

        const CliRun search = cli({QStringLiteral("scan"), QStringLiteral("1")}, volume(c.image));
        EXPECT_EQ(search.status, 3);
        EXPECT_TRUE(search.out.isEmpty());
        EXPECT_EQ(search.err, c.noun ? failLine(kNoNtfsFound + unreadable(c.noun))
                                     : failLine(QStringLiteral("搜索结束：没有找到分区表之外的NTFS分区")));
    }
}

// FAT32 formatted over an older NTFS volume: the scan of the FAT32 row still
// looks for that volume's records and lists its files (fixture
// lost-fat32-listed); only a scan that finds none names the FAT32 volume.
TEST_F(ForeignVolumes, AFatVolumeStillShowsTheNtfsVolumeItWasFormattedOver) {
    const QString image = fixtureImage(QStringLiteral("lost-fat32-listed"));
    ASSERT_FALSE(image.isEmpty());
    const CliRun scan = cli({QStringLiteral("scan"), QStringLiteral("0")}, image);
    EXPECT_EQ(scan.status, 0) << scan.err.toStdString();
    QStringList paths;
    for (const QString& line : scan.out) paths << line.section(QLatin1Char('\t'), 0, 0);
    EXPECT_TRUE(paths.contains(QStringLiteral("LISTEDFAT/OLD-readme.txt"))) << paths.join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(scan.err.contains(unreadable("FAT32卷")));
}

// A partitioned stick: its empty FAT32 and exFAT partitions say they hold
// nothing, the ext4 one is named, and the search of the stick names what
// its table lists that cannot be read.
TEST_F(ForeignVolumes, APartitionedStickNamesItsVolumes) {
    const QString stick = volume("stick.img");
    const CliRun disks = cli({QStringLiteral("disks")}, stick);
    EXPECT_EQ(disks.out, (QStringList{volumeRow(QStringLiteral("disk0:    STICK 40.00MB"), 81920),
                                      volumeRow(QStringLiteral("disk0:    SPARE 16.00MB"), 32768),
                                      volumeRow(QStringLiteral("disk0:    Linux ext卷 16.00MB"), 32768),
                                      QStringLiteral("物理盘0 70.60MB")}));
    const struct {
        const char* row;
        QString why;
    } rows[] = {
        {"0", QStringLiteral("扫描结束：这个卷中没有文件，也没有找到删除过的文件")},
        {"1", QStringLiteral("扫描结束：这个卷中没有文件，也没有找到删除过的文件")},
        {"2", unreadable("Linux ext卷")},
        {"3", kNoNtfsFound + QStringLiteral("分区表中的Linux ext卷暂不能读取其中的文件")},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.row);
        const CliRun scan = cli({QStringLiteral("scan"), QString::fromUtf8(r.row)}, stick);
        EXPECT_EQ(scan.status, 3);
        EXPECT_TRUE(scan.out.isEmpty());
        EXPECT_EQ(scan.err, failLine(r.why));
    }
}

// A fixed VHD is the raw disk with a 512-byte footer behind it: it lists and
// scans as the raw disk, and the footer is no sector of it.
TEST_F(ForeignVolumes, AFixedVhdIsItsDiskWithoutTheFooter) {
    const QString fixed = container("fixed.vhd");
    EXPECT_EQ(cli({QStringLiteral("disks")}, fixed).out, cli({QStringLiteral("disks")}, *raw).out);
    const CliRun scan = cli({QStringLiteral("scan"), QStringLiteral("0"), QStringLiteral("--expand")}, fixed);
    EXPECT_EQ(scan.status, 0) << scan.err.toStdString();
    EXPECT_EQ(scan.out, cli({QStringLiteral("scan"), QStringLiteral("0"), QStringLiteral("--expand")}, *raw).out);

    const auto source = platform::openPath(QFile::encodeName(fixed).toStdString());
    ASSERT_NE(source, nullptr);
    const std::uint64_t fileBytes = static_cast<std::uint64_t>(QFile(fixed).size());
    EXPECT_EQ(source->sizeBytes(), fileBytes - 512);
    char sector[512];
    EXPECT_FALSE(source->readAt(fileBytes - 512, sector, sizeof sector));
    // The raw disk's first sector (its partition table), as the raw image has it.
    QFile rawFile(*raw);
    ASSERT_TRUE(rawFile.open(QIODevice::ReadOnly));
    ASSERT_TRUE(source->readAt(0, sector, sizeof sector));
    EXPECT_EQ(QByteArray(sector, sizeof sector), rawFile.read(512));
}

// A record file whose disk is not in the list says so, in the command line
// and in the window's status, instead of naming an empty path.
TEST_F(ForeignVolumes, ARecordNamingADiskNotListedSaysSo) {
    const QString record = testsupport::makeTempDir() + QStringLiteral("/l1.dscn");
    // Disk 1 is the NTFS disk; its partition is row 1, after the FAT volume.
    const CliRun saved =
        cli({QStringLiteral("record"), QStringLiteral("save"), QStringLiteral("1"), record}, {volume("fat12.img"), *raw});
    ASSERT_EQ(saved.status, 0) << saved.err.toStdString();

    const QString text = QStringLiteral("记录文件中的磁盘1不在磁盘列表中，请先打开该磁盘或其镜像");
    const CliRun loaded = cli({QStringLiteral("record"), QStringLiteral("load"), record}, *raw);
    EXPECT_EQ(loaded.status, 1);
    EXPECT_TRUE(loaded.out.isEmpty());
    EXPECT_EQ(loaded.err, failLine(text));

    platform::forgetAddedDrives();
    qputenv("QUORVANE_DISKS", QFile::encodeName(*raw));
    HeadlessSeam seam;
    RecoverySession s(seam);
    const RecordLoadOutcome outcome = loadScanRecordFrom(s, record);
    EXPECT_TRUE(outcome.diskNotListed);
    EXPECT_EQ(outcome.volumeRows, 0);
    EXPECT_EQ(seam.status(), text);
    qunsetenv("QUORVANE_DISKS");
}

}  // namespace
