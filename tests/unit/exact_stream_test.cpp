// The compressed byte stream over a crafted drive: units stored raw, LZNT1
// units ending in a hole and wholly sparse units come out as they should,
// a damaged unit is counted, and memory stays flat however long the file.
#include "recovery/extraction.h"
#include "recovery/recovered_file.h"
#include "support/test_support.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace {

constexpr std::int64_t kClusterSectors = 8;  // 4 KiB clusters
constexpr std::uint64_t kUnit = 16 * 4096;   // 16 clusters a unit

// A 4 KiB chunk of `c`: a literal, then one reference one byte back, 4095 long.
void appendRunChunk(std::string& at, char c) {
    at += std::string("\x03\xB0\x02", 3);
    at += c;
    at += std::string("\xFC\x0F", 2);
}

// Cluster 1: a unit of 16 such chunks of 'a'. Cluster 2: a damaged one (its
// second chunk header has no signature). Clusters 3-18: raw bytes.
std::string drive() {
    std::string bytes(64 * 4096, '\0');
    std::string packed;
    for (int i = 0; i < 16; ++i) appendRunChunk(packed, 'a');
    bytes.replace(4096, packed.size(), packed);
    std::string damaged;
    appendRunChunk(damaged, 'b');
    damaged += std::string("\x03\x80\x02z\xFC\x0F", 6);
    bytes.replace(2 * 4096, damaged.size(), damaged);
    for (std::size_t i = 3 * 4096; i < 19 * 4096; ++i) bytes[i] = static_cast<char>(i * 13 + i / 4096);
    return bytes;
}

DataRun stored(std::int64_t cluster, std::int64_t count) { return DataRun{cluster * kClusterSectors, count, false}; }
DataRun hole(std::int64_t count) { return DataRun{0, count, true}; }

std::uint64_t peakKiB() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::uint64_t>(usage.ru_maxrss);
}

TEST(CompressedStream, RawCompressedAndSparseUnitsAndADamagedOne) {
    const std::string bytes = drive();
    SectorReader reader;
    reader.setDriveHandle(platform::memorySource(bytes));
    DataStreamPlan plan;
    plan.sectorsPerCluster = kClusterSectors;
    plan.compressionUnit = 16;
    // Unit 0 compressed, unit 1 raw, unit 2 all hole, unit 3 damaged and
    // cut short by the file's end.
    plan.runs = {stored(1, 1), hole(15), stored(3, 16), hole(16), stored(2, 1), hole(15)};
    plan.realSize = 3 * kUnit + 10000;
    const QString path = testsupport::makeTempDir() + QStringLiteral("/units");
    RecoveredFile out;
    ASSERT_TRUE(out.create(path));
    const DataStreamResult result = writeDataStream(reader, plan, out, {});
    ASSERT_TRUE(out.finish());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray got = f.readAll();
    ASSERT_EQ(static_cast<std::uint64_t>(got.size()), plan.realSize);
    EXPECT_EQ(got.left(kUnit), QByteArray(kUnit, 'a'));
    EXPECT_TRUE(got.mid(kUnit, kUnit) == QByteArray(bytes.data() + 3 * 4096, kUnit));
    EXPECT_EQ(got.mid(2 * kUnit, kUnit), QByteArray(kUnit, '\0'));
    // The damaged unit keeps what decoded before the damage, zeros after it.
    EXPECT_EQ(got.mid(3 * kUnit, 4096), QByteArray(4096, 'b'));
    EXPECT_EQ(got.mid(3 * kUnit + 4096), QByteArray(10000 - 4096, '\0'));
    EXPECT_EQ(result.damagedUnits, 1u);
    EXPECT_EQ(result.unreadableSectors, 0u);
    EXPECT_FALSE(result.runsEndShort);
}

TEST(CompressedStream, MemoryStaysFlatForALongFile) {
    // 256 MiB of compressed units, all from the same cluster: the file is
    // long, its run list and the drive are small.
    const std::string bytes = drive();
    SectorReader reader;
    reader.setDriveHandle(platform::memorySource(bytes));
    DataStreamPlan plan;
    plan.sectorsPerCluster = kClusterSectors;
    plan.compressionUnit = 16;
    constexpr int kUnits = 4096;
    for (int i = 0; i < kUnits; ++i) plan.runs << stored(1, 1) << hole(15);
    plan.realSize = kUnits * kUnit;
    const QString path = testsupport::makeTempDir() + QStringLiteral("/long");
    RecoveredFile out;
    ASSERT_TRUE(out.create(path));
    const std::uint64_t before = peakKiB();
    const DataStreamResult result = writeDataStream(reader, plan, out, {});
    const std::uint64_t grown = peakKiB() - before;
    ASSERT_TRUE(out.finish());
    EXPECT_EQ(result.damagedUnits, 0u);
    EXPECT_EQ(QFileInfo(path).size(), static_cast<qint64>(plan.realSize));
    EXPECT_LT(grown, 16u * 1024) << "KiB of peak memory added while writing 256 MiB";
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    f.seek(static_cast<qint64>(plan.realSize) - 4096);
    EXPECT_EQ(f.read(4096), QByteArray(4096, 'a'));
    f.close();
    QFile::remove(path);
}

}  // namespace
