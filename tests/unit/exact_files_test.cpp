// Every regular file byte-exact on ntfs-3g volumes where the data is not in
// one plain run list: a file fragmented into hundreds of runs whose $DATA is
// split over extension records, a file of 60 names whose attribute list
// lives in clusters of its own, and files written LZNT1-compressed (text,
// random bytes, a mix, sparse parts, a short last unit). Each is listed with
// its name and size and copied out, and previewed, as it was written; a
// damaged compressed unit is reported, not passed off as a good copy. A
// deleted file split over records comes back whole from its records too.
// On a volume of 512-byte clusters every file is listed and copied as well,
// those whose record is split over two runs of the MFT among them.

#include "unit/tree_rows.h"
#include "copy_support.h"

using treetest::Row;

#include "core/data_folder.h"
#include "core/preview_state.h"
#include "core/size_text.h"
#include "ntfs/data_attribute.h"
#include "recovery/copy_out.h"
#include "recovery/selected_size.h"
#include "volume/mft_search.h"
#include "volume/volume.h"

#include <QFile>

using namespace copytest;

namespace {

struct Volume {
    const char* scenario;
    const char* label;  // the volume row's name
};
const Volume kVolumes[] = {
    {"split-data", "Split"},
    {"exact-links", "Links"},
    {"compressed", "Compressed"},
    // 512-byte clusters: MFT runs that end inside a record, index blocks
    // split over two runs.
    {"ntfs-small-clusters", "Small"},
};

// The files a volume is about (its Bulk/ filler aside).
QVector<scantest::ManifestEntry> filesOfInterest(const QString& image) {
    QVector<scantest::ManifestEntry> files;
    for (const auto& e : scantest::readManifest(image))
        if (e.kind == QLatin1String("file") && !e.path.startsWith(QLatin1String("Bulk/"))) files << e;
    return files;
}

class ExactFiles : public ::testing::TestWithParam<Volume> {
protected:
    void SetUp() override {
        image = testsupport::fixtureImage(QString::fromLatin1(GetParam().scenario));
        ASSERT_FALSE(image.isEmpty());
        label = QString::fromLatin1(GetParam().label);
    }
    QString image;
    QString label;
};

TEST_P(ExactFiles, EveryFileIsListedWithItsNameAndSize) {
    Scanned scan(image);
    const auto files = filesOfInterest(image);
    ASSERT_FALSE(files.isEmpty());
    for (const auto& file : files) {
        SCOPED_TRACE(file.path.toStdString());
        Row row = scan.row(label + QLatin1Char('/') + file.path);
        ASSERT_NE(row, nullptr);
        const QString size = file.size ? formatByteSize(file.size) : QString();
        EXPECT_EQ(scantest::cell(row, ColSize), size);
    }
}

TEST_P(ExactFiles, EveryFileIsCopiedOutByteForByte) {
    Scanned scan(image);
    scan.tickAll();
    const QString out = scratchDir();
    scan.seam.dialogAnswers = QStringList{out};
    const CopyOutcome copied = ergodicAllItemCopy(scan.s);
    for (const auto& file : scantest::readManifest(image)) {
        // Hidden folders hold a scenario's scaffolding (filler, copies of
        // one host file), whose bytes the mirror does not keep by path.
        if (file.kind != QLatin1String("file") || file.path.startsWith(QLatin1Char('.'))) continue;
        SCOPED_TRACE(file.path.toStdString());
        const QByteArray want = fileBytes(mirror(image) + file.path);
        const QByteArray got = fileBytes(out + QLatin1Char('/') + label + QLatin1Char('/') + file.path);
        ASSERT_EQ(static_cast<std::uint64_t>(want.size()), file.size);
        EXPECT_EQ(got.size(), want.size());
        EXPECT_TRUE(got == want);
    }
    for (const auto& problem : copied.account.problems)
        ADD_FAILURE() << problem.path.toStdString() << ": " << problem.reason.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Volumes, ExactFiles, ::testing::ValuesIn(kVolumes),
                         [](const ::testing::TestParamInfo<Volume>& info) {
                             std::string name = info.param.label;
                             return name;
                         });

class ExactCompressed : public ::testing::Test {
protected:
    static void SetUpTestSuite() { image = new QString(testsupport::fixtureImage(QStringLiteral("compressed"))); }
    static void TearDownTestSuite() { delete image; }
    void SetUp() override { ASSERT_FALSE(image->isEmpty()); }
    static QString* image;
};
QString* ExactCompressed::image = nullptr;

TEST_F(ExactCompressed, APreviewShowsTheDecompressedText) {
    const QString app = scratchDir();
    QFile standby(app + QStringLiteral("/standby.png"));
    ASSERT_TRUE(standby.open(QIODevice::WriteOnly));
    standby.write("stand-by");
    standby.close();
    prepareDataFolder(app, standby.fileName());
    Scanned scan(*image);
    for (const QString& file : {QStringLiteral("Compressed/text.txt"), QStringLiteral("Compressed/Sub/nested.txt")}) {
        SCOPED_TRACE(file.toStdString());
        Row item = scan.row(QStringLiteral("Compressed/") + file);
        ASSERT_NE(item, nullptr);
        treeClicked(scan.s, item);
        EXPECT_EQ(fileBytes(textScratchPath()), fileBytes(mirror(*image) + file));
    }
}

// The first cluster of the data of the file at record `record`.
std::int64_t firstDataCluster(Scanned& scan, std::int64_t record) {
    MftRecord r;
    if (!scantest::volumeOf(scan.s).readRecord(record, r)) return -1;
    std::int64_t lcn = -1;
    return ntfs::dataFirstCluster(FixedUpView::record(r.view()), lcn) ? lcn : -1;
}

TEST_F(ExactCompressed, ADamagedUnitMakesTheFileIncompleteAndSparesTheRest) {
    // A copy of the volume whose text.txt has its first unit's chunk header
    // overwritten: that unit no longer decompresses.
    const QString damaged = scratchDir() + QStringLiteral("/damaged.img");
    ASSERT_TRUE(QFile::copy(*image, damaged));
    std::int64_t record = -1;
    for (const auto& e : scantest::readManifest(*image))
        if (e.path == QLatin1String("Compressed/text.txt")) record = e.record;
    ASSERT_GT(record, 0);
    {
        Scanned scan(*image);
        const std::int64_t lcn = firstDataCluster(scan, record);
        ASSERT_GT(lcn, 0);
        QFile f(damaged);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.seek((2048 + lcn * 8) * 512));
        f.write(QByteArray(2, '\xFF'));
    }
    Scanned scan(damaged);
    scan.tick(QStringLiteral("Compressed/Compressed"));
    const QString out = scratchDir();
    scan.seam.dialogAnswers = QStringList{out};
    const CopyOutcome copied = ergodicAllItemCopy(scan.s);

    ASSERT_EQ(copied.account.problems.size(), 1);
    EXPECT_TRUE(copied.account.problems[0].path.endsWith(QStringLiteral("/Compressed/Compressed/text.txt")));
    EXPECT_TRUE(copied.account.problems[0].reason.contains(QStringLiteral("压缩单元已损坏")))
        << copied.account.problems[0].reason.toStdString();
    EXPECT_NE(scan.seam.status(), QStringLiteral("复制数据完毕"));
    // The other units of the file and the other files are whole.
    const QByteArray want = fileBytes(mirror(*image) + QStringLiteral("Compressed/text.txt"));
    const QByteArray got = fileBytes(out + QStringLiteral("/Compressed/Compressed/text.txt"));
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got.mid(65536) == want.mid(65536));
    EXPECT_FALSE(got.left(65536) == want.left(65536));
    EXPECT_TRUE(fileBytes(out + QStringLiteral("/Compressed/Compressed/mix.bin")) ==
                fileBytes(mirror(*image) + QStringLiteral("Compressed/mix.bin")));
}

TEST(ExactDeleted, ADeletedFileSplitOverRecordsIsListedWithItsSizeAndCopiedWhole) {
    const QString image = testsupport::fixtureImage(QStringLiteral("exact-deleted-split"));
    ASSERT_FALSE(image.isEmpty());
    Scanned scan(image);
    const QString path = QStringLiteral("删除过的文件/Split/gone.bin");
    Row row = scan.row(path);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(scantest::cell(row, ColSize), formatByteSize(1392640));
    scan.tick(path);
    const QString out = scratchDir();
    scan.seam.dialogAnswers = QStringList{out};
    const CopyOutcome copied = ergodicAllItemCopy(scan.s);
    const QByteArray want = fileBytes(mirror(image) + QStringLiteral("Split/gone.bin"));
    ASSERT_EQ(want.size(), 1392640);
    EXPECT_TRUE(fileBytes(out + QLatin1Char('/') + path) == want);
    EXPECT_TRUE(copied.account.problems.isEmpty());
}

TEST(ExactSizes, TheSizeOfTickedItemsCountsSplitAndCompressedFilesByTheirRealSize) {
    struct SizeCase {
        const char* scenario;
        const char* path;
        std::uint64_t bytes;
    };
    const SizeCase cases[] = {
        {"split-data", "Split/Split", 1392640},
        {"compressed", "Compressed/Compressed/Sub", 102400},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.path);
        const QString image = testsupport::fixtureImage(QString::fromLatin1(c.scenario));
        ASSERT_FALSE(image.isEmpty());
        Scanned scan(image);
        scan.tick(QString::fromLatin1(c.path));
        SelectedFileSize(scan.s);
        EXPECT_EQ(scan.s.selectedBytes, c.bytes);
    }
}

}  // namespace
