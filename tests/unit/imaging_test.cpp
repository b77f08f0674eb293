// Imaging a failing drive: readable areas first, each bad sector read as
// few times as the policy allows, a map that names exactly the bad sectors,
// and a run that goes on from its map without reading what it has, but
// only while the image beside the map is still the one it describes.
#include "core/headless_seam.h"
#include "disk/rescue_map.h"
#include "recovery/disk_image.h"
#include "recovery/imaging.h"
#include "scan/disk_refresh.h"
#include "scan/session.h"
#include "support/failing_drive.h"
#include "support/failing_source.h"
#include "support/test_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <chrono>
#include <functional>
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
    ASSERT_TRUE(RescueMap(4096).save(otherMap.toStdString(), "test", nullptr));
    // The image of a partition of another drive, as big as this drive.
    const QString otherDrive = dir + QStringLiteral("/other-drive.img");
    {
        QFile f(otherDrive);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(128 * 512, 'O'));
    }
    const QString otherDriveImage = dir + QStringLiteral("/other-partition.img");
    {
        SectorReader reader;
        reader.setDriveHandle(platform::openPath(otherDrive.toStdString()));
        ImagingJob job;
        job.driveOffset = 64 * 512;
        job.bytes = 64 * 512;
        job.imagePath = otherDriveImage;
        ASSERT_EQ(imageDrive(reader, job, {}).result, ImagingOutcome::Result::Done);
    }
    const QByteArray otherDriveImageHash = testsupport::fileSha256(otherDriveImage);
    const QByteArray sourceHash = testsupport::fileSha256(source);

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
        {"a map of another drive's partition", otherDriveImage, QString(), ImagingOutcome::Result::Failed},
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
    EXPECT_EQ(testsupport::fileSha256(source), sourceHash);
    EXPECT_EQ(readAll(existing), QByteArray("keep me"));
    EXPECT_EQ(testsupport::fileSha256(otherDriveImage), otherDriveImageHash);
}

// A fixture volume's image read as a drive, every read recorded; told to,
// it stalls once after a number of reads, as a failing drive pauses, so a
// progress callback that stops at its first call stops the run just there.
class StallingFixture : public platform::SectorSource {
public:
    explicit StallingFixture(const QString& image) : inner_(platform::openPath(image.toStdString())) {}
    bool ok() const { return inner_ != nullptr; }
    bool readAt(std::uint64_t offset, void* buffer, std::size_t count) override {
        reads.push_back({offset, count});
        if (stallAfter > 0 && --stallAfter == 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return inner_->readAt(offset, buffer, count);
    }
    std::uint64_t sizeBytes() const override { return inner_->sizeBytes(); }
    std::string path() const override { return inner_->path(); }

    std::vector<std::pair<std::uint64_t, std::size_t>> reads;
    int stallAfter = 0;

private:
    std::unique_ptr<platform::SectorSource> inner_;
};

struct ImagingRun {
    ImagingOutcome outcome;
    QStringList notices;
    std::size_t readsBeforeNotice = 0;
};

// One run of the imaging with a reader of its own (another run of the
// program); with `stopAfterReads`, stopped after that many reads.
ImagingRun runImaging(const std::shared_ptr<StallingFixture>& drive, const ImagingJob& job, int stopAfterReads = 0) {
    drive->reads.clear();
    drive->stallAfter = stopAfterReads;
    SectorReader reader;
    reader.setDriveHandle(drive);
    ImagingRun run;
    const auto progress = [&](const ImagingProgress&) { return stopAfterReads == 0; };
    run.outcome = imageDrive(reader, job, progress, [&](const QString& text) {
        run.notices << text;
        run.readsBeforeNotice = drive->reads.size();
    });
    return run;
}

// SHA-256 of a file's bytes as read, holes and all (testsupport::fileSha256
// also covers where the holes are, which two equal files need not share).
QByteArray contentHash(const QString& path) {
    QFile f(path);
    QCryptographicHash h(QCryptographicHash::Sha256);
    if (!f.open(QIODevice::ReadOnly) || !h.addData(&f)) return QByteArray();
    return h.result().toHex();
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A stopped imaging, then the image meddled with, then the imaging again:
// it goes on only where the image is still the one its map describes, and
// otherwise starts afresh and says so. Either way the image ends as the
// drive, byte for byte, where going on from a stale map would leave zeros
// (or another file's bytes) where the map says the drive was already read.
TEST(Imaging, GoesOnOnlyWithTheImageItsMapDescribesAndOtherwiseStartsAfresh) {
    const QString fixture = testsupport::fixtureImage(QStringLiteral("populated"));
    ASSERT_FALSE(fixture.isEmpty());
    const QByteArray fixtureBytes = contentHash(fixture);
    auto drive = std::make_shared<StallingFixture>(fixture);
    ASSERT_TRUE(drive->ok());
    const qint64 bytes = static_cast<qint64>(drive->sizeBytes());

    // An older run of this program, or ddrescue, writes no identity.
    const auto withoutIdentity = [](const QString& map) {
        QByteArray kept;
        for (const QByteArray& line : readAll(map).split('\n'))
            if (!line.isEmpty() && !line.startsWith("# Image identity:")) kept += line + '\n';
        return writeFile(map, kept);
    };
    // Given the image, its map and a way to go on and stop again after a
    // number of reads.
    using Meddle =
        std::function<bool(const QString& image, const QString& map, const std::function<bool(int)>& stopAfter)>;
    const struct {
        const char* what;
        Meddle meddle;
        bool afresh;
    } cases[] = {
        {"nothing changed", [](auto&, auto&, auto&) { return true; }, false},
        {"the image deleted", [](auto& image, auto&, auto&) { return QFile::remove(image); }, true},
        {"the image replaced by zeros of its size",
         [&](auto& image, auto&, auto&) { return writeFile(image, QByteArray(static_cast<int>(bytes), '\0')); }, true},
        {"the image cut to half its size", [&](auto& image, auto&, auto&) { return QFile::resize(image, bytes / 2); },
         true},
        {"an earlier copy of the image put back after the imaging went on",
         [](auto& image, auto&, auto& stopAfter) {
             // Far enough for the volume's data past its first blocks: the
             // copy lacks bytes that are not zeros.
             const QString copy = image + QStringLiteral(".copy");
             return QFile::copy(image, copy) && stopAfter(200) && contentHash(copy) != contentHash(image) &&
                    QFile::remove(image) && QFile::rename(copy, image);
         },
         true},
        {"a map of an older run, its image kept", [&](auto&, auto& map, auto&) { return withoutIdentity(map); }, false},
        {"a map of an older run, its image deleted",
         [&](auto& image, auto& map, auto&) { return withoutIdentity(map) && QFile::remove(image); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ImagingJob job;
        job.bytes = static_cast<std::uint64_t>(bytes);
        job.imagePath = testsupport::makeTempDir() + QStringLiteral("/drive.img");
        const QString mapPath = job.imagePath + QStringLiteral(".map");
        const auto stopAfter = [&](int reads) {
            const ImagingRun stopped = runImaging(drive, job, reads);
            EXPECT_TRUE(stopped.notices.isEmpty());
            return stopped.outcome.result == ImagingOutcome::Result::Cancelled && stopped.outcome.pending > 0;
        };
        ASSERT_TRUE(stopAfter(40));
        ASSERT_TRUE(c.meddle(job.imagePath, mapPath, stopAfter));
        std::string error;
        const auto saved = RescueMap::load(mapPath.toStdString(), &error);
        ASSERT_TRUE(saved) << error;
        ASSERT_GT(saved->bytesWith(Status::Finished), 0u);

        const ImagingRun again = runImaging(drive, job);
        EXPECT_EQ(again.outcome.result, ImagingOutcome::Result::Done) << again.outcome.message.toStdString();
        EXPECT_EQ(contentHash(job.imagePath), fixtureBytes);
        if (c.afresh) {
            EXPECT_EQ(again.outcome.notice, kStaleMapNotice);
            EXPECT_EQ(again.notices, QStringList{kStaleMapNotice});
            EXPECT_EQ(again.readsBeforeNotice, 0u);
            // Read again from the start, what the old map had included.
            ASSERT_FALSE(drive->reads.empty());
            EXPECT_EQ(drive->reads.front().first, 0u);
        } else {
            EXPECT_TRUE(again.outcome.notice.isEmpty());
            EXPECT_TRUE(again.notices.isEmpty());
            for (const auto& [offset, count] : drive->reads) {
                const auto rescued = saved->nextWith(Status::Finished, offset);
                ASSERT_FALSE(rescued && rescued->pos < offset + count) << "byte " << offset << " read again";
            }
        }
        // The map now describes the new image: a further run goes on from it.
        const ImagingRun third = runImaging(drive, job);
        EXPECT_EQ(third.outcome.result, ImagingOutcome::Result::Done);
        EXPECT_TRUE(third.notices.isEmpty());
        EXPECT_TRUE(drive->reads.empty());
    }
    EXPECT_EQ(contentHash(fixture), fixtureBytes);
}

// Made afresh over a file that was there, the image keeps nothing of it:
// what a stopped run has not read yet is zeros, as in a new image, not the
// old file's bytes.
TEST(Imaging, AnImageMadeAfreshKeepsNothingOfTheFileItReplaced) {
    auto drive = std::make_shared<SlowSource>(40000, std::vector<SectorRange>{});
    ImagingJob job;
    job.bytes = drive->sizeBytes();
    job.imagePath = testsupport::makeTempDir() + QStringLiteral("/drive.img");
    const auto stoppedRun = [&] {
        SectorReader reader;
        reader.setDriveHandle(drive);
        return imageDrive(reader, job, [](const ImagingProgress&) { return false; });
    };
    ASSERT_EQ(stoppedRun().result, ImagingOutcome::Result::Cancelled);
    ASSERT_TRUE(writeFile(job.imagePath, QByteArray(static_cast<int>(job.bytes), 'X')));

    const ImagingOutcome again = stoppedRun();
    ASSERT_EQ(again.result, ImagingOutcome::Result::Cancelled) << again.message.toStdString();
    EXPECT_EQ(again.notice, kStaleMapNotice);
    ASSERT_GT(again.pending, 0u);
    std::string error;
    const auto map = RescueMap::load((job.imagePath + QStringLiteral(".map")).toStdString(), &error);
    ASSERT_TRUE(map) << error;
    const QByteArray image = readAll(job.imagePath);
    ASSERT_EQ(static_cast<std::uint64_t>(image.size()), job.bytes);
    for (std::uint64_t at = 0; at < job.bytes; at += 512) {
        const bool rescued = map->statusAt(at) == Status::Finished;
        const std::string want = rescued ? drive->bytes.substr(at, 512) : std::string(512, '\0');
        ASSERT_EQ(std::memcmp(image.constData() + at, want.data(), 512), 0)
            << "byte " << at << (rescued ? " differs from the drive" : " should be zeros");
    }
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

// The notice of a stale map set aside reaches the user the way each face
// tells things: the window's status text, and quorvane-cli's standard error
// as a problem line, the exit status still that of the imaging.
TEST(Imaging, AStaleMapSetAsideIsToldInTheStatusAndOnStandardError) {
    const QString fixture = testsupport::fixtureImage(QStringLiteral("populated"));
    ASSERT_FALSE(fixture.isEmpty());
    const QByteArray fixtureBytes = contentHash(fixture);
    const QString dir = testsupport::makeTempDir();

    {
        qputenv("QUORVANE_DISKS", fixture.toLocal8Bit());
        HeadlessSeam seam;
        RecoverySession s(seam);
        refreshDiskList(s);
        int row = -1;
        for (int i = 0; i < s.diskRows.size(); ++i)
            if (!s.diskRows.at(i).isVolume()) row = i;
        ASSERT_GE(row, 0);
        const QString image = dir + QStringLiteral("/window.img");
        ASSERT_EQ(createDiskImage(s, row, image).imaging.result, ImagingOutcome::Result::Done);
        ASSERT_TRUE(QFile::remove(image));
        seam.statusHistory.clear();
        const DiskImageOutcome again = createDiskImage(s, row, image);
        EXPECT_EQ(again.imaging.result, ImagingOutcome::Result::Done);
        EXPECT_TRUE(seam.statusHistory.contains(kStaleMapNotice)) << seam.statusHistory.join('\n').toStdString();
        EXPECT_EQ(seam.status(), kStaleMapNotice + QStringLiteral("；") + again.imaging.message);
        EXPECT_TRUE(seam.messages.isEmpty());
        EXPECT_EQ(contentHash(image), fixtureBytes);
        qunsetenv("QUORVANE_DISKS");
    }

    const QStringList env{QStringLiteral("QUORVANE_DISKS=") + fixture};
    const QString out = dir + QStringLiteral("/cli.img");
    const QStringList image{QStringLiteral("image"), QStringLiteral("1"), out};
    const struct {
        const char* what;
        bool deleteImage;
        QByteArray errors;
    } runs[] = {
        {"a new image", false, QByteArray()},
        {"its image deleted", true, QByteArray("quorvane-cli: ") + kStaleMapNotice.toUtf8() + '\n'},
        {"its image kept", false, QByteArray()},
    };
    for (const auto& r : runs) {
        SCOPED_TRACE(r.what);
        if (r.deleteImage) {
            ASSERT_TRUE(QFile::remove(out));
        }
        int status = -1;
        QByteArray errors;
        const QByteArray output = testsupport::runCli(image, env, &status, &errors);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(errors, r.errors);
        EXPECT_TRUE(output.startsWith("镜像创建完毕")) << output.toStdString();
        EXPECT_EQ(contentHash(out), fixtureBytes);
    }
    EXPECT_EQ(contentHash(fixture), fixtureBytes);
}

}  // namespace
