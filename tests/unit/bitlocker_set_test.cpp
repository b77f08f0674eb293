// BitLocker volumes Windows wrote (cryptsetup's test set, fixture
// bitlocker-set): every secret of the set opens its volume to the published
// SHA-256 of the whole decrypted volume, through quorvane-cli's image of the
// row; a wrong secret is refused; without one each volume is named
// encrypted, its row no larger than the image. The secret given appears in
// nothing the program writes.

#include "support/test_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using testsupport::fixtureImage;

namespace {

struct CliRun {
    int status = -1;
    QString out, err;
};

CliRun cli(const QStringList& arguments, const QString& disk, const QStringList& secret = {}) {
    CliRun run;
    QByteArray err;
    QStringList env{QStringLiteral("QUORVANE_DISKS=") + disk};
    env << secret;
    run.out = QString::fromUtf8(testsupport::runCli(arguments, env, &run.status, &err));
    run.err = QString::fromUtf8(err);
    return run;
}

QString variableOf(const QString& kind) {
    if (kind == QLatin1String("password")) return QStringLiteral("QUORVANE_BITLOCKER_PASSWORD=");
    if (kind == QLatin1String("recovery")) return QStringLiteral("QUORVANE_BITLOCKER_RECOVERY=");
    if (kind == QLatin1String("startup-key")) return QStringLiteral("QUORVANE_BITLOCKER_KEY=");
    return QString();
}

// SHA-256 of a file's bytes as sha256sum gives it (the published digests).
QByteArray plainSha256(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

// The number of sectors a disk-list row's last field gives ("...-204800").
qint64 rowSectors(const QString& row) { return row.mid(row.lastIndexOf(QLatin1Char('-')) + 1).toLongLong(); }

class BitLockerSet : public ::testing::Test {
protected:
    static void SetUpTestSuite() { image = new QString(fixtureImage(QStringLiteral("bitlocker-set"))); }
    static void TearDownTestSuite() { delete image; }
    void SetUp() override { ASSERT_FALSE(image->isEmpty()); }
    static QString volume(const QString& name) { return *image + QStringLiteral(".d/bitlk-images/") + name; }
    static QString* image;
};
QString* BitLockerSet::image = nullptr;

TEST_F(BitLockerSet, EverySecretOpensItsVolumeToThePublishedDigest) {
    struct Case {
        QString image, kind, secret, sha;
        CliRun run;
        QByteArray digest;
        QByteArray written;  // the image and its map, for the search for the secret
    };
    std::vector<Case> cases;
    for (const QStringList& row : testsupport::tsvRowsBeside(*image, QStringLiteral("bitlocker.tsv"))) {
        ASSERT_GE(row.size(), 5);
        if (row.at(4) == QLatin1String("-")) continue;  // no published digest
        cases.push_back({row.at(0), row.at(2), row.at(3), row.at(4), {}, {}, {}});
    }
    ASSERT_EQ(cases.size(), 37u);
    const QString out = testsupport::makeTempDir();
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i; (i = next++) < cases.size();) {
            Case& c = cases[i];
            const QString file = out + QStringLiteral("/%1.img").arg(i);
            QStringList secret;
            if (c.kind == QLatin1String("startup-key"))
                secret << variableOf(c.kind) + volume(c.secret);
            else if (!variableOf(c.kind).isEmpty())
                secret << variableOf(c.kind) + c.secret;
            c.run = cli({QStringLiteral("image"), QStringLiteral("0"), file}, volume(c.image), secret);
            c.digest = plainSha256(file);
            QFile map(file + QStringLiteral(".map"));
            if (map.open(QIODevice::ReadOnly)) c.written = map.readAll();
            QFile::remove(file);
            QFile::remove(file + QStringLiteral(".map"));
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) threads.emplace_back(work);
    for (std::thread& t : threads) t.join();
    for (const Case& c : cases) {
        SCOPED_TRACE((c.image + QLatin1Char(' ') + c.kind + QLatin1Char(' ') + c.secret).toStdString());
        EXPECT_EQ(c.run.status, 0) << c.run.err.toStdString();
        EXPECT_EQ(c.digest, c.sha.toLatin1());
        EXPECT_TRUE(c.run.out.contains(QStringLiteral("（镜像是解密后的BitLocker卷）"))) << c.run.out.toStdString();
        if (c.kind != QLatin1String("startup-key") && !c.secret.isEmpty()) {
            EXPECT_FALSE(c.run.out.contains(c.secret) || c.run.err.contains(c.secret));
            EXPECT_FALSE(c.written.contains(c.secret.toUtf8()));
        }
    }
}

// The same volume as a partition (at sector 2048 of the foreign-volumes
// disk, an NTFS partition behind it): decrypted from its own start.
TEST_F(BitLockerSet, APartitionOpensFromItsOwnStart) {
    const QString disk = fixtureImage(QStringLiteral("foreign-volumes"));
    ASSERT_FALSE(disk.isEmpty());
    const QString file = testsupport::makeTempDir() + QStringLiteral("/partition.img");
    const CliRun run = cli({QStringLiteral("image"), QStringLiteral("0"), file}, disk,
                           {QStringLiteral("QUORVANE_BITLOCKER_PASSWORD=anaconda")});
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_EQ(plainSha256(file), QByteArray("674e3a976927fd62f3fc26df2c695cac75b8d364e3b45393717efa971f16db0f"));
}

// BitLocker To Go keeps a FAT volume inside; the set's volumes were zeroed
// before they were encrypted, so their folders decrypt to noise, which is
// no entry of any folder: an empty FAT volume, not a tree of random names.
TEST_F(BitLockerSet, ToGoOpensTheFatVolumeInside) {
    const CliRun run = cli({QStringLiteral("scan"), QStringLiteral("0")}, volume(QStringLiteral("bitlk-togo-aes-xts-128.img")),
                           {QStringLiteral("QUORVANE_BITLOCKER_PASSWORD=anaconda")});
    EXPECT_TRUE(run.err.contains(QStringLiteral("这个卷中没有文件，也没有找到删除过的文件"))) << run.err.toStdString();
    EXPECT_TRUE(run.out.trimmed().isEmpty()) << run.out.toStdString();
}

// Copies `count` sectors of `from` into `disk` at sector `at`, as dd does.
bool placeSectors(const QString& disk, const QString& from, qint64 at, qint64 count) {
    QFile in(from), out(disk);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::ReadWrite) || !out.seek(at * 512)) return false;
    const QByteArray bytes = in.read(count * 512);
    return bytes.size() == count * 512 && out.write(bytes) == bytes.size();
}

// A disk whose table sfdisk wrote, listing a BitLocker volume at 1 MiB and a
// To Go volume behind it that the drive's end cuts short (its metadata says
// 100 MiB, the drive holds half of it), and inside that one the first sector
// of a third without its metadata; then the table is wiped. The search of
// the drive finds the two by their first sectors, sized by their metadata
// and no larger than the drive, as rows of the disk list; imaged with its
// secret the first is the published volume, and a wrong secret is refused
// as on a listed partition.
TEST_F(BitLockerSet, TheSearchOfADriveWhoseTableIsGoneFindsItsBitLockerVolumes) {
    const QString disk = testsupport::makeTempDir() + QStringLiteral("/disk.img");
    const qint64 second = 2048 + 204800, cut = 100000;
    {
        QFile file(disk);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize((second + cut) * 512));
    }
    QProcess sfdisk;
    sfdisk.start(QStringLiteral("sfdisk"), {QStringLiteral("-q"), disk});
    sfdisk.write(QStringLiteral("label: dos\nstart=2048, size=204800, type=7\nstart=%1, size=%2, type=7\n")
                     .arg(second)
                     .arg(cut)
                     .toLatin1());
    sfdisk.closeWriteChannel();
    ASSERT_TRUE(sfdisk.waitForFinished(30000) && sfdisk.exitCode() == 0) << sfdisk.readAllStandardError().toStdString();
    ASSERT_TRUE(placeSectors(disk, volume(QStringLiteral("bitlk-aes-xts-128.img")), 2048, 204800));
    ASSERT_TRUE(placeSectors(disk, volume(QStringLiteral("bitlk-togo-aes-xts-128.img")), second, cut));
    // A first sector alone, whose metadata is not where it says: no row.
    ASSERT_TRUE(placeSectors(disk, volume(QStringLiteral("bitlk-aes-cbc-128.img")), second + 20480, 1));
    // Listed, both are the table's rows; the control that the table held them.
    EXPECT_EQ(cli({QStringLiteral("disks")}, disk).out.count(QStringLiteral("BitLocker 已加密")), 2);
    ASSERT_TRUE(placeSectors(disk, QStringLiteral("/dev/zero"), 0, 1));

    const CliRun disks = cli({QStringLiteral("disks")}, disk);
    EXPECT_TRUE(disks.out.startsWith(QStringLiteral("物理盘0 "))) << disks.out.toStdString();
    EXPECT_FALSE(disks.out.contains(QStringLiteral("BitLocker")));

    const CliRun search = cli({QStringLiteral("scan"), QStringLiteral("0")}, disk);
    EXPECT_EQ(search.status, 3);
    const QStringList lines = search.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << search.err.toStdString();
    EXPECT_TRUE(lines.at(0).startsWith(QStringLiteral("quorvane-cli: row 0:1: disk0:    BitLocker 已加密 100.00MB ")));
    EXPECT_EQ(rowSectors(lines.at(0)), 204800);
    EXPECT_TRUE(lines.at(1).startsWith(QStringLiteral("quorvane-cli: row 0:2: disk0:    BitLocker 已加密 ")));
    EXPECT_EQ(rowSectors(lines.at(1)), cut);
    EXPECT_EQ(lines.at(2), QStringLiteral("quorvane-cli: 找到2个BitLocker加密的分区，已加入磁盘列表：选中它扫描，输入密码或恢复密钥后读取"));

    const QString file = testsupport::makeTempDir() + QStringLiteral("/found.img");
    const CliRun run = cli({QStringLiteral("image"), QStringLiteral("0:1"), file}, disk,
                           {QStringLiteral("QUORVANE_BITLOCKER_PASSWORD=anaconda")});
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    EXPECT_EQ(plainSha256(file), QByteArray("674e3a976927fd62f3fc26df2c695cac75b8d364e3b45393717efa971f16db0f"));
    const CliRun wrong = cli({QStringLiteral("scan"), QStringLiteral("0:2")}, disk,
                             {QStringLiteral("QUORVANE_BITLOCKER_PASSWORD=anaconda2")});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_TRUE(wrong.err.endsWith(QStringLiteral("quorvane-cli: 密码或恢复密钥不正确\n"))) << wrong.err.toStdString();
}

// A wrong password, a recovery password of another volume, one with a group
// that is no multiple of 11 and another volume's startup key: refused with
// exit status 1, and nothing listed as a volume.
TEST_F(BitLockerSet, AWrongSecretIsRefused) {
    const QString xts = volume(QStringLiteral("bitlk-aes-xts-128.img"));
    const struct {
        QString disk;
        QString secret;
        QString err;
    } cases[] = {
        {xts, QStringLiteral("QUORVANE_BITLOCKER_PASSWORD=anaconda2"), QStringLiteral("密码或恢复密钥不正确")},
        {xts, QStringLiteral("QUORVANE_BITLOCKER_RECOVERY=042647-302313-590458-071500-554323-116567-412181-516978"),
         QStringLiteral("密码或恢复密钥不正确")},
        {xts, QStringLiteral("QUORVANE_BITLOCKER_RECOVERY=235818 357951 253978 013365 241120 245575 342914 591910"),
         QStringLiteral("第3组数字不正确")},
        {volume(QStringLiteral("bitlk-aes-xts-128-startup-key.img")),
         QStringLiteral("QUORVANE_BITLOCKER_KEY=") + volume(QStringLiteral("AA80A52B-9B66-47AE-B097-33F536FFBB07.BEK")),
         QStringLiteral("密码或恢复密钥不正确")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.secret.toStdString());
        for (const char* command : {"scan", "image"}) {
            QStringList arguments{QString::fromLatin1(command), QStringLiteral("0")};
            if (arguments.first() == QLatin1String("image")) arguments << testsupport::makeTempDir() + "/x.img";
            const CliRun run = cli(arguments, c.disk, {c.secret});
            EXPECT_EQ(run.status, 1);
            EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
            EXPECT_EQ(run.err, QStringLiteral("quorvane-cli: ") + c.err + QLatin1Char('\n'));
        }
    }
}

// Without a secret every volume is one row "BitLocker 已加密", no larger than
// its image, and the search of its drive finds nothing; its scan names it encrypted, except the two whose key lies in
// clear (protection suspended), which open and say so.
TEST_F(BitLockerSet, WithoutASecretEachVolumeIsNamedEncrypted) {
    const QStringList images = QDir(*image + QStringLiteral(".d/bitlk-images")).entryList({QStringLiteral("*.img")});
    ASSERT_EQ(images.size(), 21);
    int named = 0;
    for (const QString& name : images) {
        SCOPED_TRACE(name.toStdString());
        const CliRun disks = cli({QStringLiteral("disks")}, volume(name));
        const QStringList rows = disks.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_EQ(rows.size(), 2);
        EXPECT_TRUE(rows.first().startsWith(QStringLiteral("disk0:    BitLocker 已加密 "))) << rows.first().toStdString();
        EXPECT_LE(rowSectors(rows.first()) * 512, QFileInfo(volume(name)).size());

        // The search of the whole drive reads nothing in it as NTFS.
        const CliRun search = cli({QStringLiteral("scan"), QStringLiteral("1")}, volume(name));
        EXPECT_EQ(search.status, 3);
        EXPECT_TRUE(search.out.isEmpty()) << search.out.toStdString();
        EXPECT_TRUE(search.err.endsWith(QStringLiteral("此卷已用BitLocker加密，暂不能读取\n"))) << search.err.toStdString();

        const CliRun scan = cli({QStringLiteral("scan"), QStringLiteral("0")}, volume(name));
        if (scan.status == 3 && scan.err == QStringLiteral("quorvane-cli: 此卷已用BitLocker加密，暂不能读取\n")) {
            ++named;
            EXPECT_TRUE(scan.out.isEmpty());
        } else {
            EXPECT_TRUE(name == QLatin1String("bitlk-aes-xts-128-clearkey-only.img") ||
                        name == QLatin1String("bitlk-partially-encrypted-aes-cbc-128.img"))
                << scan.err.toStdString();
            EXPECT_TRUE(scan.out.startsWith(QStringLiteral("本地磁盘"))) << scan.out.toStdString();
            EXPECT_TRUE(scan.err.contains(QStringLiteral("（BitLocker保护已暂停，无需密码即可读取）")))
                << scan.err.toStdString();
        }
    }
    EXPECT_EQ(named, 19);
}

}  // namespace
