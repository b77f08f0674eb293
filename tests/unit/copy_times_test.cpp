// Recovered files and folders keep their own times: the modification and
// access times of each record's $STANDARD_INFORMATION, checked against what
// The Sleuth Kit's istat reads from the same records of the ntfs-3g volume.

#include "copy_support.h"
#include "recovery/copy_out.h"
#include "recovery/recovered_file.h"

#include <QDateTime>
#include <QProcess>
#include <QRegularExpression>
#include <sys/stat.h>

using namespace copytest;

namespace {

// A time as seconds and nanoseconds since 1970.
struct Time {
    qint64 seconds = 0;
    long nanoseconds = 0;
    bool operator==(const Time& o) const { return seconds == o.seconds && nanoseconds == o.nanoseconds; }
};

std::ostream& operator<<(std::ostream& out, const Time& t) { return out << t.seconds << "." << t.nanoseconds; }

struct Times {
    Time modified, accessed;
};

// "File Modified" and "Accessed" of the $STANDARD_INFORMATION section of
// `istat -z UTC -o 2048 IMAGE RECORD`.
Times istatTimes(const QString& image, std::int64_t record) {
    QProcess istat;
    istat.start(QStringLiteral("istat"), {QStringLiteral("-z"), QStringLiteral("UTC"), QStringLiteral("-o"),
                                          QStringLiteral("2048"), image, QString::number(record)});
    if (!istat.waitForFinished(60000) || istat.exitCode() != 0) {
        ADD_FAILURE() << "istat failed on record " << record;
        return {};
    }
    const QString out = QString::fromUtf8(istat.readAllStandardOutput());
    const QString standard = out.section(QStringLiteral("$STANDARD_INFORMATION Attribute Values:"), 1)
                                 .section(QStringLiteral("$FILE_NAME Attribute Values:"), 0, 0);
    const auto timeAfter = [&](const QString& label) {
        const QRegularExpression line(QLatin1Char('^') + QRegularExpression::escape(label) +
                                          QStringLiteral(":\\s+(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d)\\.(\\d{9})"),
                                      QRegularExpression::MultilineOption);
        const QRegularExpressionMatch m = line.match(standard);
        if (!m.hasMatch()) {
            ADD_FAILURE() << "no " << label.toStdString() << " time for record " << record;
            return Time{};
        }
        QDateTime when = QDateTime::fromString(m.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        when.setTimeSpec(Qt::UTC);
        return Time{when.toSecsSinceEpoch(), m.captured(2).toLong()};
    };
    return {timeAfter(QStringLiteral("File Modified")), timeAfter(QStringLiteral("Accessed"))};
}

Times fileTimes(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        ADD_FAILURE() << "nothing at " << path.toStdString();
        return {};
    }
    return {{st.st_mtim.tv_sec, st.st_mtim.tv_nsec}, {st.st_atim.tv_sec, st.st_atim.tv_nsec}};
}

class CopyTimes : public ::testing::Test {
protected:
    static void SetUpTestSuite() { image = new QString(testsupport::fixtureImage(QStringLiteral("populated"))); }
    static void TearDownTestSuite() { delete image; }
    void SetUp() override {
        ASSERT_FALSE(image->isEmpty());
        for (const auto& e : scantest::readManifest(*image)) records.insert(e.path, e.record);
    }

    // Copies what is ticked; the volume's folder in the destination.
    static QString copy(Scanned& scan) {
        const QString into = scratchDir();
        scan.seam.dialogAnswers = QStringList{into};
        const CopyOutcome copied = ergodicAllItemCopy(scan.s);
        EXPECT_TRUE(copied.account.problems.isEmpty());
        return into + QStringLiteral("/Populated/");
    }

    // The copied item at `path` has the times of its record.
    void expectTimesOfRecord(const QString& copied, const QString& path) {
        SCOPED_TRACE(path.toStdString());
        ASSERT_TRUE(records.contains(path));
        const Times want = istatTimes(*image, records.value(path));
        const Times got = fileTimes(copied + path);
        EXPECT_EQ(got.modified, want.modified);
        EXPECT_EQ(got.accessed, want.accessed);
    }

    static QString* image;
    QHash<QString, std::int64_t> records;
};
QString* CopyTimes::image = nullptr;

TEST_F(CopyTimes, FilesAndFoldersCopiedWholeKeepTheirRecordsTimes) {
    Scanned scan(*image);
    scan.tick(QStringLiteral("Populated/Docs"));
    scan.tick(QStringLiteral("Populated/Links"));
    const QString out = copy(scan);
    // plan.txt was written with a modification time apart from its access
    // time, so that the two cannot be swapped unnoticed.
    const Times plan = istatTimes(*image, records.value(QStringLiteral("Docs/Projects/2015/plan.txt")));
    EXPECT_EQ(plan.modified.seconds, 1420070400);
    EXPECT_EQ(plan.accessed.seconds, 1435708800);
    // A resident file, folders at every level (each written into after it
    // was made), and a file whose $DATA lies in an extension record.
    for (const char* path : {"Docs/Projects/2015/plan.txt", "Docs/readme.txt", "Docs/Projects/2015", "Docs/Projects",
                             "Docs", "Links/target.bin", "Links"})
        expectTimesOfRecord(out, QString::fromUtf8(path));
}

TEST_F(CopyTimes, FoldersRebuiltFromTickedRowsKeepTheirRecordsTimes) {
    Scanned scan(*image);
    scan.tick(QStringLiteral("Populated/Docs/Projects/2015/plan.txt"));
    scan.tick(QStringLiteral("Populated/Sizes/exact-4096.bin"));
    const QString out = copy(scan);
    for (const char* path : {"Docs/Projects/2015/plan.txt", "Docs/Projects/2015", "Docs/Projects", "Docs",
                             "Sizes/exact-4096.bin", "Sizes"})
        expectTimesOfRecord(out, QString::fromUtf8(path));
}

TEST(RecoveredTimesUnit, TimesTheDestinationCannotKeepAreNoFailure) {
    const QString folder = testsupport::makeTempDir();
    const struct {
        const char* what;
        RecoveredTimes times;
    } cases[] = {
        {"unknown times stay as the copy made them", {0, 0}},
        {"the first tick of 1601", {1, 1}},
        {"the largest time NTFS can hold", {UINT64_MAX, UINT64_MAX}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecoveredFile out;
        ASSERT_TRUE(out.create(folder + QStringLiteral("/f%1").arg(n++)));
        out.write("data", 4);
        out.setTimes(c.times);
        EXPECT_TRUE(out.finish());
        EXPECT_FALSE(out.failed());
    }
    // 2001-09-09 01:46:40.5 UTC in NTFS units, on a folder.
    const std::uint64_t ntfs = (1000000000ULL + 11644473600ULL) * 10000000ULL + 5000000ULL;
    ASSERT_TRUE(setFolderTimes(folder, {ntfs, ntfs}));
    EXPECT_EQ(fileTimes(folder).modified, (Time{1000000000, 500000000}));
    EXPECT_FALSE(setFolderTimes(folder + QStringLiteral("/no-such-folder"), {ntfs, ntfs}));
}

}  // namespace
