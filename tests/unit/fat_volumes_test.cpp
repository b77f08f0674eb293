// FAT12/16/32 and exFAT volumes read by the program itself, on volumes real
// implementations wrote: mkfs.fat and mtools (fixture fat-written: Chinese
// long names, nested folders, a chain in pieces, deleted files and a deleted
// folder, 512- and 4096-byte sectors, a FAT32 stick formatted again whose
// former folders come back under "格式化前的文件", each with the truth of
// what was written), and the public volumes of tests/fixtures/fat and windows/ with
// their answers (The Sleuth Kit's listings, and the MD5s the DFTT page
// publishes for its deleted files, the ones in pieces among them). Every
// entry is listed at its path, live under the volume row and deleted under
// "删除过的文件", and copied byte-exact.

#include "copy_support.h"
#include "core/data_folder.h"
#include "support/test_support.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <gtest/gtest.h>

namespace {

const QString kDeleted = QStringLiteral("删除过的文件");

struct Expected {
    bool deleted = false;
    bool former = false;  // under "格式化前的文件", below a top folder named for its cluster
    QString path;
    QString md5;  // empty: a folder, or content no one knows
    QString state;  // the 状态 column a deleted file must show; empty: not checked
    QStringList states;  // ... or one of these
};

using CliResult = testsupport::CliLines;

CliResult cli(const QStringList& arguments, const QString& image) { return testsupport::runCliOn(arguments, {image}); }

QString gunzipped(const QString& gz) {
    static const QString folder = testsupport::makeTempDir();
    const QString out = folder + QLatin1Char('/') + QFileInfo(gz).completeBaseName();
    QProcess p;
    p.setStandardOutputFile(out);
    p.start(QStringLiteral("gzip"), {QStringLiteral("-dc"), gz});
    EXPECT_TRUE(p.waitForFinished(60000) && p.exitCode() == 0) << gz.toStdString();
    return out;
}

// Scans row 0 of `image` with every folder opened, copies it, and checks
// every expected entry: listed at its path (live ones under the volume row,
// deleted ones under the branch), with the state asked for, and, where its
// MD5 is known, copied byte-exact.
void checkVolume(const QString& image, const QList<Expected>& expected) {
    ASSERT_FALSE(expected.isEmpty());
    const CliResult scan = cli({QStringLiteral("scan"), QStringLiteral("0"), QStringLiteral("--expand")}, image);
    ASSERT_EQ(scan.status, 0) << scan.err.toStdString();
    ASSERT_FALSE(scan.out.isEmpty());
    const QString volume = scan.out.first().section(QLatin1Char('\t'), 0, 0);
    QHash<QString, QString> states;
    QHash<QString, QString> formerRows;  // path below the top folder -> row
    const QString formerBranch = QStringLiteral("格式化前的文件/");
    for (const QString& line : scan.out) {
        const QString row = line.section(QLatin1Char('\t'), 0, 0);
        states.insert(row, line.section(QLatin1Char('\t'), 6, 6));
        if (row.startsWith(formerBranch) && row.section(QLatin1Char('/'), 1, 1).startsWith(QStringLiteral("文件夹_簇")))
            formerRows.insert(row.section(QLatin1Char('/'), 2), row);
    }

    const QString dest = testsupport::makeTempDir();
    const CliResult copy = cli({QStringLiteral("copy"), QStringLiteral("0"), dest}, image);
    EXPECT_TRUE(copy.status == 0 || copy.status == 2) << copy.err.toStdString();

    for (const Expected& e : expected) {
        SCOPED_TRACE(e.path.toStdString());
        const QString row = e.former ? formerRows.value(e.path)
                                     : (e.deleted ? kDeleted : volume) + QLatin1Char('/') + e.path;
        EXPECT_TRUE(states.contains(row)) << "not listed: " << row.toStdString();
        if (!e.state.isEmpty()) EXPECT_EQ(states.value(row), e.state);
        if (!e.states.isEmpty()) EXPECT_TRUE(e.states.contains(states.value(row))) << states.value(row).toStdString();
        if (!e.md5.isEmpty()) EXPECT_EQ(testsupport::fileMd5(dest + QLatin1Char('/') + row), e.md5);
    }
}

// The answers of a public volume: every row, with the MD5s of `sources`.
QList<Expected> answers(const QString& tsv, const QSet<QString>& sources) {
    QList<Expected> out;
    QFile f(QStringLiteral(QUORVANE_FIXTURE_SCRIPT_DIR "/fat/") + tsv);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << tsv.toStdString();
    for (const QString& line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.startsWith(QLatin1Char('#'))) continue;
        const QStringList c = line.split(QLatin1Char('\t'));
        if (c.size() < 6) continue;
        Expected e;
        e.deleted = c[1] == QLatin1String("deleted");
        e.path = c[4];
        if (c[3] != QLatin1String("-") && sources.contains(c[5])) e.md5 = c[3];
        out << e;
    }
    return out;
}

TEST(FatVolumes, WrittenVolumesListAndCopyTheirFiles) {
    const QString image = testsupport::fixtureImage(QStringLiteral("fat-written"));
    ASSERT_FALSE(image.isEmpty());
    const QString mirror = image + QStringLiteral(".d");
    QFile truth(mirror + QStringLiteral("/.host/truth.tsv"));
    ASSERT_TRUE(truth.open(QIODevice::ReadOnly));
    QHash<QString, QList<Expected>> byVolume;
    QString carvedMd5;
    for (const QString& line : QString::fromUtf8(truth.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList c = line.split(QLatin1Char('\t'));
        ASSERT_EQ(c.size(), 5) << line.toStdString();
        if (c[1] == QLatin1String("carved")) {
            if (c[0] == QLatin1String("FAT32W")) carvedMd5 = c[4];
            continue;
        }
        Expected e;
        e.deleted = c[1] == QLatin1String("deleted");
        e.former = c[1] == QLatin1String("former");
        e.path = c[2];
        e.md5 = c[4];
        // The file written after the format took clusters of none of the
        // former ones. Nothing was written after the deleted ones were
        // deleted, but one lies between live files, whose clusters its
        // search steps over: it may show 部分覆盖, as nothing tells whether
        // those were once its own.
        if (e.former) e.state = QStringLiteral("完好");
        if (e.deleted) e.states = QStringList{QStringLiteral("完好"), QStringLiteral("部分覆盖")};
        byVolume[c[0]] << e;
    }
    const struct {
        const char* volume;
        QString image;
    } volumes[] = {
        {"FAT12W", mirror + QStringLiteral("/volumes/fat12.img")},
        {"FAT16W", mirror + QStringLiteral("/volumes/fat16.img")},
        {"FAT16K", mirror + QStringLiteral("/volumes/fat16-s4096.img")},
        {"FAT32K", mirror + QStringLiteral("/volumes/fat32-s4096.img")},
        {"FAT32W", image},
        {"FAT32F", mirror + QStringLiteral("/volumes/fat32-formatted.img")},
    };
    for (const auto& v : volumes) {
        SCOPED_TRACE(v.volume);
        checkVolume(v.image, byVolume.value(QString::fromUtf8(v.volume)));
    }

    // The deep scan of the FAT32 volume searches its free clusters: the
    // deleted picture comes out whole by its bytes alone, and none of the
    // live files is taken for a find.
    ASSERT_FALSE(carvedMd5.isEmpty());
    const QString dest = testsupport::makeTempDir();
    const CliResult carve = cli({QStringLiteral("carve"), QStringLiteral("0"), dest}, image);
    EXPECT_EQ(carve.status, 0) << carve.err.toStdString();
    ASSERT_EQ(carve.out.size(), 1) << carve.out.join(QLatin1Char('\n')).toStdString();
    const QString found = carve.out.first().section(QLatin1Char('\t'), 0, 0);
    EXPECT_TRUE(found.startsWith(QStringLiteral("FAT32W/按内容找到的文件/JPEG/"))) << found.toStdString();
    EXPECT_EQ(testsupport::fileMd5(dest + QLatin1Char('/') + found), carvedMd5);
}

// A click on a text of a FAT volume previews it, from a folder opened by a
// double click: the scratch file holds the file's bytes.
TEST(FatVolumes, AClickedTextIsPreviewedFromTheVolume) {
    const QString image = testsupport::fixtureImage(QStringLiteral("fat-written"));
    ASSERT_FALSE(image.isEmpty());
    const QString app = copytest::scratchDir();
    QFile standby(app + QStringLiteral("/standby.png"));
    ASSERT_TRUE(standby.open(QIODevice::WriteOnly));
    standby.write("stand-by");
    standby.close();
    prepareDataFolder(app, standby.fileName());

    QString md5;
    for (const QStringList& row : testsupport::tsvRowsBeside(image, QStringLiteral(".host/truth.tsv")))
        if (row.value(0) == QLatin1String("FAT32W") && row.value(2) == QStringLiteral("文档/readme.txt")) md5 = row.value(4);
    ASSERT_FALSE(md5.isEmpty());
    copytest::Scanned scan(image);
    const scantest::Row text = scan.row(QStringLiteral("FAT32W/文档/readme.txt"));
    ASSERT_NE(text, nullptr);
    treeClicked(scan.s, text);
    EXPECT_TRUE(scan.seam.previewVisible);
    EXPECT_EQ(testsupport::fileMd5(textScratchPath()), md5);
}

// A stick whose table lists nothing: the search of the drive finds the
// FAT32 volume by its boot sector and the exFAT one, whose first sector is
// overwritten, by the copy of its boot region, and lists their files.
TEST(FatVolumes, TheSearchOfADriveFindsFatVolumesItsTableLost) {
    const QString image = testsupport::fixtureImage(QStringLiteral("fat-written"));
    ASSERT_FALSE(image.isEmpty());
    const QString lost = image + QStringLiteral(".d/volumes/lost.img");
    const CliResult scan = cli({QStringLiteral("scan"), QStringLiteral("0"), QStringLiteral("--expand")}, lost);
    ASSERT_EQ(scan.status, 0) << scan.err.toStdString();
    QStringList paths;
    for (const QString& line : scan.out) paths << line.section(QLatin1Char('\t'), 0, 0);
    for (const char* path : {"恢复的分区1/报告 2024年.txt", "恢复的分区1/照片/旅行 2023/海边的日落.jpg",
                             "恢复的分区2/System Volume Information/WPSettings.dat"})
        EXPECT_TRUE(paths.contains(QString::fromUtf8(path))) << path << "\n" << paths.join(QLatin1Char('\n')).toStdString();
}

// The DFTT volume: its deleted files, the three in pieces among them, come
// out with the MD5s its page gives (a plain run of clusters from the first
// one gives other MD5s for those three).
TEST(FatVolumes, DeletedFilesInPiecesMatchThePublishedMd5s) {
    const QString image = testsupport::windowsImage(QStringLiteral("6-undel-fat.zip"), QStringLiteral("6-fat-undel.dd"));
    ASSERT_FALSE(image.isEmpty());
    QList<Expected> expected = answers(QStringLiteral("fat-6-fat-undel.tsv"), {QStringLiteral("doc")});
    int published = 0;
    for (Expected& e : expected)
        if (!e.md5.isEmpty()) {
            e.state = QStringLiteral("完好");
            ++published;
        }
    EXPECT_EQ(published, 6);
    checkVolume(image, expected);
}

// The volumes of mkfs.fat (FAT12, FAT16) and of Windows (exFAT, Cyrillic
// names): every live and deleted entry The Sleuth Kit lists, at its path;
// its live files byte-exact.
TEST(FatVolumes, PublicVolumesListWhatTheSleuthKitLists) {
    const struct {
        QString image;
        const char* answers;
    } cases[] = {
        {gunzipped(QStringLiteral(QUORVANE_FIXTURE_SCRIPT_DIR "/fat/fat12.raw.gz")), "fat-fat12.tsv"},
        {gunzipped(QStringLiteral(QUORVANE_FIXTURE_SCRIPT_DIR "/fat/fat16.raw.gz")), "fat-fat16.tsv"},
        {gunzipped(QStringLiteral(QUORVANE_FIXTURE_SCRIPT_DIR "/windows/exfat_win.raw.gz")), "fat-exfat_win.tsv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answers);
        const QList<Expected> expected = answers(QString::fromUtf8(c.answers), {QStringLiteral("tsk")});
        EXPECT_GT(expected.size(), 500);
        checkVolume(c.image, expected);
    }
}

// exFAT keeps each time with the UTC offset of the clock that wrote it
// (UTC + 3 hours on the Windows volume); the tree shows every time at UTC +
// 8 hours. The access times of its live entries, as the driver of the
// machine that wrote the volume's listing (exfat_win_stat.txt, local times
// at UTC + 3) gave them, are shown five hours later, and the copies of its
// files and folders keep their modification times.
TEST(FatVolumes, ExfatTimesAreShownByTheirOwnUtcOffsets) {
    const QString image = gunzipped(QStringLiteral(QUORVANE_FIXTURE_SCRIPT_DIR "/windows/exfat_win.raw.gz"));
    const CliResult scan = cli({QStringLiteral("scan"), QStringLiteral("0"), QStringLiteral("--expand")}, image);
    ASSERT_EQ(scan.status, 0) << scan.err.toStdString();
    QHash<QString, QString> accessed;
    for (const QString& line : scan.out)
        accessed.insert(line.section(QLatin1Char('\t'), 0, 0), line.section(QLatin1Char('\t'), 5, 5));
    const QString dest = testsupport::makeTempDir();
    const CliResult copy = cli({QStringLiteral("copy"), QStringLiteral("0"), dest}, image);
    EXPECT_TRUE(copy.status == 0 || copy.status == 2) << copy.err.toStdString();
    QFile stat(QStringLiteral(QUORVANE_FIXTURE_SCRIPT_DIR "/fat/exfat_win_stat.txt"));
    ASSERT_TRUE(stat.open(QIODevice::ReadOnly));
    int checked = 0;
    for (const QString& line : QString::fromUtf8(stat.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList c = line.split(QLatin1Char('\t'));
        ASSERT_EQ(c.size(), 5) << line.toStdString();
        // The listing wrote one Cyrillic name in another code page than UTF-8.
        if (c[0].contains(QChar::ReplacementCharacter)) continue;
        QDateTime local = QDateTime::fromString(c[2], QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        local.setOffsetFromUtc(3 * 3600);
        ASSERT_TRUE(local.isValid()) << line.toStdString();
        const QString shown = local.toOffsetFromUtc(8 * 3600).toString(QStringLiteral("yyyy/MM/dd hh:mm:ss"));
        EXPECT_EQ(accessed.value(QStringLiteral("test123") + c[0]), shown) << c[0].toStdString();
        // Copies, folders too, keep the modification time, to its 10 ms.
        QDateTime modified = c[1].contains(QLatin1Char('.'))
                                 ? QDateTime::fromString(c[1].left(23), QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"))
                                 : QDateTime::fromString(c[1], QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        modified.setOffsetFromUtc(3 * 3600);
        EXPECT_EQ(QFileInfo(dest + QStringLiteral("/test123") + c[0]).lastModified().toMSecsSinceEpoch(),
                  modified.toMSecsSinceEpoch())
            << c[0].toStdString();
        ++checked;
    }
    EXPECT_EQ(checked, 701);
}

}  // namespace
