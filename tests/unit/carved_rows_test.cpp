// Files found by their content, from the find to the user: the branch
// "按内容找到的文件" with its type folders, ticks, the selected size, the
// search bar's filters, the preview and the copy (byte for byte from the
// pieces, the report, the destination guard, a sector that cannot be read).
// The finds are made by hand from where The Sleuth Kit's istat says real
// files of the `populated` fixture lie, so that these tests hold whatever
// the sweep finds.

#include "copy_support.h"

#include "core/data_folder.h"
#include "core/size_text.h"
#include "recovery/copy_out.h"
#include "recovery/selected_size.h"
#include "recovery/tree_search.h"
#include "scan/carved_rows.h"

#include <QProcess>
#include <QRegularExpression>

using namespace copytest;
using scantest::Row;

namespace {

// In sectors of 512 bytes, the unit istat takes after -o; findOf multiplies it by 512 where it
// needs bytes.
constexpr std::int64_t kPartitionStart = 2048;

// The clusters of record `record`'s $DATA, in file order, as istat lists them.
QVector<std::int64_t> dataClusters(const QString& image, std::int64_t record) {
    QProcess istat;
    istat.start(QStringLiteral("istat"), {QStringLiteral("-o"), QString::number(kPartitionStart), image,
                                          QString::number(record)});
    // When istat is missing, fails or takes over 30 seconds the list is empty. findOf then gives a
    // find without pieces, which the piece counts checked in finds() report.
    if (!istat.waitForFinished(30000) || istat.exitCode() != 0) return {};
    QVector<std::int64_t> clusters;
    // True while the lines being read belong to a non-resident $DATA attribute. Resident data lies
    // inside the MFT record and has no clusters to list.
    bool data = false;
    for (const QString& line : QString::fromUtf8(istat.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("Type: "))) {
            data = line.startsWith(QLatin1String("Type: $DATA")) && line.contains(QLatin1String("Non-Resident"));
            // The heading line is skipped after it is judged, so that a number in it, such as the
            // size, is not taken for a cluster.
            continue;
        }
        if (!data) continue;
        // A line such as "120 121 122" adds three clusters; a word that is not a number is passed
        // over.
        for (const QString& word : line.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            bool ok = false;
            const std::int64_t cluster = word.toLongLong(&ok);
            if (ok) clusters.append(cluster);
        }
    }
    return clusters;
}

// A find standing for the file at `path` of the fixture: its clusters as
// pieces, joined where they follow each other, the last cut at its size.
CarvedFile findOf(const QString& image, const QString& path, const QString& type, const QString& extension,
                  std::int64_t clusterBytes) {
    CarvedFile file;
    file.type = type;
    file.extension = extension;
    file.checkedBy = QStringLiteral("made by hand from istat");
    // A path that is not in the manifest leaves the find without pieces.
    for (const scantest::ManifestEntry& e : scantest::readManifest(image)) {
        if (e.path != path) continue;
        file.size = e.size;
        // Bytes of the file still to be placed. The loop stops at 0, so clusters allocated beyond
        // the file's size do not get into the pieces.
        std::uint64_t left = e.size;
        const auto clusters = dataClusters(image, e.record);
        for (int i = 0; i < clusters.size() && left > 0; ++i) {
            // Offsets count from the start of the disk, not of the volume. With clusters of 4096
            // bytes, cluster 100 lies at 1,048,576 + 409,600 = 1,458,176.
            const std::uint64_t offset =
                static_cast<std::uint64_t>(kPartitionStart) * 512 + static_cast<std::uint64_t>(clusters[i] * clusterBytes);
            const std::uint64_t bytes = std::min<std::uint64_t>(left, clusterBytes);
            // Take 10,000 bytes in clusters 100, 101 and 200 of 4096 bytes. Cluster 101 starts
            // where 100 ends, so the two become one piece of 8192 bytes; cluster 200 starts a
            // second piece, cut to the remaining 10,000 - 8192 = 1808 bytes.
            if (!file.pieces.isEmpty() && file.pieces.last().offset + file.pieces.last().bytes == offset)
                file.pieces.last().bytes += bytes;
            else
                file.pieces.append({offset, bytes});
            left -= bytes;
        }
    }
    return file;
}

class CarvedRows : public ::testing::Test {
protected:
    static void SetUpTestSuite() { image = new QString(testsupport::fixtureImage(QStringLiteral("populated"))); }
    static void TearDownTestSuite() { delete image; }
    void SetUp() override { ASSERT_FALSE(image->isEmpty()); }

    // The finds: a picture in one piece, a file in several pieces, and the
    // picture again cut short and kept as partial.
    static QVector<CarvedFile> finds(Scanned& scan) {
        // The cluster size is read from a scan of the fixture, which is why the tests make a probe
        // scan before the one that gets the finds. An unknown cluster size becomes 0 and fails the
        // next check.
        const std::int64_t clusterBytes = scan.s.tree.volumeOf(scan.volume()).sectorsPerCluster.value_or(0) * 512;
        EXPECT_GT(clusterBytes, 0);
        CarvedFile picture = findOf(*image, QStringLiteral("文档/图片/照片.bmp"), QStringLiteral("BMP"),
                                    QStringLiteral("bmp"), clusterBytes);
        CarvedFile pieces = findOf(*image, QStringLiteral("Fragments/frag-many.bin"), QStringLiteral("DATA"),
                                   QStringLiteral("bin"), clusterBytes);
        // The partial find below changes only the first piece, so the picture has to lie in
        // exactly one. The other file needs more than two, so that its second piece is neither its
        // first nor its last.
        EXPECT_EQ(picture.pieces.size(), 1);
        EXPECT_GT(pieces.pieces.size(), 2) << "frag-many.bin is meant to lie in many pieces";
        // Bytes of the picture from its second sector on, kept although
        // their structure did not check.
        CarvedFile partial = picture;
        // Moving the start by one sector also changes the name, because the name holds the offset;
        // the two BMP rows can then lie in one folder.
        partial.pieces.first().offset += 512;
        // The size and the piece are set together, so that the pieces still add up to the size.
        partial.pieces.first().bytes = partial.size = 300;
        partial.partial = true;
        partial.checkedBy = QStringLiteral("pixel array cut short");
        // The tests rely on this order: 0 is the whole picture, 1 the file in many pieces, 2 the
        // partial picture.
        return {picture, pieces, partial};
    }

    // A scanned fixture with the finds in a branch below its volume row.
    struct WithFinds : Scanned {
        // The base class has scanned the image by the time this body runs, so the volume row
        // exists. The finds are moved into the session first and the branch is built from the
        // session's own list, not from the argument, which is empty after the move.
        explicit WithFinds(const QString& image, QVector<CarvedFile> files) : Scanned(image) {
            s.scan.carvedFiles = std::move(files);
            branch = appendCarvedBranch(s.tree, volume(), s.scan.carvedFiles, 0);
        }
        NodeId branch = kNoNode;
        Row branchRow() const { return Row(s.tree, branch); }
    };

    static QString* image;
};
QString* CarvedRows::image = nullptr;

// The same path serves as the place below the destination folder and as the text looked for in the
// report, for example "Populated/按内容找到的文件/BMP/bmp_1458176.bmp".
QString carvedRowPath(const CarvedFile& file) {
    return QStringLiteral("Populated/按内容找到的文件/") + file.type + QLatin1Char('/') + file.name();
}

TEST_F(CarvedRows, TheBranchHoldsAFolderPerTypeAndARowPerFindWithItsSize) {
    Scanned probe(*image);
    const QVector<CarvedFile> files = finds(probe);
    WithFinds scan(*image, files);
    ASSERT_NE(scan.branch, kNoNode);
    const Row branch = scan.branchRow();
    EXPECT_EQ(branch.text(), QStringLiteral("按内容找到的文件"));
    EXPECT_EQ(scan.s.tree.parent(branch), NodeId(scan.volume())) << "a scanned volume row holds the branch";
    EXPECT_EQ(branch.node().branch, Branch::Carved);
    EXPECT_TRUE(branch.isUserTristate());
    EXPECT_EQ(scantest::childNames(branch), (QStringList{QStringLiteral("BMP"), QStringLiteral("DATA")}));

    const Row bmp = scantest::rowAt(branch, QStringLiteral("BMP"));
    // The picture and the partial find share the folder, in the order of the list: child 0 is
    // files[0] and child 1 is files[2].
    ASSERT_EQ(bmp.rowCount(), 2);
    const Row picture = bmp.child(0);
    EXPECT_EQ(picture.text(), files[0].name());
    EXPECT_EQ(picture.text(), QStringLiteral("bmp_%1.bmp").arg(files[0].offset()));
    EXPECT_TRUE(picture.isCheckable());
    EXPECT_EQ(scantest::cell(picture, ColSize), formatByteSize(files[0].size));
    EXPECT_TRUE(scantest::cell(picture, ColRecordNumber).isEmpty()) << "an index into the finds is no MFT record";
    // A find has bytes and no record: nothing says when it was made.
    for (const int column : {ColCreated, ColAccessed}) {
        EXPECT_TRUE(scantest::cell(picture, column).isEmpty()) << column;
        EXPECT_TRUE(scantest::cell(bmp.child(1), column).isEmpty()) << column;
    }
    // The state cell has three forms: the offset alone for a whole find in one piece, a word for
    // "incomplete" before it for a partial one, and the number of pieces before it for one in
    // several.
    EXPECT_EQ(scantest::cell(picture, ColState), QStringLiteral("偏移 %1").arg(files[0].offset()));
    EXPECT_EQ(scantest::cell(bmp.child(1), ColState), QStringLiteral("不完整，偏移 %1").arg(files[2].offset()));
    const Row many = scantest::rowAt(branch, QStringLiteral("DATA")).child(0);
    EXPECT_EQ(scantest::cell(many, ColState),
              QStringLiteral("%1段，偏移 %2").arg(files[1].pieces.size()).arg(files[1].offset()));

    // A double click on a type folder lists nothing more.
    treeDoubleClicked(scan.s, bmp);
    EXPECT_EQ(bmp.rowCount(), 2);
}

TEST_F(CarvedRows, TheBranchTickedIsCopiedByteForByteAndTheReportSaysWhereEachLay) {
    Scanned probe(*image);
    const QVector<CarvedFile> files = finds(probe);
    WithFinds scan(*image, files);
    tickRow(scan.s, scan.branchRow());
    // The volume's own files stay unticked, so its row can only show the middle state.
    EXPECT_EQ(scan.volume().checkState(), Qt::PartiallyChecked);
    const QString out = scratchDir();
    // The seam gives this answer in place of the user when the copy asks for a folder.
    scan.seam.dialogAnswers = QStringList{out};
    const CopyOutcome copied = ergodicAllItemCopy(scan.s);
    ASSERT_EQ(copied.result, CopyOutcome::Result::Copied);

    EXPECT_EQ(fileBytes(out + QLatin1Char('/') + carvedRowPath(files[0])),
              fileBytes(mirror(*image) + QStringLiteral("文档/图片/照片.bmp")));
    EXPECT_EQ(fileBytes(out + QLatin1Char('/') + carvedRowPath(files[1])),
              fileBytes(mirror(*image) + QStringLiteral("Fragments/frag-many.bin")));
    // The same cut that finds() made: 300 bytes from byte 512 of the picture.
    EXPECT_EQ(fileBytes(out + QLatin1Char('/') + carvedRowPath(files[2])),
              fileBytes(mirror(*image) + QStringLiteral("文档/图片/照片.bmp")).mid(512, 300));
    // The partial find counts as written although it is also listed as a problem below. The files
    // on disk are one more than this, because the report lies there too.
    EXPECT_EQ(copied.filesWritten, 3);
    // Only the finds were ticked: nothing of the volume's own tree.
    EXPECT_EQ(filesBelow(out).size(), 4) << filesBelow(out).join(QLatin1Char(' ')).toStdString();

    // The partial find is not whole, and is told so.
    ASSERT_EQ(copied.problems, 1);
    EXPECT_TRUE(copied.account.problems.first().path.endsWith(files[2].name()));
    EXPECT_TRUE(copied.account.problems.first().reason.contains(QStringLiteral("部分内容")));
    ASSERT_TRUE(copied.reportWritten);
    const QString report = QString::fromUtf8(fileBytes(out + QLatin1Char('/') + copyReportName()));
    for (const CarvedFile& file : files) {
        SCOPED_TRACE(file.name().toStdString());
        EXPECT_TRUE(report.contains(carvedRowPath(file)));
        EXPECT_TRUE(report.contains(carvedPiecesText(file)));
    }
    // The remark in brackets follows the check text of the partial find only. In the next line the
    // "\n" straight after the text shows that a whole find gets no such remark.
    EXPECT_TRUE(report.contains(QStringLiteral("校验：pixel array cut short（不完整）")));
    EXPECT_TRUE(report.contains(QStringLiteral("校验：made by hand from istat\n")));
}

TEST_F(CarvedRows, AVolumeTickedWholeBringsItsFindsAlong) {
    Scanned probe(*image);
    // One find is enough here, the picture, which is also a listed file of the volume.
    WithFinds scan(*image, {finds(probe).first()});
    scan.tickAll();
    const QString out = scratchDir();
    scan.seam.dialogAnswers = QStringList{out};
    const CopyOutcome copied = ergodicAllItemCopy(scan.s);
    // The picture is expected twice, once below the branch under its offset name and once under
    // its own path, so neither copy replaces the other.
    EXPECT_EQ(fileBytes(out + QLatin1Char('/') + carvedRowPath(scan.s.scan.carvedFiles.first())),
              fileBytes(mirror(*image) + QStringLiteral("文档/图片/照片.bmp")));
    EXPECT_EQ(fileBytes(out + QStringLiteral("/Populated/文档/图片/照片.bmp")),
              fileBytes(mirror(*image) + QStringLiteral("文档/图片/照片.bmp")));
    ASSERT_TRUE(copied.reportWritten);
    EXPECT_TRUE(QString::fromUtf8(fileBytes(out + QLatin1Char('/') + copyReportName()))
                    .contains(carvedRowPath(scan.s.scan.carvedFiles.first())));
}

TEST_F(CarvedRows, TheSelectedSizeCountsEachFindBySize) {
    Scanned probe(*image);
    const QVector<CarvedFile> files = finds(probe);
    WithFinds scan(*image, files);
    scan.tick(QStringLiteral("Populated/按内容找到的文件/BMP"));
    const SizeOutcome size = SelectedFileSize(scan.s);
    // The ticked folder holds the whole picture and the partial one, so the sum is the picture's
    // size + 300. The file under DATA is not ticked and must not count.
    EXPECT_EQ(size.count, 2);
    EXPECT_EQ(size.bytes, files[0].size + files[2].size);
}

TEST_F(CarvedRows, TheSearchBarFindsFindsByNameTypeAndSize) {
    Scanned probe(*image);
    const QVector<CarvedFile> files = finds(probe);
    WithFinds scan(*image, files);
    struct Case {
        const char* what;
        TreeFilter filter;
        bool picture, many, partial;
    };
    TreeFilter byName;
    byName.pattern = QStringLiteral("bmp_*");
    TreeFilter byKind;
    byKind.kind = FileKind::Picture;
    TreeFilter bySize;
    // The lower bound of 500 shuts out the partial find of 300 bytes. The upper bound equals the
    // picture's size, so the picture is shown only if the bound itself is included. The file in
    // many pieces is expected to be larger than that.
    bySize.minSize = 500;
    bySize.maxSize = files[0].size;
    TreeFilter deleted;
    deleted.deletedOnly = true;
    const Case cases[] = {
        {"a pattern on the name", byName, true, false, true},
        {"pictures", byKind, true, false, true},
        {"a size range", bySize, true, false, false},
        {"deleted files only: a find is none", deleted, false, false, false},
    };
    // The cases run on one session, so each search must replace the filter of the one before; the
    // last one hides all three finds.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SearchOutcome outcome = searchTree(scan.s, c.filter);
        EXPECT_TRUE(outcome.filtered);
        const Row bmp = scantest::rowAt(scan.branchRow(), QStringLiteral("BMP"));
        const Row data = scantest::rowAt(scan.branchRow(), QStringLiteral("DATA"));
        // A hidden row stays in the tree and only loses its place in the model, so an index is
        // asked for instead of counting rows. A missing folder or row counts as not shown.
        const auto shown = [&](const Row& folder, int r) {
            return folder && r < folder.rowCount() &&
                   scan.s.model->indexOf(folder.child(r)).isValid();
        };
        EXPECT_EQ(shown(bmp, 0), c.picture);
        EXPECT_EQ(shown(data, 0), c.many);
        EXPECT_EQ(shown(bmp, 1), c.partial);
    }
}

TEST_F(CarvedRows, AClickOnAFoundPictureShowsItsBytes) {
    const QString app = scratchDir();
    QFile standby(app + QStringLiteral("/standby.png"));
    ASSERT_TRUE(standby.open(QIODevice::WriteOnly));
    standby.write("stand-by");
    // Closed before its path is handed on, so that the bytes are in the file and not in QFile's
    // buffer.
    standby.close();
    prepareDataFolder(app, standby.fileName());
    Scanned probe(*image);
    WithFinds scan(*image, finds(probe));
    const Row picture = scantest::rowAt(scan.branchRow(), QStringLiteral("BMP")).child(0);
    treeClicked(scan.s, picture);
    EXPECT_TRUE(scan.seam.previewVisible);
    // The preview goes through a scratch file, and comparing that file with the original checks
    // the bytes without drawing anything.
    EXPECT_EQ(fileBytes(pictureScratchPath()), fileBytes(mirror(*image) + QStringLiteral("文档/图片/照片.bmp")));
    // A find that is no picture or text has nothing to show.
    treeClicked(scan.s, scantest::rowAt(scan.branchRow(), QStringLiteral("DATA")).child(0));
    EXPECT_FALSE(scan.seam.previewVisible);
}

TEST_F(CarvedRows, ADestinationOnTheSourceIsRefusedForFindsToo) {
    Scanned probe(*image);
    WithFinds scan(*image, finds(probe));
    tickRow(scan.s, scan.branchRow());
    // The drive letter is set by hand to the one the destination starts with, which makes the
    // destination count as lying on the source.
    scan.s.sourceDriveLetter = QStringLiteral("Q:");
    scan.seam.dialogAnswers = QStringList{QStringLiteral("Q:/saved")};
    const CopyOutcome copied = ergodicAllItemCopy(scan.s);
    EXPECT_EQ(copied.result, CopyOutcome::Result::Refused);
    EXPECT_EQ(copied.filesWritten, 0);
    // Where there are no drive letters, "Q:/saved" is a relative path. A copy that went ahead
    // would leave a folder "Q:" in the working directory.
    EXPECT_FALSE(QDir(QStringLiteral("Q:")).exists());
}

// A sector inside a find that the drive cannot give (a rescue map that
// marks it not rescued) is zeros in the copy, and the file is not whole.
TEST_F(CarvedRows, AnUnreadableSectorInAFindIsZerosAndTold) {
    Scanned probe(*image);
    // The second piece is not the last, so it is made of whole clusters and is not cut short by
    // the file's size.
    const CarvedFile many = finds(probe)[1];
    const std::uint64_t lost = many.pieces[1].offset + 512;  // the second sector of its second piece
    const QString dir = testsupport::makeTempDir();
    const QString copy = dir + QStringLiteral("/damaged.img");
    ASSERT_TRUE(QFile::copy(*image, copy));
    const qint64 size = QFileInfo(copy).size();
    // The map lies beside the image, under the image's full name with ".map" added.
    QFile map(copy + QStringLiteral(".map"));
    ASSERT_TRUE(map.open(QIODevice::WriteOnly));
    // The form is that of a ddrescue map: a status line, then start, size and state of each range,
    // + for rescued and - for a bad sector. The ranges must join without a gap. With lost = 1536
    // and an image of 4096 bytes they are 0 1536 +, 1536 512 - and 2048 2048 +. The marker %1
    // stands twice and one arg() fills both.
    map.write(QStringLiteral("0 ? 1\n0 %1 +\n%1 512 -\n%2 %3 +\n")
                  .arg(lost)
                  .arg(lost + 512)
                  .arg(static_cast<std::uint64_t>(size) - lost - 512)
                  .toLatin1());
    map.close();

    // The offsets were taken from the fixture and hold for the copy, whose bytes are the same.
    WithFinds scan(copy, {many});
    tickRow(scan.s, scan.branchRow());
    const QString out = scratchDir();
    scan.seam.dialogAnswers = QStringList{out};
    const CopyOutcome copied = ergodicAllItemCopy(scan.s);
    ASSERT_EQ(copied.problems, 1);
    EXPECT_TRUE(copied.account.problems.first().reason.contains(QStringLiteral("有1个扇区无法读取")))
        << copied.account.problems.first().reason.toStdString();
    QByteArray want = fileBytes(mirror(*image) + QStringLiteral("Fragments/frag-many.bin"));
    // The lost sector's place in the file, as opposed to its place on the disk: all of the first
    // piece, then one sector. A first piece of 4096 bytes gives 4608.
    const std::uint64_t at = many.pieces[0].bytes + 512;
    // 512 bytes are replaced by 512 zeros, so the length stays and every byte after the lost
    // sector must still be in its place.
    want.replace(static_cast<int>(at), 512, QByteArray(512, '\0'));
    EXPECT_EQ(fileBytes(out + QStringLiteral("/Populated/按内容找到的文件/DATA/") + many.name()), want);
}

}  // namespace
