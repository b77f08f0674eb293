// The extraction of one record's $DATA, on hand-made records: resident data
// across the sector ends read with its fixups, damaged $DATA attributes that
// give no file but a counted problem, an empty non-resident file, the valid
// data length, and clusters that cannot be read.

#include "copy_support.h"

#include "ntfs_crafted.h"
#include "recovery/copy_target.h"
#include "recovery/extraction.h"

using namespace copytest;

namespace {

constexpr std::int64_t kRecordSector = 16;  // where the drive holds the record

class CraftedRecord : public ::testing::Test {
protected:
    void SetUp() override {
        out = scratchDir() + QLatin1Char('/');
    }

    // Puts the record on a drive of 64 sectors whose other bytes name their
    // place, and extracts it as file "f.bin".
    void extract(const MftRecord& record) {
        drive.assign(64 * 512, '\0');
        for (std::size_t i = 0; i < drive.size(); ++i) drive[i] = static_cast<char>(i * 13 + i / 512);
        std::memcpy(&drive[kRecordSector * 512], record.bytes.data(), record.view().size());
        s.reader.setDriveHandle(platform::memorySource(drive));
        const Volume volume(s.reader, {0, 8, RunList{DataRun{kRecordSector, 4, false}}});
        CopyTarget target(s, account);
        extractRecordData(extractionContextOf(s.walkContext(volume)), volume, target, record, 0, QStringLiteral("f.bin"), out);
    }

    QByteArray driveBytes(int offset, int count) const { return QByteArray(drive.data() + offset, count); }

    HeadlessSeam seam;
    RecoverySession s{seam};
    CopyAccount account;
    std::string drive;
    QString out;
};

TEST_F(CraftedRecord, ResidentDataAcrossTheSectorEndIsReadWithItsFixups) {
    crafted::Record r(0);
    std::vector<std::uint8_t> value(700);
    for (std::size_t i = 0; i < value.size(); ++i) value[i] = static_cast<std::uint8_t>(i * 7 + 1);
    r.resident(0x80, value);  // from 0x50 to 0x30C: over bytes 510-511
    r.end();
    extract(r.finish());
    EXPECT_EQ(fileBytes(out + QStringLiteral("f.bin")),
              QByteArray(reinterpret_cast<const char*>(value.data()), static_cast<int>(value.size())));
    EXPECT_TRUE(account.problems.isEmpty());
    EXPECT_EQ(account.written.size(), 1);
    EXPECT_EQ(account.bytesCopied, 700u);
}

TEST_F(CraftedRecord, DamagedDataGivesNoFileButACountedProblem) {
    const struct {
        const char* what;
        std::function<void(crafted::Record&)> make;
    } cases[] = {
        {"a resident value reaching past the record",
         [](crafted::Record& r) {
             const int at = r.resident(0x80, std::vector<std::uint8_t>(16, 'x'));
             r.put32(at + 0x10, 1024 - 0x50);  // the value starts at 0x50 and would end at 1024
             r.end();
         }},
        {"a run list where no run list can start",
         [](crafted::Record& r) {
             const int at = r.nonResident(0x80, {0x11, 0x01, 0x04, 0x00}, 100);
             r.put16(at + 0x20, 0x30);
             r.end();
         }},
        {"runs missing for data that has a size",
         [](crafted::Record& r) {
             r.nonResident(0x80, {0x00}, 5000);
             r.end();
         }},
        {"no $DATA at all",
         [](crafted::Record& r) {
             r.fileName(5, QStringLiteral("f.bin"));
             r.end();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        account.problems.clear();
        crafted::Record r(0);
        c.make(r);
        extract(r.finish());
        EXPECT_FALSE(QFile::exists(out + QStringLiteral("f.bin")));
        ASSERT_EQ(account.problems.size(), 1);
        EXPECT_EQ(account.problems.first().path, out + QStringLiteral("f.bin"));
    }
    EXPECT_TRUE(account.written.isEmpty());
}

TEST_F(CraftedRecord, AnEmptyNonResidentFileIsCreatedEmpty) {
    crafted::Record r(0);
    r.nonResident(0x80, {0x00}, 0);
    r.end();
    extract(r.finish());
    EXPECT_TRUE(QFile::exists(out + QStringLiteral("f.bin")));
    EXPECT_EQ(fileBytes(out + QStringLiteral("f.bin")), QByteArray());
    EXPECT_TRUE(account.problems.isEmpty());
}

TEST_F(CraftedRecord, BytesPastTheValidLengthAreZerosAndUnreadableOnesAreCounted) {
    {
        crafted::Record r(0);
        const int at = r.nonResident(0x80, {0x11, 0x02, 0x04, 0x00}, 7000);  // 2 clusters at cluster 4
        r.put64(at + 0x38, 5000);
        r.end();
        extract(r.finish());
        EXPECT_EQ(fileBytes(out + QStringLiteral("f.bin")), driveBytes(4 * 4096, 5000) + QByteArray(2000, '\0'));
        EXPECT_TRUE(account.problems.isEmpty());
    }
    {
        // Cluster 7 ends exactly at the end of the 64-sector drive; cluster 8
        // is past it and so no data of the file: the copy ends with cluster 7
        // and says why.
        crafted::Record r(0);
        const int at = r.nonResident(0x80, {0x11, 0x02, 0x07, 0x00}, 8192);
        r.put64(at + 0x38, 8192);
        r.end();
        QFile::remove(out + QStringLiteral("f.bin"));
        extract(r.finish());
        EXPECT_EQ(fileBytes(out + QStringLiteral("f.bin")), driveBytes(7 * 4096, 4096));
        ASSERT_EQ(account.problems.size(), 1);
        EXPECT_TRUE(account.problems.first().reason.contains(QStringLiteral("超出卷的范围，只写出了卷内的前4096字节")))
            << account.problems.first().reason.toStdString();
    }
    {
        // A size of 1 TiB behind one cluster: the run list ends short, and
        // what follows it is taken only as far as the drive goes, never
        // terabytes of zeros.
        crafted::Record r(0);
        const int at = r.nonResident(0x80, {0x11, 0x01, 0x04, 0x00}, std::uint64_t(1) << 40);
        r.put64(at + 0x38, std::uint64_t(1) << 40);
        r.end();
        QFile::remove(out + QStringLiteral("f.bin"));
        account.problems.clear();
        extract(r.finish());
        EXPECT_EQ(fileBytes(out + QStringLiteral("f.bin")), driveBytes(4 * 4096, 4 * 4096));
        ASSERT_EQ(account.problems.size(), 1);
        EXPECT_TRUE(account.problems.first().reason.contains(QStringLiteral("超出卷的范围，只写出了卷内的前16384字节")))
            << account.problems.first().reason.toStdString();
    }
}

}  // namespace
