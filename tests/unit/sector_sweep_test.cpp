/*
 * Runs sweepEachSector over small test drives and checks which sectors reach the visitor, in what
 * order and with what bytes. SweptDrive joins the source, reader and task for one sweep, and its
 * visit() collects the sector numbers that the tests compare with range(). The cases cover
 * clipping, both directions, unreadable sectors and the two early ends.
 */
#include "core/headless_seam.h"
#include "disk/sector_sweep.h"
#include "support/failing_source.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// A drive of `sectors` sectors whose `bad` ranges never read, behind the
// read policy, and the task a sweep runs in.
struct SweptDrive {
    explicit SweptDrive(std::uint64_t sectors, std::vector<SectorRange> bad = {})
        : source(std::make_shared<testsupport::FailingSource>(sectors, std::move(bad))), task(seam) {
        // A static setting, so it is not tied to this reader. With no retries a bad sector is
        // given up after its first failed read.
        SectorReader::setRetries(0);
        reader.setDriveHandle(source);
    }
    std::vector<std::int64_t> visit(std::int64_t first, std::int64_t end, SweepDirection direction,
                                    std::int64_t blockBytes, SweepEnd* how = nullptr) {
        std::vector<std::int64_t> seen;
        SweepOptions options;
        options.direction = direction;
        options.blockBytes = blockBytes;
        const SweepEnd end_ = sweepEachSector(
            reader, task, first, end,
            [&](std::int64_t sector, const ByteView& bytes) {
                // Each sector holds its own pattern: a sector handed over
                // under the wrong number shows here.
                EXPECT_EQ(std::memcmp(bytes.data(), source->bytes.data() + sector * 512, 512), 0) << sector;
                seen.push_back(sector);
                return true;
            },
            options);
        if (how) *how = end_;
        return seen;
    }

    std::shared_ptr<testsupport::FailingSource> source;
    SectorReader reader;
    // Must stay declared before task: members are initialised in declaration order, and task is
    // built from seam.
    HeadlessSeam seam;
    TaskContext task;
};

// The half-open run from..to, so range(3, 6) is 3, 4, 5 and with down 5, 4, 3. Equal bounds give
// an empty list.
std::vector<std::int64_t> range(std::int64_t from, std::int64_t to, bool down = false) {
    std::vector<std::int64_t> v;
    if (down)
        for (std::int64_t s = to - 1; s >= from; --s) v.push_back(s);
    else
        for (std::int64_t s = from; s < to; ++s) v.push_back(s);
    return v;
}

TEST(SectorSweep, HandsOverEverySectorOnceInOrderAcrossUnalignedBlocks) {
    struct Case {
        std::int64_t first, end, blockBytes;
        SweepDirection direction;
    };
    // 4096 bytes are 8 sectors, so 3..77 (74 sectors) cannot divide into whole blocks. A block of
    // 1 << 20 bytes is 2048 sectors, larger than the whole drive.
    const Case cases[] = {
        {0, 100, 4096, SweepDirection::Forward},   {3, 77, 4096, SweepDirection::Forward},
        {3, 77, 4096, SweepDirection::Backward},   {0, 100, 1 << 20, SweepDirection::Backward},
        {-50, 30, 2048, SweepDirection::Backward},  // clipped at sector 0
        {90, 500, 4096, SweepDirection::Forward},   // clipped at the drive's end
        {40, 40, 4096, SweepDirection::Forward},    // nothing to read
    };
    for (const Case& c : cases) {
        SweptDrive drive(100);
        const bool down = c.direction == SweepDirection::Backward;
        const auto seen = drive.visit(c.first, c.end, c.direction, c.blockBytes);
        EXPECT_EQ(seen, range(std::max<std::int64_t>(c.first, 0), std::min<std::int64_t>(c.end, 100), down))
            << c.first << ".." << c.end << " block " << c.blockBytes;
    }
}

TEST(SectorSweep, SkipsUnreadableSectorsAndKeepsTheRestOfTheirBlock) {
    // Ranges exclude their end: sectors 10, 11 and 40 are bad, which makes the tally of 3. With
    // 16-sector blocks, good neighbours such as 9 and 12 must still arrive.
    SweptDrive drive(64, {{10, 12}, {40, 41}});
    const auto seen = drive.visit(0, 64, SweepDirection::Forward, 16 * 512);
    std::vector<std::int64_t> expected;
    for (std::int64_t s = 0; s < 64; ++s)
        if (!drive.source->isBad(static_cast<std::uint64_t>(s))) expected.push_back(s);
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(drive.reader.unreadableTally(), 3u);
}

TEST(SectorSweep, EndsWhenTheVisitorOrThePersonSaysSo) {
    SweptDrive drive(256);
    std::int64_t last = -1;
    SweepOptions options;
    options.blockBytes = 8 * 512;
    const SweepEnd byVisitor = sweepEachSector(
        drive.reader, drive.task, 0, 256,
        [&](std::int64_t sector, const ByteView&) {
            last = sector;
            // Sector 20 is handed over and then refused. It is not the last of an 8-sector block
            // counted from 0 (16..23), so the sweep must also end inside a block.
            return sector < 20;
        },
        options);
    EXPECT_EQ(byVisitor, SweepEnd::Visitor);
    EXPECT_EQ(last, 20);

    SweptDrive stopped(256);
    stopped.seam.shouldCancel = [] { return true; };
    // Starts as a different value, so Stopped below can only come from the sweep.
    SweepEnd how = SweepEnd::Done;
    EXPECT_TRUE(stopped.visit(0, 256, SweepDirection::Forward, 8 * 512, &how).empty());
    EXPECT_EQ(how, SweepEnd::Stopped);
}

}  // namespace
