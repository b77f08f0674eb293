// The shadow copies of a volume Windows made (tests/fixtures/vss): a row per
// snapshot in the disk list, each snapshot's files as its store kept them,
// the branch of what only a snapshot still holds, copies byte-exact from
// both, and a catalog that does not hold together told without touching
// what the live volume shows.
#include "support/test_support.h"
#include "volume/shadow_copy.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QSet>
#include <QtEndian>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

const QString kVolume = QStringLiteral("vss/vsstest.qcow2");
const QString kFirst = QStringLiteral("卷影副本 1（2013-12-03 14:35）");
const QString kSecond = QStringLiteral("卷影副本 2（2013-12-03 14:37）");
const QString kBranch = QStringLiteral("卷影副本中的文件");

QStringList lines(const QByteArray& out) { return QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts); }

QStringList cli(const QString& image, const QStringList& arguments, int* status = nullptr) {
    return lines(testsupport::runCli(arguments, {QStringLiteral("QUORVANE_DISKS=") + image}, status));
}

// name -> md5 of the files the answers give for `view`, System Volume
// Information left out.
QMap<QString, QString> answers(const QString& view) {
    QMap<QString, QString> files;
    QFile file(QStringLiteral(QUORVANE_FIXTURE_SCRIPT_DIR "/vss/vss-vsstest.tsv"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        const QStringList f = line.split(QLatin1Char('\t'));
        if (f.size() >= 5 && f[0] == view && f[3] != QLatin1String("-")) files.insert(f[4], f[3]);
    }
    return files;
}

// The files (not folders) right below `top` in a `scan --expand` listing,
// System Volume Information left out.
QSet<QString> filesBelow(const QStringList& listing, const QString& top) {
    QSet<QString> names;
    for (const QString& line : listing) {
        const QStringList f = line.split(QLatin1Char('\t'));
        if (f.size() < 4 || !f[0].startsWith(top + QLatin1Char('/')) || f[2].isEmpty()) continue;
        const QString path = f[0].mid(top.size() + 1);
        if (!path.startsWith(QLatin1String("System Volume Information"))) names.insert(path);
    }
    return names;
}

// md5 of every file a copy wrote below `dest`, by its name; the copy's
// report left out. (The folders a copy makes keep to names every file
// system takes: the snapshot's "14:35" comes out as "1435".)
QMap<QString, QString> copied(const QString& dest) {
    QMap<QString, QString> files;
    QDirIterator it(dest, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (QDir(dest).relativeFilePath(path) != QStringLiteral("恢复报告.txt"))
            files.insert(QFileInfo(path).fileName(), testsupport::fileMd5(path));
    }
    return files;
}

TEST(ShadowCopies, EachSnapshotIsARowUnderItsVolume) {
    const QString image = testsupport::rawOfContainer(kVolume);
    ASSERT_FALSE(image.isEmpty());
    const QStringList rows = cli(image, {QStringLiteral("disks")});
    ASSERT_EQ(rows.size(), 4) << rows.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(rows[0].startsWith(QStringLiteral("disk0:    vsstest 1.00GB")));
    // The times are the tree's clock (UTC + 8 hours): 06:35:09 and 06:37:48 UTC.
    EXPECT_EQ(rows[1], QStringLiteral("    ") + kFirst);
    EXPECT_EQ(rows[2], QStringLiteral("    ") + kSecond);
    EXPECT_TRUE(rows[3].startsWith(QStringLiteral("物理盘0")));

    // A record names a volume by its drive and start, which would read the
    // live volume again: a snapshot's scan is not saved as one.
    const QString record = testsupport::makeTempDir() + QStringLiteral("/snapshot.dscn");
    int status = -1;
    cli(image, {QStringLiteral("record"), QStringLiteral("save"), QStringLiteral("1"), record}, &status);
    EXPECT_EQ(status, 1);
    EXPECT_FALSE(QFileInfo::exists(record));
}

// Each row lists the files its view holds and copies them byte-exact: the
// live volume as before, each snapshot as its store kept it.
TEST(ShadowCopies, EachRowListsAndCopiesItsViewsFiles) {
    const QString image = testsupport::rawOfContainer(kVolume);
    ASSERT_FALSE(image.isEmpty());
    const QMap<QString, QString> live = answers(QStringLiteral("live"));
    ASSERT_EQ(live.size(), 3);
    // Store 2 holds the two files the live volume had before password.txt.
    QMap<QString, QString> second = live;
    second.remove(QStringLiteral("password.txt"));
    const struct {
        int row;
        QString top;
        QMap<QString, QString> files;
    } views[] = {
        {0, QStringLiteral("vsstest"), live},
        {1, QStringLiteral("vsstest ") + kFirst, answers(QStringLiteral("store1"))},
        {2, QStringLiteral("vsstest ") + kSecond, second},
    };
    for (const auto& view : views) {
        SCOPED_TRACE(view.row);
        ASSERT_FALSE(view.files.isEmpty());
        const QStringList listing = cli(image, {QStringLiteral("scan"), QString::number(view.row), QStringLiteral("--expand")});
        const QStringList names = view.files.keys();
        EXPECT_EQ(filesBelow(listing, view.top), QSet<QString>(names.begin(), names.end()));

        const QString dest = testsupport::makeTempDir();
        QStringList arguments{QStringLiteral("copy"), QString::number(view.row), dest};
        for (const QString& name : names) arguments << view.top + QLatin1Char('/') + name;
        int status = -1;
        cli(image, arguments, &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(copied(dest), view.files);
    }
}

TEST(ShadowCopies, TheBranchHoldsWhatOnlyASnapshotHoldsAndCopiesItExactly) {
    const QString image = testsupport::rawOfContainer(kVolume);
    ASSERT_FALSE(image.isEmpty());
    const QStringList listing = cli(image, {QStringLiteral("scan"), QStringLiteral("0"), QStringLiteral("--expand")});
    QStringList branch;
    for (const QString& line : listing)
        if (line.startsWith(kBranch)) branch << line.section(QLatin1Char('\t'), 0, 0);
    // syslog is gone from the live volume; store 2's files are the live ones.
    const QString syslog = kBranch + QLatin1Char('/') + kFirst + QStringLiteral("/syslog");
    EXPECT_EQ(branch, QStringList({kBranch, kBranch + QLatin1Char('/') + kFirst, syslog,
                                   kBranch + QLatin1Char('/') + kSecond}));

    const QString dest = testsupport::makeTempDir();
    int status = -1;
    cli(image, {QStringLiteral("copy"), QStringLiteral("0"), dest, syslog}, &status);
    EXPECT_EQ(status, 0);
    const QMap<QString, QString> store1 = answers(QStringLiteral("store1"));
    EXPECT_EQ(copied(dest), store1);
}

// The branch takes a file whose clusters lie outside every block the stores
// of its snapshot and the later ones keep for the live one without reading
// it: so every block where a snapshot reads otherwise than the live volume,
// and that a file of the snapshot can lie in, must be among those.
TEST(ShadowCopies, EveryBlockWhereASnapshotDiffersIsKeptByItsStores) {
    const QString image = testsupport::rawOfContainer(kVolume);
    ASSERT_FALSE(image.isEmpty());
    std::shared_ptr<platform::SectorSource> drive(platform::openPath(image.toStdString()));
    ASSERT_TRUE(drive);
    const ShadowVolumePlace place{0, static_cast<std::int64_t>(drive->sizeBytes() / 512)};
    std::vector<std::vector<std::uint64_t>> stores;
    ASSERT_TRUE(shadowStoreBlocks(drive, place, stores));
    ASSERT_EQ(stores.size(), 2u);
    for (int index : {0, 1}) {
        SCOPED_TRACE(index);
        const auto kept = [&](std::uint64_t block) {
            for (std::size_t i = static_cast<std::size_t>(index); i < stores.size(); ++i)
                if (std::binary_search(stores[i].begin(), stores[i].end(), block)) return true;
            return false;
        };
        QString problem;
        const auto snapshot = openShadowCopy(drive, place, index, &problem);
        ASSERT_TRUE(snapshot) << problem.toStdString();
        std::vector<std::uint8_t> a(kShadowBlockBytes), b(kShadowBlockBytes);
        int differing = 0;
        for (std::uint64_t block = 0; block < drive->sizeBytes() / kShadowBlockBytes; ++block) {
            ASSERT_TRUE(snapshot->readAt(block * kShadowBlockBytes, a.data(), a.size()));
            ASSERT_TRUE(drive->readAt(block * kShadowBlockBytes, b.data(), b.size()));
            if (a == b) continue;
            ++differing;
            // Blocks the snapshot's volume did not use then (the stores'
            // own areas among them) read as zeros.
            const bool unused = std::all_of(a.begin(), a.end(), [](std::uint8_t c) { return c == 0; });
            EXPECT_TRUE(unused || kept(block)) << "block " << block;
        }
        // Snapshot 1 held syslog's record, which the live volume gave to another file.
        EXPECT_GT(differing, 0);
    }
}

// `image ROW FILE` of a snapshot row writes the volume as the snapshot kept
// it: the image, opened as a disk of its own, lists and copies syslog.
TEST(ShadowCopies, ASnapshotRowImagesAsItsSnapshot) {
    const QString image = testsupport::rawOfContainer(kVolume);
    ASSERT_FALSE(image.isEmpty());
    const QString dir = testsupport::makeTempDir();
    const QString written = dir + QStringLiteral("/snapshot-1.img");
    int status = -1;
    cli(image, {QStringLiteral("image"), QStringLiteral("1"), written}, &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(QFileInfo(written).size(), QFileInfo(image).size());
    const QMap<QString, QString> store1 = answers(QStringLiteral("store1"));
    const QStringList listing = cli(written, {QStringLiteral("scan"), QStringLiteral("0"), QStringLiteral("--expand")});
    const QStringList names = store1.keys();
    EXPECT_EQ(filesBelow(listing, QStringLiteral("vsstest")), QSet<QString>(names.begin(), names.end()));
    const QString dest = dir + QStringLiteral("/copy");
    cli(written, {QStringLiteral("copy"), QStringLiteral("0"), dest, QStringLiteral("vsstest/syslog")}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(copied(dest), store1);
    QFile::remove(written);
}

// A copy of `image` with `bytes` written at byte `at` of its catalog (whose
// offset the volume header at 0x1E00 gives at 0x30); empty when it cannot
// be made.
QString catalogAltered(const QString& image, qint64 at, const QByteArray& bytes) {
    const QString copy = testsupport::makeTempDir() + QStringLiteral("/altered.raw");
    if (QProcess::execute(QStringLiteral("cp"), {QStringLiteral("--sparse=always"), image, copy}) != 0) return QString();
    QFile file(copy);
    if (!file.open(QIODevice::ReadWrite) || !file.seek(0x1E30)) return QString();
    const QByteArray offset = file.read(8);
    if (offset.size() != 8) return QString();
    const quint64 catalog = qFromLittleEndian<quint64>(offset.constData());
    if (catalog == 0 || !file.seek(static_cast<qint64>(catalog) + at) || file.write(bytes) != bytes.size()) return QString();
    return copy;
}

// The catalog's entry that says where store 1 lies on the volume (its
// third 128-byte entry, of type 3) made an unused one: the store is
// elsewhere, as vshadowinfo also says ("Data stored outside volume").
TEST(ShadowCopies, AStoreKeptElsewhereIsToldInItsRow) {
    const QString image = testsupport::rawOfContainer(kVolume);
    ASSERT_FALSE(image.isEmpty());
    const QString elsewhere = catalogAltered(image, 2 * 128, QByteArray(1, '\x01'));
    ASSERT_FALSE(elsewhere.isEmpty());
    const QStringList rows = cli(elsewhere, {QStringLiteral("disks")});
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[1], QStringLiteral("    ") + kFirst + QStringLiteral(" 卷影副本的存储不在已打开的磁盘上"));
    EXPECT_EQ(rows[2], QStringLiteral("    ") + kSecond);

    int status = -1;
    QByteArray error;
    const QStringList first = lines(testsupport::runCli({QStringLiteral("scan"), QStringLiteral("1")},
                                                        {QStringLiteral("QUORVANE_DISKS=") + elsewhere}, &status, &error));
    EXPECT_TRUE(first.isEmpty());
    EXPECT_EQ(status, 3);
    EXPECT_TRUE(QString::fromUtf8(error).contains(QStringLiteral("卷影副本的存储不在已打开的磁盘上")));
    // Snapshot 2 keeps its files.
    EXPECT_EQ(filesBelow(cli(elsewhere, {QStringLiteral("scan"), QStringLiteral("2"), QStringLiteral("--expand")}),
                         QStringLiteral("vsstest ") + kSecond),
              QSet<QString>({QStringLiteral("another_file"), QStringLiteral("syslog.gz")}));
}

// A catalog whose header no longer holds: the rows say so, a scan of a
// snapshot shows nothing, and the live volume's own rows are as they were.
TEST(ShadowCopies, ADamagedCatalogIsToldAndTheLiveVolumeStaysAsItWas) {
    const QString image = testsupport::rawOfContainer(kVolume);
    ASSERT_FALSE(image.isEmpty());
    const QString damaged = catalogAltered(image, 0, QByteArray(128, '\x5A'));
    ASSERT_FALSE(damaged.isEmpty());
    const QStringList rows = cli(damaged, {QStringLiteral("disks")});
    ASSERT_EQ(rows.size(), 3) << rows.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(rows[1].startsWith(QStringLiteral("    卷影副本已损坏："))) << rows[1].toStdString();

    int status = -1;
    QByteArray error;
    testsupport::runCli({QStringLiteral("scan"), QStringLiteral("1")}, {QStringLiteral("QUORVANE_DISKS=") + damaged},
                        &status, &error);
    EXPECT_NE(status, 0);
    EXPECT_TRUE(QString::fromUtf8(error).contains(QStringLiteral("卷影副本已损坏："))) << error.toStdString();

    const auto liveRows = [](const QStringList& listing) {
        QStringList own;
        for (const QString& line : listing)
            if (line.startsWith(QStringLiteral("vsstest"))) own << line;
        return own;
    };
    const QStringList before = liveRows(cli(image, {QStringLiteral("scan"), QStringLiteral("0"), QStringLiteral("--expand")}));
    EXPECT_FALSE(before.isEmpty());
    EXPECT_EQ(liveRows(cli(damaged, {QStringLiteral("scan"), QStringLiteral("0"), QStringLiteral("--expand")})), before);
}

// Store 1 keeps its copy of the MFT block that held syslog's record (the
// 16 KiB at byte 0x1555C000 of the volume as it was) at byte 0x31594000 of
// the volume. Those sectors failing, the snapshot reads them as unreadable
// sectors: its scan says so and is not whole, syslog is not shown from
// bytes that are not there, and the branch's folder of that snapshot tells
// what it could not read.
TEST(ShadowCopies, AStoreBlockThatCannotBeReadIsUnreadableSectorsOfItsSnapshot) {
    const QString image = testsupport::rawOfContainer(kVolume);
    ASSERT_FALSE(image.isEmpty());
    const QString map = testsupport::makeTempDir() + QStringLiteral("/store-block.map");
    {
        QFile file(map);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("# current_pos  current_status\n0x00000000     +\n#      pos        size  status\n"
                   "0x00000000  0x31594000  +\n0x31594000  0x00004000  -\n0x31598000  0x0EA68000  +\n");
    }
    const QString disks = image + QStringLiteral("?map=") + map;
    int status = -1;
    QByteArray error;
    const QStringList snapshot = lines(testsupport::runCli(
        {QStringLiteral("scan"), QStringLiteral("1"), QStringLiteral("--expand")},
        {QStringLiteral("QUORVANE_DISKS=") + disks}, &status, &error));
    EXPECT_EQ(status, 2);
    EXPECT_TRUE(error.contains("could not be read")) << error.toStdString();
    EXPECT_TRUE(filesBelow(snapshot, QStringLiteral("vsstest ") + kFirst).isEmpty());

    QStringList branch;
    for (const QString& line : cli(disks, {QStringLiteral("scan"), QStringLiteral("0"), QStringLiteral("--expand")}))
        if (line.startsWith(kBranch + QLatin1Char('/'))) branch << line.section(QLatin1Char('\t'), 0, 0);
    ASSERT_EQ(branch.size(), 2) << branch.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(branch[0].startsWith(kBranch + QLatin1Char('/') + kFirst + QStringLiteral("（有")));
    EXPECT_TRUE(branch[0].endsWith(QStringLiteral("个扇区无法读取，已跳过）")));
}

}  // namespace
