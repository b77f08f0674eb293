#include "disk/sector_reader.h"
#include "support/test_support.h"

#include <QFile>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <random>
#include <unistd.h>

namespace {

// A sparse image of 6 GiB with recognisable bytes written at a few places,
// some of them above 4 GiB.
class SparseImage : public ::testing::Test {
protected:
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
        before = testsupport::fileSha256(path);
    }
    void TearDown() override {
        EXPECT_EQ(testsupport::fileSha256(path), before) << "the image was changed";
        QFile::remove(path);
    }

    static constexpr std::uint64_t kSize = 6ULL << 30;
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
    int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY);
    for (std::uint64_t at : {kPatches[1], kPatches[1] + 512, kPatches[2] + 1024}) {
        char expected[4096], got[4096];
        ASSERT_EQ(::pread(fd, expected, sizeof expected, static_cast<off_t>(at)), 4096);
        ASSERT_TRUE(reader.read4096(at, got));
        EXPECT_EQ(std::memcmp(expected, got, 4096), 0) << "at " << at;
    }
    ::close(fd);
}

TEST_F(SparseImage, CachedAndUncachedReadsAgreeOnRandomAndSequentialWalks) {
    SectorReader cached, plain;
    cached.setDriveHandle(platform::openPath(path.toStdString()));
    plain.setDriveHandle(platform::openPath(path.toStdString()));
    std::mt19937_64 rng(11);
    auto check = [&](std::uint64_t offset, std::size_t count) {
        std::vector<char> a(count, 'x'), b(count, 'x');
        const bool okA = cached.read(offset, a.data(), count);
        const bool okB = plain.readUncached(offset, b.data(), count);
        ASSERT_EQ(okA, okB) << offset;
        ASSERT_EQ(a, b) << "offset " << offset << " count " << count;
    };
    const std::size_t sizes[] = {512, 1024, 4096, 16384};
    for (int i = 0; i < 300; ++i) {
        const std::uint64_t base = kPatches[rng() % 3];
        check(base + (rng() % 2048) * 512, sizes[rng() % 4]);
    }
    // Forward, then backward walks that trigger the read-ahead.
    for (std::uint64_t s = 0; s < 4000; ++s) check(kPatches[1] + s * 512, 512);
    for (std::uint64_t s = 4000; s-- > 0;) check(kPatches[2] + s * 512, 1024);
    // Across the end of the image.
    check(kSize - 1024, 1024);
    check(kSize - 512, 1024);
}

TEST(SectorReader, FailedReadLeavesTheBufferAsItWas) {
    SectorReader reader;
    char buffer[512];
    std::memset(buffer, 0xA5, sizeof buffer);
    EXPECT_FALSE(reader.read512(0, buffer));  // no drive open
    reader.setDriveHandle(platform::memorySource(std::string(4096, '\1')));
    EXPECT_FALSE(reader.read512(4096, buffer));  // past the end
    EXPECT_FALSE(reader.read512(4096 - 256, buffer));  // straddling the end
    for (char c : buffer) ASSERT_EQ(static_cast<unsigned char>(c), 0xA5);
    EXPECT_TRUE(reader.read512(0, buffer));
    EXPECT_EQ(buffer[0], '\1');
}

TEST(SectorReader, SampledReadsDoNotReadAhead) {
    SectorReader reader;
    reader.setDriveHandle(platform::memorySource(std::string(64 << 20, '\0')));
    char buffer[512];
    for (std::uint64_t s = 0; s < 120000; s += 9999) ASSERT_TRUE(reader.read512(s * 512, buffer));
    EXPECT_EQ(reader.bytesFetched(), 13u * 512u);
}

TEST(PhysicalDiskSectors, CoversWholeCylindersOfTheImage) {
    const QString dir = testsupport::makeTempDir();
    const QString path = dir + "/geom.img";
    int fd = ::open(path.toLocal8Bit().constData(), O_CREAT | O_RDWR | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::uint64_t cylinder = 255ULL * 63 * 512;
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(1000 * cylinder + 12345)), 0);
    ::close(fd);
    qputenv("QUORVANE_DISKS", (path + ":/nonexistent/b.img").toLocal8Bit());
    EXPECT_EQ(physicalDiskSectors(0), 1000LL * 255 * 63);
    EXPECT_EQ(physicalDiskSectors(1), 0);
    QFile::remove(path);
}

}  // namespace
