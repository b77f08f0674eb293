// The failing-drive fixture itself: it must serve the image's bytes, fail
// exactly the bad sectors, and count reads exactly, or the tests built on
// it prove nothing.
#include "support/failing_drive.h"
#include "support/test_support.h"

#include <QDir>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <unistd.h>

namespace {

constexpr off_t S = 512;

// Each test builds its own image, drive and descriptor, so read counts start from nothing and do
// not depend on the order of the tests.
class FailingDriveTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = testsupport::makeTempDir();
        const QString image = dir + QStringLiteral("/image.img");
        // A fixed seed gives the same bytes in each run, and random ones make a read from the
        // wrong place differ, which a zero-filled image would hide.
        std::mt19937 rng(9);
        bytes.resize(256 * S);
        for (char& c : bytes) c = static_cast<char>(rng());
        // The stream is a temporary destroyed at the end of this statement, so the image is
        // flushed and closed before the drive is built on it.
        std::ofstream(image.toStdString(), std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Each pair is the first and last bad sector, both included: 10 and 11, then 40 alone.
        drive = std::make_unique<testsupport::FailingDrive>(
            image, std::vector<testsupport::FailingDrive::Sectors>{{10, 11}, {40, 40}});
        // Skipping leaves SetUp here with fd still -1, and TearDown still runs, hence its check.
        if (!drive->mounted()) GTEST_SKIP() << drive->whyNot().toStdString();
        fd = ::open(drive->path().toLocal8Bit().constData(), O_RDONLY);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override {
        // Closing comes first: an open file can keep a mounted file system busy while the drive is
        // taken down.
        if (fd >= 0) ::close(fd);
        drive.reset();
        QDir(dir).removeRecursively();
    }

    QString dir;
    std::string bytes;
    std::unique_ptr<testsupport::FailingDrive> drive;
    int fd = -1;
};

TEST_F(FailingDriveTest, ServesTheImageAndFailsReadsTouchingBadSectors) {
    // The offsets sit on both sides of the edges: 28 sectors from 12 end just before 40, while 512
    // bytes from 39 * S + 1 reach one byte into it.
    const struct {
        const char* name;
        off_t offset;
        std::size_t count;
        bool fails;
    } cases[] = {
        {"sectors before the first bad one", 0, 10 * S, false},
        {"between bad stretches", 12 * S, 28 * S, false},
        {"after the last bad sector to the end", 41 * S, 215 * S, false},
        {"the last byte before a bad sector", 10 * S - 1, 1, false},
        {"the first byte after bad ones", 12 * S, 1, false},
        {"a bad sector", 40 * S, S, true},
        {"from a good sector into a bad one", 9 * S, 2 * S, true},
        {"one byte of a bad sector", 11 * S + 511, 1, true},
        {"spanning into a bad sector", 39 * S + 1, S, true},
    };
    for (const auto& c : cases) {
        std::string got(c.count, '\0');
        errno = 0;
        const ssize_t n = ::pread(fd, got.data(), c.count, c.offset);
        if (c.fails) {
            EXPECT_EQ(n, -1) << c.name;
            EXPECT_EQ(errno, EIO) << c.name;
        } else {
            ASSERT_EQ(n, static_cast<ssize_t>(c.count)) << c.name;
            EXPECT_EQ(got, bytes.substr(static_cast<std::size_t>(c.offset), c.count)) << c.name;
        }
    }
    char byte = 0;
    EXPECT_EQ(::pread(fd, &byte, 1, 256 * S), 0) << "reads at the end";
}

// Without direct I/O the page cache would swallow repeated reads and
// read-ahead would add sectors nobody asked for.
TEST_F(FailingDriveTest, CountsEachRequestOncePerSectorItCovers) {
    char buffer[4096];
    ASSERT_EQ(::pread(fd, buffer, 4096, 0), 4096);
    ASSERT_EQ(::pread(fd, buffer, 512, S), 512);
    ASSERT_EQ(::pread(fd, buffer, 100, 1000), 100);  // bytes of sectors 1 and 2
    ASSERT_EQ(::pread(fd, buffer, 1024, 9 * S), -1);  // failed reads count too
    ASSERT_EQ(::pread(fd, buffer, 1, 100 * S + 511), 1);
    // Sector 1 is counted by the 4096-byte read (sectors 0 to 7), the 512-byte one and the
    // 100-byte one, whose bytes 1000 to 1099 cross 1024.
    const std::map<std::uint64_t, int> expected{{0, 1}, {1, 3}, {2, 2}, {3, 1}, {4, 1}, {5, 1},
                                                {6, 1}, {7, 1}, {9, 1}, {10, 1}, {100, 1}};
    EXPECT_EQ(drive->allReads(), expected);
    EXPECT_EQ(drive->readsOf(1), 3);
    EXPECT_EQ(drive->readsOf(8), 0);

    drive->resetReads();
    EXPECT_TRUE(drive->allReads().empty());
    ASSERT_EQ(::pread(fd, buffer, 512, 0), 512);
    ASSERT_EQ(::pread(fd, buffer, 512, 0), 512);
    EXPECT_EQ(drive->allReads(), (std::map<std::uint64_t, int>{{0, 2}}));
}

}  // namespace
