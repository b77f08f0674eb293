/*
 * Checks sector reads against drives whose contents are known: a sparse image file read back
 * independently with pread, sources held in memory, and drives with chosen unreadable sectors that
 * count the reads made of each. A test hands a source to a reader, reads through it cached or
 * uncached, and compares the bytes, the reported losses and the read counts. The policy tests
 * share walkAndCheck for full walks and set the retry count first, because it belongs to the class
 * and not to one reader. The last test opens its image through the disk list in the environment.
 */
#include "disk/sector_reader.h"
#include "support/failing_source.h"
#include "support/test_support.h"

#include <QFile>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <unistd.h>

namespace {

// A sparse image of 6 GiB with recognisable bytes written at a few places,
// some of them above 4 GiB.
class SparseImage : public ::testing::Test {
protected:
    // ftruncate gives the file its full length without writing data, so only the three 1 MiB
    // patches hold random bytes and the rest reads as zeros. The fixed seed makes the patches the
    // same on each run.
    void SetUp() override {
        dir = testsupport::makeTempDir();
        path = dir + "/sparse.img";
        int fd = ::open(path.toLocal8Bit().constData(), O_CREAT | O_RDWR | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, kSize), 0);
        std::mt19937_64 rng(7);
        for (std::uint64_t at : kPatches) {
            std::string block(1 << 20, '\0');
            for (auto& c : block) c = static_cast<char>(rng());
            ASSERT_EQ(::pwrite(fd, block.data(), block.size(), static_cast<off_t>(at)),
                      static_cast<ssize_t>(block.size()));
        }
        ::close(fd);
        // Taken after the last write and the close, so that a difference in TearDown can only come
        // from the test itself. It hashes all 6 GiB, holes included, for each test that uses this
        // fixture.
        before = testsupport::fileSha256(path);
    }
    void TearDown() override {
        EXPECT_EQ(testsupport::fileSha256(path), before) << "the image was changed";
        QFile::remove(path);
    }

    static constexpr std::uint64_t kSize = 6ULL << 30;
    // An offset cut to 32 bits would show: 4 GiB + 4096 would become 4096, which lies in the first
    // patch and holds other random bytes, and 5 GiB - 512 would become 1 GiB - 512, which lies in
    // a hole. The last patch starts one sector before a 4 KiB boundary.
    static constexpr std::uint64_t kPatches[3] = {0, (4ULL << 30) + 4096, (5ULL << 30) - 512};
    QString dir, path;
    QByteArray before;
};

TEST_F(SparseImage, ReadsAboveFourGiBMatchTheBytesOnDisk) {
    auto src = platform::openPath(path.toStdString());
    ASSERT_TRUE(src);
    EXPECT_EQ(src->sizeBytes(), kSize);
    SectorReader reader;
    reader.setDriveHandle(std::move(src));
    // The expected bytes come through a descriptor of the test's own, independent of the reader
    // being checked.
    int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY);
    // The second and third offsets are multiples of 512 but not of 4096, so these 4 KiB reads
    // cross a 4 KiB boundary.
    for (std::uint64_t at : {kPatches[1], kPatches[1] + 512, kPatches[2] + 1024}) {
        char expected[4096], got[4096];
        ASSERT_EQ(::pread(fd, expected, sizeof expected, static_cast<off_t>(at)), 4096);
        ASSERT_TRUE(reader.read4096(at, got));
        EXPECT_EQ(std::memcmp(expected, got, 4096), 0) << "at " << at;
    }
    ::close(fd);
}

TEST_F(SparseImage, CachedAndUncachedReadsAgreeOnRandomAndSequentialWalks) {
    // Two readers, so that nothing the cached one has fetched can serve the uncached one.
    SectorReader cached, plain;
    cached.setDriveHandle(platform::openPath(path.toStdString()));
    plain.setDriveHandle(platform::openPath(path.toStdString()));
    std::mt19937_64 rng(11);
    auto check = [&](std::uint64_t offset, std::size_t count) {
        // Both buffers start with the same filler, so bytes left untouched by a failed or short
        // read have to agree as well. An ASSERT in here leaves only the lambda; the walks go on
        // after a mismatch.
        std::vector<char> a(count, 'x'), b(count, 'x');
        const bool okA = cached.read(offset, a.data(), count);
        const bool okB = plain.readUncached(offset, b.data(), count);
        ASSERT_EQ(okA, okB) << offset;
        ASSERT_EQ(a, b) << "offset " << offset << " count " << count;
    };
    const std::size_t sizes[] = {512, 1024, 4096, 16384};
    for (int i = 0; i < 300; ++i) {
        const std::uint64_t base = kPatches[rng() % 3];
        // The start lies within the patch's 2048 sectors, but a 16 KiB read from near its end runs
        // on into the zeros behind it.
        check(base + (rng() % 2048) * 512, sizes[rng() % 4]);
    }
    // Forward, then backward walks that trigger the read-ahead.
    for (std::uint64_t s = 0; s < 4000; ++s) check(kPatches[1] + s * 512, 512);
    // Testing before the decrement lets the unsigned counter visit 3999 down to 0 without
    // wrapping. Each 1024-byte read overlaps the one before it by a sector.
    for (std::uint64_t s = 4000; s-- > 0;) check(kPatches[2] + s * 512, 1024);
    // Across the end of the image.
    check(kSize - 1024, 1024);
    // Half of this read lies past the end: the two paths must agree on the result and on what they
    // leave in the buffer.
    check(kSize - 512, 1024);
}

TEST(SectorReader, ReadPastTheEndLeavesTheBufferAsItWas) {
    SectorReader reader;
    char buffer[512];
    std::memset(buffer, 0xA5, sizeof buffer);
    EXPECT_FALSE(reader.read512(0, buffer));  // no drive open
    reader.setDriveHandle(platform::memorySource(std::string(4096, '\1')));
    EXPECT_FALSE(reader.read512(4096, buffer));  // past the end
    // Bytes 3840 to 4351 of a 4096-byte drive: the half that exists must not be delivered either.
    EXPECT_FALSE(reader.read512(4096 - 256, buffer));  // straddling the end
    for (char c : buffer) ASSERT_EQ(static_cast<unsigned char>(c), 0xA5);
    EXPECT_TRUE(reader.read512(0, buffer));
    EXPECT_EQ(buffer[0], '\1');
}

TEST(SectorReader, SampledReadsDoNotReadAhead) {
    SectorReader reader;
    reader.setDriveHandle(platform::memorySource(std::string(64 << 20, '\0')));
    char buffer[512];
    // Steps of 9999 sectors from 0 to 119988 make 13 reads, so the exact total below leaves no
    // room for a single extra sector.
    for (std::uint64_t s = 0; s < 120000; s += 9999) ASSERT_TRUE(reader.read512(s * 512, buffer));
    EXPECT_EQ(reader.bytesFetched(), 13u * 512u);
}

using FailingDrive = testsupport::FailingSource;

// Reads the whole drive front to back in `step`-byte requests, checking
// every byte: good sectors as on the drive, others zeros and reported.
// Returns the sectors reported unreadable.
SectorRanges walkAndCheck(SectorReader& reader, const FailingDrive& drive, std::size_t step, bool cached) {
    // `step` must be a multiple of 512, and a remainder of the drive shorter than `step` is not
    // read.
    SectorRanges reported;
    std::vector<char> buffer(step);
    for (std::uint64_t at = 0; at + step <= drive.bytes.size(); at += step) {
        ByteRanges lost;
        const bool ok = cached ? reader.read(at, buffer.data(), step, &lost)
                               : reader.readUncached(at, buffer.data(), step, &lost);
        EXPECT_EQ(ok, lost.empty());
        for (const ByteRange& r : lost) {
            EXPECT_EQ(r.from % 512, 0u);
            // Lost ranges are byte offsets within the request, with `to` exclusive. For a request
            // at sector 128, the range 1024 to 1536 becomes sector 130 alone.
            reported.add((at + r.from) / 512, (at + r.to) / 512);
        }
        for (std::size_t i = 0; i < step; i += 512) {
            const std::uint64_t sector = (at + i) / 512;
            const bool zero = reported.contains(sector);
            const std::string want = zero ? std::string(512, '\0') : drive.bytes.substr(at + i, 512);
            if (std::memcmp(buffer.data() + i, want.data(), 512) != 0) {
                ADD_FAILURE() << "sector " << sector << (zero ? " should be zeros" : " differs from the drive");
                // Stops at the first wrong sector, so that one fault does not give thousands of
                // failures.
                return reported;
            }
        }
    }
    return reported;
}

TEST(ReadPolicy, BadSectorsAreFoundReadAtMostRetriesPlusOneTimesAndReportedExactly) {
    struct Case {
        const char* what;
        std::vector<SectorRange> bad;
        std::size_t step;
        bool cached;
        int retries;
    };
    const std::vector<Case> cases = {
        {"one bad sector under read-ahead (1 KiB records)", {{5000, 5001}}, 1024, true, 1},
        {"scattered bad sectors, 4 KiB reads", {{10, 11}, {777, 778}, {9000, 9003}}, 4096, true, 1},
        {"bad sectors in 1 MiB data reads", {{3000, 3001}, {3100, 3108}}, 1 << 20, false, 1},
        {"three tries each", {{5000, 5001}, {6000, 6002}}, 512, true, 2},
        {"a bad 4 KiB physical sector: eight in a row, all read", {{7000, 7008}}, 1024, true, 1},
        {"no retries: read once when met alone", {{5000, 5001}}, 512, false, 0},
        {"no retries: met in a larger read, then read alone once", {{5000, 5001}, {9000, 9004}}, 4096, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SectorReader::setRetries(c.retries);
        // Shared with the reader, so the test can still look at the drive's counters after handing
        // it over.
        auto drive = std::make_shared<FailingDrive>(16384, c.bad);
        SectorReader reader;
        reader.setDriveHandle(drive);
        const SectorRanges reported = walkAndCheck(reader, *drive, c.step, c.cached);
        SectorRanges expected;
        for (const SectorRange& r : c.bad) expected.add(r.first, r.end);
        EXPECT_EQ(reported.all(), expected.all());
        // Each sector is read alone once at least, even when a larger read used its one try.
        EXPECT_LE(drive->maxReadsOfBad(), std::max(c.retries + 1, c.step > 512 ? 2 : 1));
        EXPECT_EQ(reader.unreadableTally(), expected.count());
        // Once known, a bad sector is never read again, by any operation.
        const auto before = drive->reads;
        walkAndCheck(reader, *drive, 512, false);
        for (const SectorRange& r : c.bad)
            for (std::uint64_t s = r.first; s < r.end; ++s) EXPECT_EQ(drive->reads[s], before.at(s)) << s;
    }
    // The count outlives this test's readers, so the last case's 0 must not stay behind.
    SectorReader::setRetries(1);
}

TEST(ReadPolicy, ABadAreaIsSkippedInGrowingStepsAndItsEndTrimmedBack) {
    SectorReader::setRetries(1);
    const SectorRange area{2000, 6000};
    auto drive = std::make_shared<FailingDrive>(16384, std::vector<SectorRange>{area});
    SectorReader reader;
    reader.setDriveHandle(drive);
    const SectorRanges reported = walkAndCheck(reader, *drive, 1024, true);
    // Nothing outside the area is lost, and the area's edges are exact.
    EXPECT_EQ(reported.all(), (std::vector<SectorRange>{area}));
    // Far fewer failed reads than one per bad sector.
    EXPECT_LT(drive->failedRequests, 100);
    // One retry allows two reads of a bad sector at most, inside the area as well.
    EXPECT_LE(drive->maxReadsOfBad(), 2);
    const DriveHealth& h = reader.health();
    EXPECT_GT(h.notTried.count(), 3000u);
    // Each of the 4000 sectors is counted once, as proven bad or as skipped. With more than 3000
    // skipped, fewer than 1000 were proven bad.
    EXPECT_EQ(h.bad.count() + h.notTried.count(), area.count());
}

TEST(ReadPolicy, ProbeTriesOnceAndLeavesTheNarrowingToLaterReads) {
    SectorReader::setRetries(1);
    auto drive = std::make_shared<FailingDrive>(1024, std::vector<SectorRange>{{130, 131}});
    SectorReader reader;
    reader.setDriveHandle(drive);
    std::vector<char> block(64 * 512);
    EXPECT_TRUE(reader.probe(0, block.data(), block.size()));
    // The block covers sectors 128 to 191, so the bad sector 130 fails it as a whole.
    EXPECT_FALSE(reader.probe(128 * 512, block.data(), block.size()));
    EXPECT_EQ(drive->reads[130], 1);
    // Known to have failed: a second probe does not read.
    EXPECT_FALSE(reader.probe(128 * 512, block.data(), block.size()));
    EXPECT_EQ(drive->reads[130], 1);
    // The later read takes each sector alone, once.
    ByteRanges lost;
    EXPECT_FALSE(reader.readUncached(128 * 512, block.data(), block.size(), &lost));
    // Sector 130 is the third of the block: (130 - 128) * 512 = 1024.
    EXPECT_EQ(lost, (ByteRanges{{1024, 1536}}));
    EXPECT_EQ(drive->reads[130], 2);
    // The good neighbour also counts two reads, one in the failed probe and one alone, since the
    // probe did not tell which sector was at fault.
    EXPECT_EQ(drive->reads[131], 2);
    EXPECT_TRUE(reader.health().bad.contains(130));
}

TEST(WholeCylinderSectors, CoversWholeCylindersOfTheOpenImage) {
    const QString dir = testsupport::makeTempDir();
    const QString path = dir + "/geom.img";
    int fd = ::open(path.toLocal8Bit().constData(), O_CREAT | O_RDWR | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::uint64_t cylinder = 255ULL * 63 * 512;
    // The extra 12345 bytes are less than a cylinder and no whole number of sectors; the result
    // must round down to 1000 cylinders, 16065000 sectors.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(1000 * cylinder + 12345)), 0);
    ::close(fd);
    // Entries are separated by colons and numbered from 0, so the image is drive 0. The second
    // path does not exist, which must not disturb opening the first.
    qputenv("QUORVANE_DISKS", (path + ":/nonexistent/b.img").toLocal8Bit());
    SectorReader reader;
    reader.setDriveHandle(platform::openDrive(0));
    EXPECT_EQ(wholeCylinderSectors(reader), 1000LL * 255 * 63);
    reader.closeDrive();
    EXPECT_EQ(wholeCylinderSectors(reader), 0);
    QFile::remove(path);
}

}  // namespace
