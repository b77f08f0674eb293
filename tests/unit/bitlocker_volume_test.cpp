// Files inside BitLocker volumes: the deleted-files fixture's NTFS volume
// (ntfs-3g) encrypted by the test tree's writer (support/bitlocker_writer.h)
// with AES-XTS and AES-CBC, checked first against bdemount (libbde-utils),
// an independent reader; then the tree with its deleted files, and every
// file the copy writes, equal the plain volume's, and the secret given is
// in nothing the program wrote or printed; a scan record of it reopens it
// with the secret given again, and without it opens nothing.

#include "support/bitlocker_writer.h"
#include "support/test_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <gtest/gtest.h>

using testsupport::fixtureImage;

namespace {

const QString kPassword = QStringLiteral("Quorvane-Test-Secret-7c1e");
// Each group a multiple of 11.
const QString kRecovery = QStringLiteral("013585-062315-111045-159775-208505-257235-305965-354695");

struct CliRun {
    int status = -1;
    QString out, err;
};

CliRun cli(const QStringList& arguments, const QString& disk, const QStringList& more = {}) {
    CliRun run;
    QByteArray err;
    run.out = QString::fromUtf8(
        testsupport::runCli(arguments, QStringList{QStringLiteral("QUORVANE_DISKS=") + disk} + more, &run.status, &err));
    run.err = QString::fromUtf8(err);
    return run;
}

QByteArray sha256Of(const QByteArray& bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256); }

// Every file below `root`: its path relative to it and the SHA-256 of its
// bytes; the report the copy leaves names its own folder, so only its
// bytes go into `everything` (with every other file's).
QMap<QString, QByteArray> filesBelow(const QString& root, QByteArray* everything = nullptr) {
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) continue;
        const QByteArray bytes = f.readAll();
        if (everything) *everything += path.toUtf8() + bytes;
        const QString name = QDir(root).relativeFilePath(path);
        if (name != QStringLiteral("恢复报告.txt")) files.insert(name, sha256Of(bytes));
    }
    return files;
}

// The bytes of the first partition of an MBR disk image.
QByteArray firstPartition(const QString& disk) {
    QFile f(disk);
    if (!f.open(QIODevice::ReadOnly)) return QByteArray();
    const QByteArray mbr = f.read(512);
    auto u32 = [&](int at) {
        return static_cast<quint32>(static_cast<quint8>(mbr[at])) | static_cast<quint32>(static_cast<quint8>(mbr[at + 1])) << 8 |
               static_cast<quint32>(static_cast<quint8>(mbr[at + 2])) << 16 |
               static_cast<quint32>(static_cast<quint8>(mbr[at + 3])) << 24;
    };
    f.seek(static_cast<qint64>(u32(0x1be + 8)) * 512);
    return f.read(static_cast<qint64>(u32(0x1be + 12)) * 512);
}

// The deleted-files fixture's NTFS volume alone, in `path`; its bytes in `volume`.
void writePlainVolume(const QString& path, QByteArray& volume) {
    const QString disk = fixtureImage(QStringLiteral("deleted"));
    ASSERT_FALSE(disk.isEmpty());
    volume = firstPartition(disk);
    ASSERT_GT(volume.size(), 1 << 20);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(volume), volume.size());
}

// The volume bdemount decrypts with the password, as far as the NTFS boot
// sector counts it (a sector short of the partition ntfs-3g made it in).
QByteArray throughBdemount(const QString& image, qint64 bytes) {
    const QString mount = testsupport::makeTempDir();
    QProcess p;
    p.start(QStringLiteral("bdemount"), {QStringLiteral("-p"), kPassword, image, mount});
    if (!p.waitForStarted(10000)) {
        ADD_FAILURE() << "bdemount (libbde-utils) cannot be started";
        return QByteArray();
    }
    p.waitForFinished(30000);
    QFile decrypted(mount + QStringLiteral("/bde1"));
    QByteArray data;
    if (decrypted.open(QIODevice::ReadOnly)) data = decrypted.read(bytes);
    else ADD_FAILURE() << "bdemount did not open " << image.toStdString() << ": " << p.readAllStandardError().toStdString();
    decrypted.close();
    QProcess::execute(QStringLiteral("fusermount"), {QStringLiteral("-u"), mount});
    return data;
}

TEST(BitLockerVolumes, FilesInsideReadAsOnThePlainVolume) {
    const QString work = testsupport::makeTempDir();
    const QString plain = work + QStringLiteral("/plain.img");
    QByteArray volume;
    ASSERT_NO_FATAL_FAILURE(writePlainVolume(plain, volume));
    const CliRun plainScan = cli({QStringLiteral("scan"), QStringLiteral("0"), QStringLiteral("--expand")}, plain);
    ASSERT_EQ(plainScan.status, 0) << plainScan.err.toStdString();
    ASSERT_TRUE(plainScan.out.contains(QStringLiteral("删除过的文件")));
    const QString plainCopy = work + QStringLiteral("/plain-copy");
    ASSERT_EQ(cli({QStringLiteral("copy"), QStringLiteral("0"), plainCopy}, plain).status, 0);
    const QMap<QString, QByteArray> plainFiles = filesBelow(plainCopy);
    ASSERT_GT(plainFiles.size(), 10);
    const QString plainCarved = work + QStringLiteral("/plain-carved");
    const CliRun plainCarve = cli({QStringLiteral("carve"), QStringLiteral("0"), plainCarved, QStringLiteral("--all-clusters")}, plain);
    ASSERT_EQ(plainCarve.status, 0) << plainCarve.err.toStdString();

    const struct {
        const char* name;
        testsupport::BitLockerVolumeOptions::Cipher cipher;
    } ciphers[] = {{"xts", testsupport::BitLockerVolumeOptions::Cipher::Aes128Xts},
                   {"cbc", testsupport::BitLockerVolumeOptions::Cipher::Aes128Cbc}};
    for (const auto& c : ciphers) {
        SCOPED_TRACE(c.name);
        const QString image = work + QStringLiteral("/bitlocker-%1.img").arg(QLatin1String(c.name));
        ASSERT_EQ(testsupport::writeBitLockerVolume(plain, 0, volume.size(), image, {c.cipher, kPassword, kRecovery}),
                  QString());
        // The writer is trusted only as far as a reader not ours agrees.
        const QByteArray checked = throughBdemount(image, volume.size());
        EXPECT_GE(checked.size(), volume.size() - 512);
        EXPECT_EQ(sha256Of(checked), sha256Of(volume.left(checked.size())));

        // The deep scan sweeps the decrypted volume: the same finds, byte for
        // byte (the row is named by the disk list, which cannot read the label).
        const QString carved = work + QStringLiteral("/carved-%1").arg(QLatin1String(c.name));
        const CliRun carve = cli({QStringLiteral("carve"), QStringLiteral("0"), carved, QStringLiteral("--all-clusters")},
                                 image, {QStringLiteral("QUORVANE_BITLOCKER_PASSWORD=") + kPassword});
        EXPECT_EQ(carve.status, 0) << carve.err.toStdString();
        EXPECT_EQ(QString(carve.out).replace(QStringLiteral("本地磁盘/"), QStringLiteral("Populated/")), plainCarve.out);
        EXPECT_EQ(filesBelow(carved + QStringLiteral("/本地磁盘")), filesBelow(plainCarved + QStringLiteral("/Populated")));

        const QStringList secrets[] = {{QStringLiteral("QUORVANE_BITLOCKER_PASSWORD=") + kPassword},
                                       {QStringLiteral("QUORVANE_BITLOCKER_RECOVERY=") + kRecovery}};
        for (const QStringList& secret : secrets) {
            SCOPED_TRACE(secret.first().toStdString());
            const CliRun scan = cli({QStringLiteral("scan"), QStringLiteral("0"), QStringLiteral("--expand")}, image, secret);
            EXPECT_EQ(scan.status, 0) << scan.err.toStdString();
            EXPECT_EQ(scan.out, plainScan.out);
            EXPECT_EQ(scan.err, QStringLiteral("quorvane-cli: （BitLocker卷已解密）\n"));

            const QString copy = work + QStringLiteral("/copy-%1").arg(QLatin1String(c.name));
            QDir(copy).removeRecursively();
            const CliRun copied = cli({QStringLiteral("copy"), QStringLiteral("0"), copy}, image, secret);
            EXPECT_EQ(copied.status, 0) << copied.err.toStdString();
            QByteArray written;
            EXPECT_EQ(filesBelow(copy, &written), plainFiles);

            const QString record = work + QStringLiteral("/scan.dscn");
            const CliRun saved = cli({QStringLiteral("record"), QStringLiteral("save"), QStringLiteral("0"), record},
                                     image, secret);
            // The record reopens the volume by asking for the secret again.
            const CliRun loaded = cli({QStringLiteral("record"), QStringLiteral("load"), record, QStringLiteral("--expand")},
                                      image, secret);
            EXPECT_EQ(loaded.status, 0) << loaded.err.toStdString();
            EXPECT_EQ(loaded.out, plainScan.out);
            EXPECT_NE(cli({QStringLiteral("record"), QStringLiteral("load"), record}, image).status, 0);
            written += (loaded.out + loaded.err).toUtf8();
            QFile recordFile(record);
            if (recordFile.open(QIODevice::ReadOnly)) written += recordFile.readAll();
            written += (scan.out + scan.err + copied.out + copied.err + saved.out + saved.err).toUtf8();
            const QString given = secret.first().mid(secret.first().indexOf(QLatin1Char('=')) + 1);
            EXPECT_FALSE(written.contains(given.toUtf8()));
            EXPECT_FALSE(written.contains(given.toUtf8().toHex()));
        }
    }
}

// Encryption paused half way: the first half decrypted, the rest read as
// it lies, and the status says how far it went.
TEST(BitLockerVolumes, APausedEncryptionReadsTheRestPlain) {
    const QString work = testsupport::makeTempDir();
    const QString plain = work + QStringLiteral("/plain.img");
    QByteArray volume;
    ASSERT_NO_FATAL_FAILURE(writePlainVolume(plain, volume));
    const QString image = work + QStringLiteral("/paused.img");
    testsupport::BitLockerVolumeOptions options{testsupport::BitLockerVolumeOptions::Cipher::Aes128Xts, kPassword,
                                                kRecovery, volume.size() / 2};
    ASSERT_EQ(testsupport::writeBitLockerVolume(plain, 0, volume.size(), image, options), QString());
    const QStringList secret{QStringLiteral("QUORVANE_BITLOCKER_PASSWORD=") + kPassword};
    const QString out = work + QStringLiteral("/paused-decrypted.img");
    const CliRun imaged = cli({QStringLiteral("image"), QStringLiteral("0"), out}, image, secret);
    ASSERT_EQ(imaged.status, 0) << imaged.err.toStdString();
    QFile decrypted(out);
    ASSERT_TRUE(decrypted.open(QIODevice::ReadOnly));
    EXPECT_EQ(sha256Of(decrypted.read(volume.size())), sha256Of(volume));

    const CliRun scan = cli({QStringLiteral("scan"), QStringLiteral("0"), QStringLiteral("--expand")}, image, secret);
    EXPECT_EQ(scan.status, 0);
    EXPECT_EQ(scan.err, QStringLiteral("quorvane-cli: （BitLocker卷已解密；加密只进行到32.00MB处，其后按未加密读取）\n"));
}

}  // namespace
