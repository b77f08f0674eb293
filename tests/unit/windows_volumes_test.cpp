// Which volumes count as formatted again: a small MFT alone says nothing
// (every new volume has one), only the records of a former MFT behind the
// present one do. Fresh volumes of 512- and 4096-byte sectors, an MFT of
// exactly 256 records, re-formatted volumes with and without files written
// since, and the two volumes Windows XP wrote, each scanned, copied and
// saved to a record file and loaded back from the command line.

#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTextStream>
#include <gtest/gtest.h>

namespace {

QStringList scanLines(const QString& image, int* status = nullptr, bool expand = true) {
    QStringList args{QStringLiteral("scan"), QStringLiteral("0")};
    if (expand) args << QStringLiteral("--expand");
    const QByteArray out = testsupport::runCli(args, {QStringLiteral("QUORVANE_DISKS=") + image}, status);
    return QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The paths of the tree's lines, and the whole line of each.
QMap<QString, QString> byPath(const QStringList& lines) {
    QMap<QString, QString> paths;
    for (const QString& line : lines) paths.insert(line.section(QLatin1Char('\t'), 0, 0), line);
    return paths;
}

struct JudgementCase {
    const char* what;
    const char* scenario;  // a fixture, or a zip of a Windows-made volume
    const char* zipImage;  // the image inside the zip; null for a fixture
    const char* mark;
    QStringList present;   // paths the scan lists
    QStringList absent;    // paths it must not list
};

const QString kFormer = QStringLiteral("格式化前的文件");

QList<JudgementCase> judgementCases() {
    return {
        {"a fresh volume with a few files and two deleted", "fresh-small", nullptr, "删",
         {"Fresh/readme.txt", "Fresh/Notes/letter.txt", "Fresh/Notes/report.docx", "删除过的文件/holiday.jpg",
          "删除过的文件/Notes/todo.txt"},
         {kFormer}},
        {"the same volume of 4096-byte sectors", "fresh-small-s4096", nullptr, "删",
         {"Fresh/readme.txt", "Fresh/Notes/letter.txt", "删除过的文件/holiday.jpg", "删除过的文件/Notes/todo.txt"},
         {kFormer}},
        {"an MFT of exactly 256 records", "mft-256", nullptr, "删",
         {"MFT256/root 8.txt", "MFT256/Backup/part 01.bin"}, {kFormer}},
        {"formatted again, nothing written since: the former root under the volume row", "populated-formatted",
         nullptr, "格", {"Formatted/Many", "Formatted/Long File Name Document.txt"},
         {kFormer, "删除过的文件"}},
        {"formatted again, files written since: both sets, told apart", "formatted-written", nullptr, "格",
         {"Formatted/After/notes.txt", "Formatted/new.txt", "删除过的文件/After/scan.pdf",
          kFormer + "/Long File Name Document.txt", kFormer + "/Sizes/big-5MiB.bin"},
         {kFormer + "/new.txt", kFormer + "/After", "Formatted/Sizes"}},
        {"Windows XP, deleted files", "7-undel-ntfs.zip", "7-ntfs-undel.dd", "删",
         {"NTFS_DEL/System Volume Information", "删除过的文件/res1.dat", "删除过的文件/mult1.dat:ADS",
          "删除过的文件/dir1/dir2/frag3.dat"},
         {kFormer}},
        {"Windows XP, pictures and a recycle bin", "8-jpeg-search.zip", "8-jpeg-search.dd", "删",
         {"JPEG-SRCH/alloc/file1.jpg", "JPEG-SRCH/misc/file13.dll:here", "删除过的文件/del1/file6.jpg"},
         {kFormer}},
    };
}

QString imageOf(const JudgementCase& c) {
    return c.zipImage ? testsupport::windowsImage(QString::fromUtf8(c.scenario), QString::fromUtf8(c.zipImage))
                      : testsupport::fixtureImage(QString::fromUtf8(c.scenario));
}

TEST(ReformatJudgement, OnlyAFormerMftBehindThePresentOneMakesAVolumeReformatted) {
    for (const JudgementCase& c : judgementCases()) {
        SCOPED_TRACE(c.what);
        const QString image = imageOf(c);
        ASSERT_FALSE(image.isEmpty());
        int status = -1;
        const QStringList lines = scanLines(image, &status);
        EXPECT_EQ(status, 0);
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_EQ(lines.first().section(QLatin1Char('\t'), 3, 3), QString::fromUtf8(c.mark)) << lines.first().toStdString();
        const QMap<QString, QString> paths = byPath(lines);
        for (const QString& path : c.present) EXPECT_TRUE(paths.contains(path)) << path.toStdString();
        for (const QString& path : c.absent) EXPECT_FALSE(paths.contains(path)) << path.toStdString();

        // A record file brings back the same tree.
        const QString record = testsupport::makeTempDir() + QStringLiteral("/scan.dscn");
        const QStringList env{QStringLiteral("QUORVANE_DISKS=") + image};
        testsupport::runCli({QStringLiteral("record"), QStringLiteral("save"), QStringLiteral("0"), record}, env, &status);
        EXPECT_EQ(status, 0);
        const QByteArray loaded = testsupport::runCli(
            {QStringLiteral("record"), QStringLiteral("load"), record, QStringLiteral("--expand")}, env, &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(QString::fromUtf8(loaded).split(QLatin1Char('\n'), Qt::SkipEmptyParts), lines);
    }
}

// Every file of the fresh and the 256-record volumes, live and deleted, is
// listed at its path with its size, and copies byte for byte.
TEST(ReformatJudgement, SmallVolumesListAndCopyEveryFileOfTheirManifest) {
    for (const char* scenario : {"fresh-small", "fresh-small-s4096", "mft-256", "formatted-written"}) {
        SCOPED_TRACE(scenario);
        const QString image = testsupport::fixtureImage(QString::fromUtf8(scenario));
        ASSERT_FALSE(image.isEmpty());
        const QString label = scanLines(image).first().section(QLatin1Char('\t'), 0, 0);
        const QString out = testsupport::makeTempDir();
        int status = -1;
        testsupport::runCli({QStringLiteral("copy"), QStringLiteral("0"), out},
                            {QStringLiteral("QUORVANE_DISKS=") + image}, &status);
        // Former files of a volume written to after its format may have lost
        // data to the new files: told, not an error.
        EXPECT_NE(status, 1);
        QFile manifest(image + QStringLiteral(".d/manifest.tsv"));
        ASSERT_TRUE(manifest.open(QIODevice::ReadOnly));
        QTextStream in(&manifest);
        in.setCodec("UTF-8");
        int files = 0;
        while (!in.atEnd()) {
            const QStringList f = in.readLine().split(QLatin1Char('\t'));
            if (f.size() < 3 || f[0].startsWith(QLatin1Char('#'))) continue;
            const bool deleted = f[2] == QLatin1String("deleted-file");
            if (f[2] != QLatin1String("file") && !deleted) continue;
            const QString copied =
                out + QLatin1Char('/') + (deleted ? QStringLiteral("删除过的文件") : label) + QLatin1Char('/') + f[0];
            EXPECT_EQ(testsupport::fileMd5(copied), testsupport::fileMd5(image + QStringLiteral(".d/") + f[0])) << f[0].toStdString();
            ++files;
        }
        EXPECT_GE(files, 4);
    }
}

// The deleted files of the Windows XP volume come back with the MD5s its
// authors published, its deleted named stream among them.
TEST(ReformatJudgement, TheWindowsXpVolumesDeletedFilesMatchTheirPublishedDigests) {
    const QString image = testsupport::windowsImage(QStringLiteral("7-undel-ntfs.zip"), QStringLiteral("7-ntfs-undel.dd"));
    ASSERT_FALSE(image.isEmpty());
    const QString out = testsupport::makeTempDir();
    int status = -1;
    testsupport::runCli({QStringLiteral("copy"), QStringLiteral("0"), out, QStringLiteral("删除过的文件"),
                         QStringLiteral("丢失路径的目录")},
                        {QStringLiteral("QUORVANE_DISKS=") + image}, &status);
    EXPECT_EQ(status, 0);
    const struct {
        const char* path;
        const char* md5;
    } published[] = {
        {"删除过的文件/res1.dat", "9036637712b491904cd0bfbdbe648453"},
        {"删除过的文件/sing1.dat", "59b20779f69ff9f0ac5fcd2c38835a79"},
        {"删除过的文件/mult1.dat", "ffd27bd782bdce67750b6b9ee069d2ef"},
        {"删除过的文件/mult1.dat:ADS", "ba1b9eedb1c091ddca253d35dde8f616"},
        {"删除过的文件/frag1.dat", "7a3bc5b763bef201202108f4ba128149"},
        {"删除过的文件/frag2.dat", "0e80ab84ef0087e60dfc67b88a1cf13e"},
        {"删除过的文件/dir1/mult2.dat", "59cf0e9cd107bc1e75afb7374f6e05bb"},
        {"删除过的文件/dir1/dir2/frag3.dat", "21121699487f3fbbdb9a4b3391b6d3e0"},
        // Its folder's record now holds res1.dat: the folder is named by number.
        {"丢失路径的目录/37/sing2.dat", "c229626f6a71b167ad7e50c4f2fccdb1"},
    };
    for (const auto& p : published)
        EXPECT_EQ(testsupport::fileMd5(out + QLatin1Char('/') + QString::fromUtf8(p.path)), QString::fromLatin1(p.md5)) << p.path;
}

}  // namespace
