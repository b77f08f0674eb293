// Imaging a failing drive: readable areas first, each bad sector read as
// few times as the policy allows, a map that names exactly the bad sectors,
// and a run that goes on from its map without reading what it has.
#include "disk/rescue_map.h"
#include "recovery/imaging.h"
#include "support/failing_drive.h"
#include "support/failing_source.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace {

using rescue::RescueMap;
using rescue::Status;
using testsupport::FailingSource;

// A file that cannot be opened comes back as an empty array, the same as an empty file, so a
// caller that cares must check the size itself.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The image holds the drive's bytes except in the bad sectors, which are zeros.
void expectImageOf(const QByteArray& image, const std::string& drive, const std::vector<SectorRange>& bad,
                   std::uint64_t firstSector = 0) {
    // Only whole sectors can be compared. The loop takes its length from the image, so this helper
    // does not tell whether the image is as long as the job asked for.
    ASSERT_EQ(static_cast<std::uint64_t>(image.size()) % 512, 0u);
    for (std::uint64_t i = 0; i < static_cast<std::uint64_t>(image.size()) / 512; ++i) {
        // Image sector i is drive sector firstSector + i: with firstSector 2048, image sector 952
        // is drive sector 3000.
        const std::uint64_t sector = firstSector + i;
        // Ranges are half-open, so {1000, 1001} is the single sector 1000.
        const bool isBad = std::any_of(bad.begin(), bad.end(),
                                       [&](const SectorRange& r) { return sector >= r.first && sector < r.end; });
        // The drive's bytes must reach at least as far as the image does, since the comparison
        // below takes 512 bytes from this string.
        const std::string want = isBad ? std::string(512, '\0') : drive.substr(sector * 512, 512);
        if (std::memcmp(image.constData() + i * 512, want.data(), 512) != 0) {
            // Stops at the first wrong sector; a shifted image would otherwise report nearly every
            // sector.
            ADD_FAILURE() << "sector " << sector << (isBad ? " should be zeros" : " differs from the drive");
            return;
        }
    }
}

// The map's bad blocks, in sectors.
std::vector<SectorRange> badInMap(const QString& mapPath, std::uint64_t firstSector = 0) {
    std::string error;
    const auto map = RescueMap::load(mapPath.toStdString(), &error);
    // EXPECT and not ASSERT, because the fatal macros return without a value and this function
    // returns a list. A map that does not load gives an empty list.
    EXPECT_TRUE(map) << error;
    std::vector<SectorRange> out;
    if (!map) return out;
    for (const rescue::Block& b : map->blocks()) {
        // A run that went to its end has tried and trimmed everything, so neither status may be
        // left in the map.
        EXPECT_NE(b.status, Status::NonTried);
        EXPECT_NE(b.status, Status::NonTrimmed);
        // Map positions are bytes from the start of the image; firstSector turns them back into
        // drive sectors. With firstSector 2048, a block at byte 487424 of 1024 bytes becomes
        // {3000, 3002}. Neighbouring blocks are not joined here, so equality with the expected
        // list also needs each bad area to be one block.
        if (b.status == Status::BadSector) out.push_back({firstSector + b.pos / 512, firstSector + (b.pos + b.size) / 512});
    }
    return out;
}

TEST(Imaging, ReadsEveryGoodSectorAndMapsExactlyTheBadOnesReadingThemAtMostTwice) {
    // A lone sector, a short run, a long area and the very last sector of the drive.
    const std::vector<SectorRange> bad = {{1000, 1001}, {5000, 5008}, {9000, 12000}, {19999, 20000}};
    auto drive = std::make_shared<FailingSource>(20000, bad);
    SectorReader reader;
    reader.setDriveHandle(drive);
    const QString dir = testsupport::makeTempDir();
    // With mapPath left empty, the map is written beside the image, as the image's name plus
    // ".map".
    ImagingJob job;
    job.bytes = drive->sizeBytes();
    job.imagePath = dir + QStringLiteral("/drive.img");
    const ImagingOutcome outcome = imageDrive(reader, job, {});
    // Incomplete although nothing is pending: sectors that were tried and stayed unreadable are
    // enough for this result.
    EXPECT_EQ(outcome.result, ImagingOutcome::Result::Incomplete) << outcome.message.toStdString();
    EXPECT_EQ(outcome.bad, (1u + 8 + 3000 + 1) * 512);
    EXPECT_EQ(outcome.pending, 0u);
    expectImageOf(readAll(job.imagePath), drive->bytes, bad);
    EXPECT_EQ(badInMap(job.imagePath + QStringLiteral(".map")), bad);
    EXPECT_LE(drive->maxReadsOfBad(), 2);
    // The first pass steps over the bad area: far fewer failed reads than bad sectors.
    EXPECT_LT(drive->failedRequests, 3200);
}

TEST(Imaging, PartOfADriveGoesToTheImageAtItsOwnOffsets) {
    const std::vector<SectorRange> bad = {{3000, 3002}};
    auto drive = std::make_shared<FailingSource>(8000, bad);
    SectorReader reader;
    reader.setDriveHandle(drive);
    const QString dir = testsupport::makeTempDir();
    ImagingJob job;
    // The job covers drive sectors 2048 to 6047, with the bad pair at 3000 inside it.
    job.driveOffset = 2048 * 512;
    job.bytes = 4000 * 512;
    job.imagePath = dir + QStringLiteral("/part.img");
    job.mapPath = dir + QStringLiteral("/elsewhere.map");
    EXPECT_EQ(imageDrive(reader, job, {}).result, ImagingOutcome::Result::Incomplete);
    const QByteArray image = readAll(job.imagePath);
    // Checked here because expectImageOf accepts any whole number of sectors.
    EXPECT_EQ(image.size(), 4000 * 512);
    expectImageOf(image, drive->bytes, bad, 2048);
    EXPECT_EQ(badInMap(job.mapPath, 2048), bad);
    // The keys of reads are drive sectors in ascending order, and 2048 + 4000 = 6048 is the first
    // one outside the job. No key at or above it means that nothing beyond the end was requested.
    EXPECT_TRUE(drive->reads.lower_bound(6048) == drive->reads.end()) << "read past the partition";
}

// A drive that takes its time, so that a run can be stopped half-way.
class SlowSource : public FailingSource {
public:
    using FailingSource::FailingSource;
    // The delay is per request, whatever its size. The reading itself stays with the base class,
    // so bad sectors fail as they do there.
    bool readAt(std::uint64_t offset, void* buffer, std::size_t count) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
        return FailingSource::readAt(offset, buffer, count);
    }
};

TEST(Imaging, AStoppedRunGoesOnFromItsMapAndReadsNothingTheMapHas) {
    const std::vector<SectorRange> bad = {{700, 701}, {20000, 20100}};
    auto drive = std::make_shared<SlowSource>(40000, bad);
    const QString dir = testsupport::makeTempDir();
    ImagingJob job;
    job.bytes = drive->sizeBytes();
    job.imagePath = dir + QStringLiteral("/drive.img");
    const QString mapPath = job.imagePath + QStringLiteral(".map");
    {
        SectorReader reader;
        reader.setDriveHandle(drive);
        int calls = 0;
        // Returning false from the progress callback stops the run: the first call gives 1 < 2 and
        // goes on, the second gives 2 < 2 and cancels.
        const ImagingOutcome stopped = imageDrive(reader, job, [&](const ImagingProgress&) { return ++calls < 2; });
        ASSERT_EQ(stopped.result, ImagingOutcome::Result::Cancelled) << stopped.message.toStdString();
        // Without work left over, the second run would have nothing to prove.
        EXPECT_GT(stopped.pending, 0u);
    }
    std::string error;
    // Loaded before the second run, which uses the same map path; the check on re-read sectors
    // needs the state as it was at the stop.
    const auto saved = RescueMap::load(mapPath.toStdString(), &error);
    ASSERT_TRUE(saved) << error;
    // If nothing were finished yet, the loop over the later reads could not fail.
    ASSERT_GT(saved->bytesWith(Status::Finished), 0u);

    // A later run (a new reader: another run of the program).
    drive->reads.clear();
    SectorReader reader;
    reader.setDriveHandle(drive);
    const ImagingOutcome done = imageDrive(reader, job, {});
    EXPECT_EQ(done.result, ImagingOutcome::Result::Incomplete) << done.message.toStdString();
    // Reads are keyed by sector, while the map is asked by byte. Sectors with another status,
    // failed ones included, may be read again.
    for (const auto& [sector, n] : drive->reads)
        ASSERT_NE(saved->statusAt(sector * 512), Status::Finished) << "sector " << sector << " read again";
    expectImageOf(readAll(job.imagePath), drive->bytes, bad);
    EXPECT_EQ(badInMap(mapPath), bad);
}

TEST(Imaging, RefusesWhatWouldHarmTheSourceOrAnotherFile) {
    const QString dir = testsupport::makeTempDir();
    const QString source = dir + QStringLiteral("/source.img");
    {
        // The inner scope closes the file, so its bytes are on disk before it is hashed and opened
        // as the source.
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(64 * 512, 'S'));
    }
    const QString existing = dir + QStringLiteral("/existing.img");
    {
        QFile f(existing);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep me");
    }
    const QString otherMap = dir + QStringLiteral("/other.map");
    // A valid map, but for 4096 bytes (8 sectors), while the jobs below cover 64 sectors.
    ASSERT_TRUE(RescueMap(4096).save(otherMap.toStdString(), "test", nullptr));
    const QByteArray sourceHash = testsupport::fileSha256(source);

    // Refused is expected where an output path is the source itself, Failed where a file already
    // there does not fit the job. An empty map path means the default place beside the image.
    const struct {
        const char* what;
        QString image;
        QString map;
        ImagingOutcome::Result result;
    } cases[] = {
        {"the image is the source itself", source, QString(), ImagingOutcome::Result::Refused},
        {"the map is the source itself", dir + QStringLiteral("/new1.img"), source, ImagingOutcome::Result::Refused},
        {"an existing file without a map", existing, QString(), ImagingOutcome::Result::Failed},
        {"a map of another size", dir + QStringLiteral("/new2.img"), otherMap, ImagingOutcome::Result::Failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SectorReader reader;
        reader.setDriveHandle(platform::openPath(source.toStdString()));
        ImagingJob job;
        job.bytes = 64 * 512;
        job.imagePath = c.image;
        job.mapPath = c.map;
        const ImagingOutcome outcome = imageDrive(reader, job, {});
        EXPECT_EQ(outcome.result, c.result) << outcome.message.toStdString();
        EXPECT_FALSE(outcome.message.isEmpty());
    }
    // Checked after all cases, because a result code alone would not show that a file had been
    // emptied or overwritten before the run gave up.
    EXPECT_EQ(testsupport::fileSha256(source), sourceHash);
    EXPECT_EQ(readAll(existing), QByteArray("keep me"));
}

// The whole way through: quorvane-cli images a drive served with bad
// sectors; ddrescuelog reads the map and finds exactly those sectors.
TEST(Imaging, TheCliImagesAFailingDriveAndDdrescuelogReadsItsMap) {
    const QString image = testsupport::fixtureImage(QStringLiteral("populated"));
    ASSERT_FALSE(image.isEmpty());
    const QByteArray sourceHash = testsupport::fileSha256(image);
    const std::vector<SectorRange> bad = {{2100, 2108}, {40000, 42000}, {60000, 60001}};
    std::vector<testsupport::FailingDrive::Sectors> served;
    // FailingDrive takes the last sector inclusively, so {2100, 2108} is passed on as {2100,
    // 2107}.
    for (const SectorRange& r : bad) served.push_back({r.first, r.end - 1});
    testsupport::FailingDrive drive(image, served);
    if (!drive.mounted()) GTEST_SKIP() << drive.whyNot().toStdString();
    const QStringList env{QStringLiteral("QUORVANE_DISKS=") + drive.path()};
    const QString dir = testsupport::makeTempDir();
    const QString out = dir + QStringLiteral("/rescued.img");

    // Row 1 is the physical-disk row: the whole drive.
    int status = -1;
    // The command exits with 2, not 0, when the image was made but some sectors stayed unreadable.
    QByteArray errors;
    testsupport::runCli({QStringLiteral("image"), QStringLiteral("1"), out}, env, &status, &errors);
    EXPECT_EQ(status, 2) << errors.toStdString();
    QFile source(image);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    // Read from the fixture file and not through the served drive, which would fail at the bad
    // sectors.
    const QByteArray sourceBytes = source.readAll();
    expectImageOf(readAll(out), sourceBytes.toStdString(), bad);
    // The counts cover everything the command read, its disk list included, so only bad sectors
    // are held to the limit of two.
    for (const auto& [sector, n] : drive.allReads()) {
        const bool isBad = std::any_of(bad.begin(), bad.end(),
                                       [&](const SectorRange& r) { return sector >= r.first && sector < r.end; });
        if (isBad) {
            ASSERT_LE(n, 2) << "bad sector " << sector;
        }
    }

    // The tool is optional: without it this check is left out and the rest of the test still runs.
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("ddrescuelog"));
    if (!tool.isEmpty()) {
        QProcess p;
        // Lists the blocks marked "-", bad sector, in units of 512 bytes. The image starts at
        // drive sector 0, so the block numbers are drive sectors.
        p.start(tool, {QStringLiteral("-l-"), QStringLiteral("-b512"), out + QStringLiteral(".map")});
        ASSERT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        QStringList listed;
        for (const SectorRange& r : bad)
            for (std::uint64_t s = r.first; s < r.end; ++s) listed << QString::number(s);
        // The comparison includes the order: 8 + 2000 + 1 = 2009 numbers, ascending.
        EXPECT_EQ(QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts), listed);
    }

    // The image read with its map (IMAGE.map beside it) is the failing
    // drive again: the same tree, the same sectors unreadable.
    int driveStatus = -1, imageStatus = -1;
    QByteArray driveErrors, imageErrors;
    const QStringList scan{QStringLiteral("scan"), QStringLiteral("0"), QStringLiteral("--expand")};
    const QByteArray fromDrive = testsupport::runCli(scan, env, &driveStatus, &driveErrors);
    const QByteArray fromImage =
        testsupport::runCli(scan, {QStringLiteral("QUORVANE_DISKS=") + out}, &imageStatus, &imageErrors);
    EXPECT_EQ(fromImage, fromDrive);
    // Pinned to 2 so that the two scans cannot agree merely by both failing in some other way.
    EXPECT_EQ(imageStatus, 2);
    EXPECT_EQ(imageStatus, driveStatus);
    EXPECT_EQ(imageErrors, driveErrors);

    // Again from the map: only what the disk list reads anyway is read.
    drive.resetReads();
    // Run alone between two resets to learn which sectors the disk list touches; those reads also
    // occur in the imaging command and say nothing about resuming.
    testsupport::runCli({QStringLiteral("disks")}, env);
    const auto listReads = drive.allReads();
    drive.resetReads();
    testsupport::runCli({QStringLiteral("image"), QStringLiteral("1"), out}, env, &status);
    // Still 2 with nothing new to read, since the map keeps its bad sectors.
    EXPECT_EQ(status, 2);
    // Compares which sectors were read, not how often. A bad sector tried again would show up here
    // too, unless the disk list reads it.
    for (const auto& [sector, n] : drive.allReads())
        EXPECT_TRUE(listReads.count(sector)) << "sector " << sector << " read again";
    EXPECT_EQ(testsupport::fileSha256(image), sourceHash);
}

}  // namespace
