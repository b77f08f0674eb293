// quorvane-cli carve: the deep scan of a disk-list row copied out as the
// window's copy of the branch would (one line per file written, the report
// in DEST), its arguments and usage errors, and a destination on the drive
// being read refused before anything is made there.
#include "support/test_support.h"

#include <QRegularExpression>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// Sector numbers are in units of 512 bytes: the volume starts at byte 2048 * 512 = 1,048,576, and
// a cluster is 8 * 512 = 4096 bytes.
constexpr std::int64_t kVolumeSector = 2048;
constexpr std::int64_t kClusterSectors = 8;

// Works on a copy so that the fixture itself stays intact for the tests that need its MFT. An
// empty string means the copy could not be made or opened; SetUp turns that into a failure.
QString withoutMft(const QString& fixture) {
    const QString copy = testsupport::makeTempDir() + QStringLiteral("/carve.img");
    if (!QFile::copy(fixture, copy)) return QString();
    QFile file(copy);
    if (!file.open(QIODevice::ReadWrite)) return QString();
    // Column 1 of a row is the first cluster of a run, counted from the start of the volume, and
    // column 2 its length in clusters. A row with 4 and 2 seeks to (2048 + 4 * 8) * 512 =
    // 1,064,960 and writes 2 * 8 * 512 = 8192 zero bytes.
    for (const QStringList& row : testsupport::tsvRowsBeside(fixture, QStringLiteral("system-runs.tsv"))) {
        file.seek((kVolumeSector + row[1].toLongLong() * kClusterSectors) * 512);
        file.write(QByteArray(static_cast<int>(row[2].toLongLong() * kClusterSectors * 512), '\0'));
    }
    // QFile's destructor closes the copy on return, so the zeros are written out before another
    // process opens the path.
    return copy;
}

// Runs the command line tool with `disks` as its disk list and returns what it printed, one entry
// per line. Empty lines are dropped, so the line end after the last line adds no entry and size()
// can be taken as the number of files written. The exit status comes back through `status`, and
// the error text only when `err` is given.
QStringList run(const QStringList& arguments, const QString& disks, int& status, QByteArray* err = nullptr) {
    const QByteArray out = testsupport::runCli(arguments, {QStringLiteral("QUORVANE_DISKS=") + disks}, &status, err);
    return QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

class CarveCli : public ::testing::Test {
protected:
    // The image is copied and wiped once for the whole suite. The tests only read both images, so
    // they can share them in any order.
    static void SetUpTestSuite() {
        const QString fixture = testsupport::fixtureImage(QStringLiteral("carve-volume"));
        image = new QString(fixture);
        damaged = new QString(fixture.isEmpty() ? QString() : withoutMft(fixture));
    }
    static void TearDownTestSuite() {
        delete image;
        delete damaged;
    }
    // A fatal failure in SetUp keeps the test body from running, so no test starts on an empty
    // path.
    void SetUp() override {
        ASSERT_FALSE(image->isEmpty());
        ASSERT_FALSE(damaged->isEmpty());
    }
    static QString* image;
    static QString* damaged;
};
QString* CarveCli::image = nullptr;
QString* CarveCli::damaged = nullptr;

TEST_F(CarveCli, EveryFindIsWrittenBelowItsTypeAndPrintedWithItsSize) {
    const QString out = testsupport::makeTempDir();
    int status = -1;
    QByteArray err;
    const QStringList lines = run({QStringLiteral("carve"), QStringLiteral("0"), out}, *damaged, status, &err);
    EXPECT_EQ(status, 0) << err.constData();
    ASSERT_FALSE(lines.isEmpty());
    QHash<QString, QString> md5s;  // of the fixture's files, to their paths
    // Column 2 is the MD5 and column 0 the path. Keying by checksum lets a find be matched to its
    // fixture file by content alone, since a find does not carry the file's old name.
    for (const QStringList& row : testsupport::tsvRowsBeside(*image, QStringLiteral("carve.tsv")))
        if (row.size() >= 4) md5s.insert(row[2], row[0]);
    QSet<QString> back;
    for (const QString& line : lines) {
        SCOPED_TRACE(line.toStdString());
        const QStringList fields = line.split(QLatin1Char('\t'));
        // These two sizes are asserted, not expected, because the indexing below would run past
        // the end of a shorter list. The path has four parts: volume, branch, type folder and file
        // name.
        ASSERT_EQ(fields.size(), 2);
        const QStringList parts = fields[0].split(QLatin1Char('/'));
        ASSERT_EQ(parts.size(), 4);
        // The label lives in the MFT, which is gone.
        EXPECT_EQ(parts[0], QStringLiteral("本地磁盘"));
        EXPECT_EQ(parts[1], QStringLiteral("按内容找到的文件"));
        const QString path = out + QLatin1Char('/') + fields[0];
        EXPECT_EQ(QFileInfo(path).size(), fields[1].toLongLong());
        const QString md5 = testsupport::fileMd5(path);
        // A find that matches no fixture file is no failure here. Only the files named in the loop
        // below must come back byte for byte.
        if (md5s.contains(md5)) back.insert(md5s.value(md5));
    }
    for (const char* file : {"Carved/photo0.jpg", "Carved/shot3.png", "Carved/report1.pdf", "Carved/archive1.zip"})
        EXPECT_TRUE(back.contains(QString::fromLatin1(file))) << file;

    // A report that cannot be opened reads as empty, so the checks below fail instead of the test
    // stopping here.
    const QString report = QString::fromUtf8([&] {
        QFile f(out + QStringLiteral("/恢复报告.txt"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }());
    EXPECT_TRUE(report.contains(QStringLiteral("按内容找到的文件%1个").arg(lines.size())));
    // The check lines are Chinese, keeping what was checked; every line of
    // the report ends with a line end, and no line is English.
    EXPECT_TRUE(report.contains(QStringLiteral("次扫描，完整解码（libjpeg-turbo）"))) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("个数据块，逐个核对CRC-32"))) << report.toStdString();
    EXPECT_TRUE(report.endsWith(QLatin1Char('\n')));
    for (const QString& line : report.split(QLatin1Char('\n'))) {
        if (!line.trimmed().startsWith(QStringLiteral("校验："))) continue;
        // The label is three characters long, two ideographs and a full-width colon, so mid(3)
        // leaves the text after it. The pattern looks for two lower-case words with a space
        // between them: "made by hand" would match, while "libjpeg-turbo" or "CRC-32" may stay.
        const QString said = line.trimmed().mid(3);
        EXPECT_FALSE(said.contains(QRegularExpression(QStringLiteral("[a-z]{3,} [a-z]{2,}")))) << line.toStdString();
    }
    EXPECT_TRUE(report.contains(QStringLiteral("已复制：%1个文件，").arg(lines.size()))) << report.toStdString();
    const QString first = lines.first().section(QLatin1Char('\t'), 0, 0);
    // The offset is taken from the file name: a path ending in "jpeg_1052672.jpg" gives
    // "1052672.jpg" after the last underscore and "1052672" before the dot. The report must give
    // that same number on the line below the path.
    const QString offset = first.section(QLatin1Char('_'), -1).section(QLatin1Char('.'), 0, 0);
    EXPECT_TRUE(report.contains(first + QStringLiteral("\n    偏移 ") + offset + QStringLiteral("，")));
}

TEST_F(CarveCli, TypesNarrowTheFinds) {
    const QString out = testsupport::makeTempDir();
    int status = -1;
    const QStringList lines =
        run({QStringLiteral("carve"), QStringLiteral("0"), out, QStringLiteral("--types"), QStringLiteral("PNG")},
            *damaged, status);
    EXPECT_EQ(status, 0);
    ASSERT_FALSE(lines.isEmpty());
    // The match covers both the type folder and the start of the file name, so a find of another
    // type filed under PNG would fail too.
    for (const QString& line : lines) EXPECT_TRUE(line.contains(QStringLiteral("/PNG/png_"))) << line.toStdString();
}

TEST_F(CarveCli, ALiveVolumeKeepsItsFilesOutOfTheSearchUnlessAllClustersAreAsked) {
    int status = -1;
    // This runs on the intact image, where the MFT still tells which clusters are in use. With
    // nothing found the tool prints no line and exits with 3, which sets an empty search apart
    // from a failure (1) and a usage error (64).
    const QStringList free = run({QStringLiteral("carve"), QStringLiteral("0"), testsupport::makeTempDir(),
                                  QStringLiteral("--types"), QStringLiteral("JPEG")},
                                 *image, status);
    EXPECT_EQ(status, 3) << "every JPEG of the fixture lies in clusters in use";
    EXPECT_TRUE(free.isEmpty());
    const QStringList all = run({QStringLiteral("carve"), QStringLiteral("0"), testsupport::makeTempDir(),
                                 QStringLiteral("--types"), QStringLiteral("JPEG"), QStringLiteral("--all-clusters")},
                                *image, status);
    EXPECT_EQ(status, 0);
    EXPECT_GE(all.size(), 5);
}

TEST_F(CarveCli, AWrongCommandLineIsAUsageError) {
    const QString out = testsupport::makeTempDir();
    // In turn: no row, no destination, one argument too many, a row that is no number, --types
    // without its list, a list with only a comma in it, and an unknown option.
    const QList<QStringList> cases = {
        {QStringLiteral("carve")},
        {QStringLiteral("carve"), QStringLiteral("0")},
        {QStringLiteral("carve"), QStringLiteral("0"), out, QStringLiteral("extra")},
        {QStringLiteral("carve"), QStringLiteral("zero"), out},
        {QStringLiteral("carve"), QStringLiteral("0"), out, QStringLiteral("--types")},
        {QStringLiteral("carve"), QStringLiteral("0"), out, QStringLiteral("--types"), QStringLiteral(",")},
        {QStringLiteral("carve"), QStringLiteral("0"), out, QStringLiteral("--keep-everything")},
    };
    for (const QStringList& arguments : cases) {
        SCOPED_TRACE(arguments.join(QLatin1Char(' ')).toStdString());
        int status = -1;
        QByteArray err;
        EXPECT_TRUE(run(arguments, *damaged, status, &err).isEmpty());
        // 64 is EX_USAGE of sysexits.h.
        EXPECT_EQ(status, 64);
        EXPECT_TRUE(err.contains("--help")) << err.constData();
    }
    // The cases share one destination, so a single look after the loop shows that none of them
    // wrote there.
    EXPECT_TRUE(QDir(out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    int status = -1;
    const QStringList help = run({QStringLiteral("carve"), QStringLiteral("--help")}, *damaged, status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(help.contains(
        QStringLiteral("  quorvane-cli carve ROW DEST [--types LIST] [--all-clusters] [--keep-partial]")));
    // The command line is well formed here and only the row does not exist, hence 1 and not 64.
    run({QStringLiteral("carve"), QStringLiteral("9"), out}, *damaged, status);
    EXPECT_EQ(status, 1) << "no such row";
}

// The whole disk that holds `path`, when this system has a node for it.
QString diskNodeHolding(const QString& path) {
    struct stat st;
    // Major number 0 marks a file system without a block device of its own, such as tmpfs, so
    // there is no disk to name.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || major(st.st_dev) == 0) return QString();
    // The sysfs entry is a link to the device's folder, for example one ending in block/sda/sda1.
    // A partition's folder holds a file "partition"; its parent is then the whole disk, and the
    // result is /dev/sda.
    QString folder = QFileInfo(QStringLiteral("/sys/dev/block/%1:%2").arg(major(st.st_dev)).arg(minor(st.st_dev)))
                         .canonicalFilePath();
    if (folder.isEmpty()) return QString();
    if (QFile::exists(folder + QStringLiteral("/partition"))) folder = QFileInfo(folder).path();
    const QString node = QStringLiteral("/dev/") + QFileInfo(folder).fileName();
    struct stat n;
    // The device can be known to sysfs without having a node, as in a container, so the node
    // itself is checked for being a block device.
    if (::stat(QFile::encodeName(node).constData(), &n) != 0 || !S_ISBLK(n.st_mode)) return QString();
    return node;
}

TEST(CarveCliGuard, ADestinationOnTheDriveBeingReadIsRefusedBeforeAnythingIsMade) {
    const QString parent = testsupport::makeTempDir();
    const QString node = diskNodeHolding(parent);
    if (node.isEmpty() || !QFileInfo(node).isReadable()) GTEST_SKIP() << "the temporary folder's disk cannot be read here";
    int status = -1;
    QByteArray err;
    // Listing the rows first shows whether the tool can open the disk at all. Without that the
    // refusal below could not be told from a failed open, so the test is skipped.
    const QStringList rows = run({QStringLiteral("disks")}, node, status);
    if (status != 0 || rows.isEmpty()) GTEST_SKIP() << node.toStdString() << " cannot be opened here";
    const QString out = parent + QStringLiteral("/not-made");
    // Rows count from 0, so three printed lines make this row 2.
    EXPECT_TRUE(run({QStringLiteral("carve"), QString::number(rows.size() - 1), out}, node, status, &err).isEmpty());
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(err.contains("原盘")) << err.constData();
    // The folder did not exist before the call, so finding it now would mean it was made ahead of
    // the refusal.
    EXPECT_FALSE(QFileInfo::exists(out));
}

}  // namespace
