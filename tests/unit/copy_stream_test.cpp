// The byte stream of one file: runs cut at their exact ends, sparse runs and
// bytes past the valid length as zeros, unreadable blocks as zeros and
// counted, a short run list completed from the clusters after its last run.
#include "recovery/extraction.h"
#include "recovery/recovered_file.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A fresh folder; all of them go when the test program ends.
QString scratchDir() {
    // The root is created on the first call and lives until static destruction, which removes it
    // with its contents; next gives each call its own numbered subfolder.
    static QTemporaryDir root(QDir::tempPath() + QStringLiteral("/quorvane-stream-test-XXXXXX"));
    static int next = 0;
    const QString path = root.path() + QStringLiteral("/%1").arg(next++);
    QDir().mkpath(path);
    return path;
}

// A drive of `sectors` sectors, each filled with a pattern naming the
// sector and the byte, so a byte from the wrong place is seen at once.
std::string patternDrive(int sectors) {
    std::string bytes(static_cast<std::size_t>(sectors) * 512, '\0');
    // The sum is cut to one byte: the first byte of sector 16 has i = 8192, so 16 * 7 + 8192 % 251
    // = 112 + 160 = 272, stored as 16.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i / 512) * 7 + i % 251);
    return bytes;
}

// Takes the expected bytes straight from the string, past the reader under test. Nothing checks
// bounds, so sector * 512 + count must stay inside the drive.
QByteArray driveBytes(const std::string& drive, std::int64_t sector, std::int64_t count) {
    return QByteArray(drive.data() + sector * 512, static_cast<int>(count));
}

QByteArray zeros(int count) { return QByteArray(count, '\0'); }

// The start is in sectors but the length is in clusters: run(16, 3) with 8 sectors per cluster
// covers sectors 16 to 39, 12288 bytes.
DataRun run(std::int64_t sector, std::int64_t count) { return DataRun{sector, count, false}; }
// The start of 0 does not mean sector 0 here: the sparse flag makes the expected content zeros.
DataRun hole(std::int64_t count) { return DataRun{0, count, true}; }

// The fields from runs to limit are copied into a DataStreamPlan; those from expected on are
// compared with the file and the DataStreamResult. The expected content is a function because it
// is cut from the drive built in the test.
struct StreamCase {
    const char* what;
    RunList runs;
    std::int64_t sectorsPerCluster;
    std::uint64_t realSize;
    std::uint64_t validSize;
    std::uint64_t limit;
    std::function<QByteArray(const std::string&)> expected;
    std::uint64_t unreadableSectors;
    bool runsEndShort;
    bool completedFromFollowing;
};

// Runs one plan through a new reader and a new file, then reads that file back from disk. The path
// must not exist yet, since create() refuses existing files. Checks are EXPECT because ASSERT
// cannot be used in a function that returns a value.
QByteArray streamInto(const QString& path, const std::string& drive, const DataStreamPlan& plan,
                      DataStreamResult* result, std::uint64_t* lastProgress = nullptr) {
    SectorReader reader;
    reader.setDriveHandle(platform::memorySource(drive));
    RecoveredFile out;
    EXPECT_TRUE(out.create(path));
    *result = writeDataStream(reader, plan, out, [&](std::uint64_t done) {
        // Each call overwrites the last, so the caller is left with the final progress value.
        if (lastProgress) *lastProgress = done;
    });
    // The file is finished before it is read back, so the comparison sees the completed output.
    EXPECT_TRUE(out.finish()) << out.error().toStdString();
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

TEST(CopyStream, WritesExactlyTheFilesBytes) {
    const std::string drive = patternDrive(200);
    // As validSize or limit this cuts nothing, because realSize is always smaller.
    const std::uint64_t all = UINT64_MAX;
    // In the 512-byte cluster case the runs give 3 * 512 = 1536 and 2 * 512 = 1024 bytes, leaving
    // 440 of the 3000 for the third. For run(190, 4) the 200-sector drive holds 10 of the 32
    // sectors, hence 5120 real bytes and 22 unreadable sectors.
    const std::vector<StreamCase> cases = {
        {"10,000 bytes in one run of three 4 KiB clusters", {run(16, 3)}, 8, 10000, all, all,
         [](const std::string& d) { return driveBytes(d, 16, 10000); }, 0, false, false},
        {"8192 bytes in two clusters: two whole blocks", {run(16, 2)}, 8, 8192, all, all,
         [](const std::string& d) { return driveBytes(d, 16, 8192); }, 0, false, false},
        {"512-byte clusters: each run cut at its end, not at a 4 KiB block", {run(10, 3), run(40, 2), run(90, 5)}, 1,
         3000,  all, all,
         [](const std::string& d) { return driveBytes(d, 10, 1536) + driveBytes(d, 40, 1024) + driveBytes(d, 90, 440); },
         0, false, false},
        {"a sparse run in the middle reads as zeros", {run(16, 1), hole(2), run(64, 1)}, 8, 14000, all, all,
         [](const std::string& d) { return driveBytes(d, 16, 4096) + zeros(8192) + driveBytes(d, 64, 1712); }, 0,
         false, false},
        {"a file that is all hole", {hole(4)}, 8, 16000, all, all, [](const std::string&) { return zeros(16000); }, 0,
         false, false},
        {"bytes past the valid data length are zeros", {run(16, 2)}, 8, 8000, 5000, all,
         [](const std::string& d) { return driveBytes(d, 16, 5000) + zeros(3000); }, 0, false, false},
        {"runs of no length are passed over", {run(16, 0), run(24, 1)}, 8, 100, all, all,
         [](const std::string& d) { return driveBytes(d, 24, 100); }, 0, false, false},
        {"a run list short of the real size is completed from the clusters after it", {run(16, 1)}, 8, 10000, all, all,
         [](const std::string& d) { return driveBytes(d, 16, 10000); }, 0, true, true},
        {"a run list ending in a hole is completed with zeros", {run(16, 1), hole(1)}, 8, 10000, all, all,
         [](const std::string& d) { return driveBytes(d, 16, 4096) + zeros(5904); }, 0, true, false},
        {"clusters past the end of the drive are zeros and counted", {run(190, 4)}, 8, 16384, all, all,
         [](const std::string& d) { return driveBytes(d, 190, 5120) + zeros(16384 - 5120); }, 22, false, false},
        {"a run before the start of the drive is unreadable", {run(-8, 1)}, 8, 4096, all, all,
         [](const std::string&) { return zeros(4096); }, 8, false, false},
        {"a run count that would overflow is cut at the real size", {run(16, INT64_MAX)}, 8, 6000, all, all,
         [](const std::string& d) { return driveBytes(d, 16, 6000); }, 0, false, false},
        {"a limit writes only the beginning", {run(16, 3)}, 8, 10000, all, 3000,
         [](const std::string& d) { return driveBytes(d, 16, 3000); }, 0, false, false},
        {"an empty file", {}, 8, 0, all, all, [](const std::string&) { return QByteArray(); }, 0, false, false},
    };
    const QString dir = scratchDir();
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DataStreamPlan plan;
        plan.runs = c.runs;
        plan.sectorsPerCluster = c.sectorsPerCluster;
        plan.realSize = c.realSize;
        plan.validSize = c.validSize;
        plan.limit = c.limit;
        DataStreamResult result;
        const QByteArray got = streamInto(dir + QStringLiteral("/f%1").arg(n++), drive, plan, &result);
        const QByteArray want = c.expected(drive);
        EXPECT_EQ(got.size(), want.size());
        // Compared as a bool, so a mismatch does not print thousands of bytes; the size check
        // before it tells a wrong length from wrong content.
        EXPECT_TRUE(got == want);
        EXPECT_EQ(result.unreadableSectors, c.unreadableSectors);
        EXPECT_EQ(result.runsEndShort, c.runsEndShort);
        EXPECT_EQ(result.completedFromFollowing, c.completedFromFollowing);
    }
}

// A source whose sectors in one range cannot be read, like a failing disk.
class FailingSource : public platform::SectorSource {
public:
    // badFrom and badTo are byte offsets on the drive, with badTo just past the range.
    FailingSource(std::string bytes, std::uint64_t badFrom, std::uint64_t badTo)
        : inner_(platform::memorySource(std::move(bytes))), badFrom_(badFrom), badTo_(badTo) {}
    bool readAt(std::uint64_t offset, void* buffer, std::size_t count) override {
        // A read that touches the range fails as a whole and fills nothing, so the caller has to
        // read in smaller pieces to find the good sectors. Reads ending exactly at badFrom_ or
        // starting at badTo_ succeed.
        if (offset < badTo_ && offset + count > badFrom_) return false;
        return inner_->readAt(offset, buffer, count);
    }
    // The size still includes the bad range, so a failure there is not the end of the drive.
    std::uint64_t sizeBytes() const override { return inner_->sizeBytes(); }
    std::string path() const override { return std::string(); }

private:
    std::unique_ptr<platform::SectorSource> inner_;
    std::uint64_t badFrom_, badTo_;
};

TEST(CopyStream, OnlyTheUnreadableSectorsBecomeZeros) {
    const std::string drive = patternDrive(4096);
    // One bad sector in the middle of a 1 MiB run.
    SectorReader reader;
    reader.setDriveHandle(std::make_shared<FailingSource>(drive, 100 * 512 + 8192, 100 * 512 + 8192 + 512));
    DataStreamPlan plan;
    plan.runs = {run(100, 256)};
    plan.realSize = 256 * 4096;
    const QString path = scratchDir() + QStringLiteral("/bad");
    RecoveredFile out;
    ASSERT_TRUE(out.create(path));
    const DataStreamResult result = writeDataStream(reader, plan, out, {});
    ASSERT_TRUE(out.finish());
    EXPECT_EQ(result.unreadableSectors, 1u);
    // The range is counted from the start of the file, not of the drive: drive byte 59392 is file
    // byte 8192.
    EXPECT_EQ(result.unreadableRanges, (ByteRanges{{8192, 8704}}));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray got = f.readAll();
    // The data resumes at sector 117: 16 good sectors and the bad one come before it, 8704 bytes
    // in all.
    const QByteArray want = driveBytes(drive, 100, 8192) + zeros(512) + driveBytes(drive, 100 + 17, 256 * 4096 - 8704);
    EXPECT_TRUE(got == want);
}

TEST(CopyStream, ProgressEndsAtTheSizeOfAMultiMegabyteFile) {
    // Several chunks through one buffer: progress ends at the size.
    const std::string drive = patternDrive(16400);
    DataStreamPlan plan;
    plan.runs = {run(8, 2000)};
    // One byte less than 2000 clusters, so the last cluster is written only in part.
    plan.realSize = 2000ULL * 4096 - 1;
    std::uint64_t last = 0;
    DataStreamResult result;
    const QByteArray got =
        streamInto(scratchDir() + QStringLiteral("/big"), drive, plan, &result, &last);
    EXPECT_EQ(last, plan.realSize);
    EXPECT_TRUE(got == driveBytes(drive, 8, static_cast<std::int64_t>(plan.realSize)));
}

TEST(RecoveredFileTest, NeverOpensAnExistingFileOrLink) {
    const QString dir = scratchDir();
    {
        QFile f(dir + QStringLiteral("/old"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep");
    }
    // The link points to nothing, so a create that followed it would succeed and make the target;
    // the last check of this test looks for that.
    ASSERT_EQ(::symlink("/tmp/elsewhere-never-created", QFile::encodeName(dir + QStringLiteral("/link")).constData()), 0);
    for (const char* name : {"/old", "/link"}) {
        RecoveredFile out;
        EXPECT_FALSE(out.create(dir + QLatin1String(name)));
        EXPECT_TRUE(out.existsAlready());
    }
    QFile f(dir + QStringLiteral("/old"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("keep"));
    EXPECT_FALSE(QFile::exists(QStringLiteral("/tmp/elsewhere-never-created")));
}

TEST(RecoveredFileTest, AWriteBeyondTheFileSizeLimitIsAFailureNotSuccess) {
    const QString path = scratchDir() + QStringLiteral("/limited");
    // The size limit holds for a whole process, so it is set in a child and the test program keeps
    // its own. The child reports by exit code, as gtest failures recorded there would not reach
    // the parent.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct rlimit limit = {65536, 65536};
        setrlimit(RLIMIT_FSIZE, &limit);
        RecoveredFile out;
        // _exit skips static destructors; a normal exit would let the child remove the scratch
        // root that the parent still uses.
        if (!out.create(path)) _exit(10);
        std::vector<char> data(100000, 'x');
        // 100000 bytes cannot fit under the limit of 65536, so at best a part is written, and both
        // write() and finish() must report failure.
        const bool wrote = out.write(data.data(), data.size());
        const bool finished = out.finish();
        // 0: the failure was seen and named.
        _exit(!wrote && !finished && !out.error().isEmpty() ? 0 : 11);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // Passing the size limit raises SIGXFSZ, which kills a process by default. A normal exit
    // therefore shows that the signal did not end the child before the error could be returned.
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
