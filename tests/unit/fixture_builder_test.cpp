// The fixture volumes hold what their scenarios say: checked with The Sleuth
// Kit (fls, icat, istat) and with raw reads of the records, independently of
// the program's own NTFS code.

#include "core/byte_view.h"
#include "support/test_support.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QSet>
#include <QStringList>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Byte offset of the volume in the image, 2048 * 512 = 1048576, the same place as "-o 2048" for
// The Sleuth Kit.
constexpr qint64 kVolumeStart = 2048 * 512LL;

// Runs a tool to its end and returns what it printed. A bad exit fails the test with the tool's
// error text but does not stop it, so callers go on with whatever output there was.
QByteArray run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(120000);
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << program.toStdString() << " " << args.join(' ').toStdString() << ": "
                               << p.readAllStandardError().toStdString();
    return p.readAllStandardOutput();
}

// Comparing digests keeps a mismatch message to two short hex strings instead of whole files.
QByteArray sha(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// A file that cannot be opened reads as empty; callers notice through the sizes and counts they
// expect.
QByteArray readFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QByteArray();
    return f.readAll();
}

// One manifest line. The members stand in the order of the file's columns, and readManifest fills
// them by position, so neither order can change alone.
struct ManifestRow {
    QString path;
    qint64 size = 0;
    QString kind;
    quint64 record = 0;
    QString dosName;
    QString note;
};

// Blank lines and those starting with '#' are passed over. Splitting keeps empty fields, so a line
// with an empty note still has six; a shorter one is reported and left out, which keeps the
// indexing below in range.
std::vector<ManifestRow> readManifest(const QString& mirror) {
    std::vector<ManifestRow> rows;
    const QList<QByteArray> lines = readFile(mirror + "/manifest.tsv").split('\n');
    for (const QByteArray& line : lines) {
        if (line.isEmpty() || line.startsWith('#')) continue;
        const QStringList f = QString::fromUtf8(line).split('\t');
        if (f.size() < 6) {
            ADD_FAILURE() << "bad manifest line " << line.toStdString();
            continue;
        }
        rows.push_back({f[0], f[1].toLongLong(), f[2], f[3].toULongLong(), f[4], f[5]});
    }
    return rows;
}

// The pointer leads into `rows`, so it holds only while that vector lives unchanged; null when the
// path is not listed.
const ManifestRow* findRow(const std::vector<ManifestRow>& rows, const QString& path) {
    for (const ManifestRow& r : rows)
        if (r.path == path) return &r;
    return nullptr;
}

// Raw access to the volume inside a disk image: boot sector fields, the MFT
// run list from record 0, records with their fixups applied.
class RawVolume {
public:
    // The order matters: the boot sector gives the cluster size and the MFT's first cluster, these
    // give record 0, and its $DATA runs tell where the rest of the MFT lies. If the image does not
    // open, the fields stay 0 and the run list empty, so record() returns empty arrays.
    explicit RawVolume(const QString& image) : file_(image) {
        if (!file_.open(QIODevice::ReadOnly)) return;
        const QByteArray boot = read(kVolumeStart, 512);
        ByteView b(boot.constData(), boot.size());
        // Bytes per sector times sectors per cluster: 512 * 8 gives 4096.
        clusterBytes_ = b.u16(0x0B) * b.u8(0x0D);
        mftLcn_ = b.i64(0x30);
        mirrorLcn_ = b.i64(0x38);
        QByteArray rec0 = read(kVolumeStart + mftLcn_ * clusterBytes_, 1024);
        // fixup() writes up to byte 1023, so a record cut short by the end of the image is left as
        // it is.
        if (rec0.size() == 1024) fixup(rec0.data());
        mftRuns_ = dataRuns(rec0);
        mftSize_ = dataSize(rec0);
    }

    // The offset counts bytes from the start of the image, not of the volume, so callers add
    // kVolumeStart. Near the end of the image the result can be shorter than asked.
    QByteArray read(qint64 offset, qint64 count) {
        file_.seek(offset);
        return file_.read(count);
    }
    qint64 clusterBytes() const { return clusterBytes_; }
    qint64 mftLcn() const { return mftLcn_; }
    qint64 mirrorLcn() const { return mirrorLcn_; }
    qint64 mftRecords() const { return mftSize_ / 1024; }

    // Record n, fixups applied; empty when it lies outside the MFT's runs.
    QByteArray record(quint64 n) {
        // Position inside the MFT, reduced by each run passed until it falls into one. With
        // 4096-byte clusters and a first run of 64 (262144 bytes, 256 records), record 300 lies at
        // 307200, so 45056 bytes into the second run.
        qint64 vcnByte = static_cast<qint64>(n) * 1024;
        for (const auto& r : mftRuns_) {
            const qint64 runBytes = r.second * clusterBytes_;
            if (vcnByte < runBytes) {
                QByteArray rec = read(kVolumeStart + r.first * clusterBytes_ + vcnByte, 1024);
                if (rec.size() == 1024) fixup(rec.data());
                return rec;
            }
            vcnByte -= runBytes;
        }
        return QByteArray();
    }

    // (lcn, length) runs of a record's unnamed $DATA, or of any run list.
    static std::vector<std::pair<qint64, qint64>> dataRuns(const QByteArray& rec, quint32 type = 0x80) {
        std::vector<std::pair<qint64, qint64>> runs;
        ByteView v(rec.constData(), rec.size());
        const qint64 a = attribute(rec, type);
        // The byte at +8 is the non-resident flag. A resident attribute has no run list and gives
        // the same empty result as an absent one; the test for a negative offset comes first so
        // that nothing is read there.
        if (a < 0 || v.u8(a + 8) == 0) return runs;
        qint64 at = a + v.u16(a + 0x20), lcn = 0;
        // The list ends at a zero byte. The bounds check and the cap of 4096 runs end the walk on
        // a damaged one.
        while (v.contains(at) && v.u8(at) != 0 && runs.size() < 4096) {
            // The low half of the first byte is the size of the length field, the high half that
            // of the offset field. Bytes 21 08 10 01 mean 8 clusters from 0x0110 = 272 and take
            // four bytes in all.
            const int lenSize = v.u8(at) & 0x0F, offSize = v.u8(at) >> 4;
            const qint64 len = static_cast<qint64>(v.le(at + 1, lenSize));
            // Offsets are signed and relative to the run before: after a run at 272, bytes 11 04
            // F0 mean 4 clusters at 272 - 16 = 256.
            lcn += v.sle(at + 1 + lenSize, offSize);
            if (v.overrun()) break;
            // A run without an offset field is a hole; it is kept with -1 as its cluster so that
            // callers can tell it from stored data.
            runs.emplace_back(offSize ? lcn : -1, len);
            at += 1 + lenSize + offSize;
        }
        return runs;
    }
    // Size in bytes from the field that fits the form: 64 bits at +0x30 when non-resident, the
    // 32-bit value length at +0x10 when resident; -1 without a $DATA attribute.
    static qint64 dataSize(const QByteArray& rec) {
        ByteView v(rec.constData(), rec.size());
        const qint64 a = attribute(rec, 0x80);
        if (a < 0) return -1;
        return v.u8(a + 8) ? v.i64(a + 0x30) : v.u32(a + 0x10);
    }
    // Offset of the first attribute of `type` in the record, or -1.
    static qint64 attribute(const QByteArray& rec, quint32 type, qint64 from = -1) {
        ByteView v(rec.constData(), rec.size());
        // Without `from` the search begins at the first attribute, whose offset the record header
        // holds at 0x14. A given `from` must be the start of an attribute and is itself examined.
        qint64 at = from < 0 ? v.u16(0x14) : from;
        for (int steps = 0; steps < 64 && v.contains(at, 8); ++steps) {
            const quint32 t = v.u32(at), len = v.u32(at + 4);
            // 0xFFFFFFFF marks the end of the attributes; a length of 0 would keep the walk on the
            // same spot.
            if (t == 0xFFFFFFFF || len == 0) break;
            if (t == type) return at;
            at += len;
        }
        return -1;
    }
    // Every $FILE_NAME value start in the record.
    static std::vector<qint64> fileNames(const QByteArray& rec) {
        std::vector<qint64> out;
        ByteView v(rec.constData(), rec.size());
        // Each search goes on behind the attribute just found, by adding its length; starting at
        // the attribute itself would find it again.
        for (qint64 a = attribute(rec, 0x30); a >= 0; a = attribute(rec, 0x30, a + v.u32(a + 4)))
            out.push_back(a + v.u16(a + 0x14));
        return out;
    }
    // `value` is an offset from fileNames(). The character count is at +0x40, the namespace at
    // +0x41 and the UTF-16 name from +0x42, two bytes a character; a name that would run past the
    // record gives an empty string.
    static QString nameAt(const QByteArray& rec, qint64 value) {
        ByteView v(rec.constData(), rec.size());
        const int n = v.u8(value + 0x40);
        if (!v.contains(value + 0x42, 2 * n)) return QString();
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(rec.constData() + value + 0x42), n);
    }

private:
    // On disk the last two bytes of each 512-byte sector of a record are replaced by a check
    // number, and the real ones are kept in an array in the header. Entry 0 is the number itself,
    // so entry 1 goes back to bytes 510 and 511 and entry 2 to 1022 and 1023. Without this, a
    // value lying across those bytes would be read wrongly.
    static void fixup(char* rec) {
        ByteView v(rec, 1024);
        const int usa = v.u16(4), count = v.u16(6);
        for (int i = 1; i < count && i <= 2 && v.contains(usa + 2 * i, 2); ++i) {
            rec[i * 512 - 2] = rec[usa + 2 * i];
            rec[i * 512 - 1] = rec[usa + 2 * i + 1];
        }
    }

    QFile file_;
    qint64 clusterBytes_ = 0, mftLcn_ = 0, mirrorLcn_ = 0, mftSize_ = 0;
    // First cluster and length of the MFT's runs, in file order; record() relies on that order
    // when it subtracts them one by one.
    std::vector<std::pair<qint64, qint64>> mftRuns_;
};

// Unix seconds as an NTFS time, which counts 100-nanosecond steps from 1601: second 0 becomes
// 116444736000000000.
quint64 fileTime(qint64 unixSeconds) {
    return static_cast<quint64>(unixSeconds + 11644473600LL) * 10000000ULL;
}

// Where the volume lies for The Sleuth Kit: at sector 2048 unless told in
// other blocks ("-b 4096 -o 256").
const QStringList kVolumeAt{"-o", "2048"};

// fls lines "r/r 67-128-2:\tDocs/plan.txt" as path -> record; `deleted` picks
// the lines marked '*' (deleted) instead of the live ones.
QMap<QString, quint64> flsListing(const QString& image, bool deleted, const QStringList& at = kVolumeAt) {
    QMap<QString, quint64> listed;
    const QStringList args = (deleted ? QStringList{"-r", "-d", "-p"} : QStringList{"-r", "-p"}) + at + QStringList{image};
    for (const QByteArray& line : run("fls", args).split('\n')) {
        const int tab = line.indexOf('\t');
        // The mark must agree with what was asked for, so live and deleted items do not mix in one
        // listing.
        if (tab < 0 || line.contains(" * ") != deleted) continue;
        const QString path = QString::fromUtf8(line.mid(tab + 1));
        // Leaves out the volume's own metadata files, whose names start with '$', but keeps the
        // recycle bin, which belongs to the manifest.
        if (path.startsWith('$') && !path.startsWith("$RECYCLE.BIN")) continue;
        // The record number runs from here to the first '-'. In "r/r 67-128-2:" it follows the
        // first space and is 67; in a deleted line it follows the star and its space.
        const int at = line.indexOf(deleted ? "* " : " ") + (deleted ? 2 : 1);
        listed.insert(path, line.mid(at, line.indexOf('-', at) - at).toULongLong());
    }
    return listed;
}

// Every live item of the manifest is where fls sees it, and fls sees nothing
// else; the files (one in `sampleEvery` of Bulk/ and Many/) read back equal to
// the mirror. Returns the number of files compared.
int expectLiveItemsReadBack(const QString& image, int sampleEvery, const QStringList& at = kVolumeAt) {
    const QString mirror = image + ".d";
    const std::vector<ManifestRow> rows = readManifest(mirror);
    const QMap<QString, quint64> listed = flsListing(image, false, at);
    int live = 0;
    for (const ManifestRow& r : rows) {
        if (r.kind != "file" && r.kind != "dir") continue;
        ++live;
        EXPECT_TRUE(listed.contains(r.path)) << r.path.toStdString();
        EXPECT_EQ(listed.value(r.path), r.record) << r.path.toStdString();
    }
    // Each live row was looked up above, so with distinct paths an equal count means that fls
    // lists nothing beyond them.
    EXPECT_EQ(live, listed.size()) << "fls lists items the manifest does not know";

    // Hard links are several rows with one record, whose data needs comparing just once.
    QSet<quint64> checked;
    int sample = 0;
    for (const ManifestRow& r : rows) {
        if (r.kind != "file" || checked.contains(r.record)) continue;
        // One counter serves both folders: with 50, the 1st, 51st and 101st of their files are
        // compared, with 1 all of them. Files elsewhere do not advance it and are not sampled.
        if ((r.path.startsWith("Many/") || r.path.startsWith("Bulk/")) && sample++ % sampleEvery != 0) continue;
        checked.insert(r.record);
        const QByteArray expected = readFile(mirror + '/' + r.path);
        // Checks the mirror against the manifest first, so that a missing or short mirror file is
        // not taken for a wrong read from the volume.
        EXPECT_EQ(expected.size(), r.size) << r.path.toStdString();
        const QByteArray got = run("icat", at + QStringList{image, QString::number(r.record)});
        EXPECT_EQ(got.size(), r.size) << r.path.toStdString();
        EXPECT_EQ(sha(got), sha(expected)) << r.path.toStdString();
    }
    return checked.size();
}

// The twins of the populated volume made for 4096-byte sectors, on a disk
// of 512-byte sectors and on one whose table counts 4096-byte blocks, read
// by The Sleuth Kit as the manifest says (in blocks of 4096 bytes there).
TEST(LargeSectorFixtures, TheSleuthKitReadsTheVolumesWhereTheirTablesSay) {
    struct Twin {
        const char* fixture;
        QStringList at;
    };
    // Both twins start at the same byte, 256 * 4096 = 2048 * 512; the second is addressed in the
    // larger blocks.
    for (const Twin& t : {Twin{"populated-s4096", kVolumeAt}, Twin{"populated-4k-mbr", {"-b", "4096", "-o", "256"}}}) {
        SCOPED_TRACE(t.fixture);
        const QString image = testsupport::fixtureImage(t.fixture);
        ASSERT_FALSE(image.isEmpty());
        EXPECT_GT(expectLiveItemsReadBack(image, 1, t.at), 20);
    }
}

class PopulatedVolume : public ::testing::Test {
protected:
    // Looked up once for the whole suite. The tests check image_ themselves, since an empty path
    // would otherwise lead them through empty manifests.
    static void SetUpTestSuite() {
        image_ = testsupport::fixtureImage("populated");
        mirror_ = image_ + ".d";
    }
    static QString image_, mirror_;
};
QString PopulatedVolume::image_;
QString PopulatedVolume::mirror_;

TEST_F(PopulatedVolume, EveryLiveItemIsListedAtItsPathWithItsRecordAndReadsBackByteIdentical) {
    ASSERT_FALSE(image_.isEmpty());
    // A lower bound, because a manifest that could not be read has no rows and the loops over it
    // would pass without checking anything.
    EXPECT_GT(readManifest(mirror_).size(), 400u);
    EXPECT_GT(expectLiveItemsReadBack(image_, 50), 30);
}

TEST_F(PopulatedVolume, RecordsHaveTheLayoutsTheScenarioPromises) {
    ASSERT_FALSE(image_.isEmpty());
    const std::vector<ManifestRow> rows = readManifest(mirror_);
    RawVolume vol(image_);
    // Ends the test early when the volume was not read, in which case the size is 0 and later
    // offsets would mean nothing.
    ASSERT_EQ(vol.clusterBytes(), 4096);
    EXPECT_GT(vol.mftRecords(), 256) << "the MFT must count as a live, not a fresh one";

    auto record = [&](const char* path) {
        const ManifestRow* r = findRow(rows, QString::fromUtf8(path));
        EXPECT_NE(r, nullptr) << path;
        return r ? vol.record(r->record) : QByteArray();
    };
    // Counts the runs that have a place on the disk; holes carry -1 and are left out.
    auto runs = [&](const char* path) {
        int n = 0;
        for (const auto& run : RawVolume::dataRuns(record(path))) n += run.first >= 0 ? 1 : 0;
        return n;
    };

    // Fragmented files: hundreds of runs, and two written in turns.
    EXPECT_GE(runs("Fragments/frag-many.bin"), 100);
    EXPECT_GE(runs("Fragments/frag-a.bin"), 10);
    EXPECT_GE(runs("Fragments/frag-b.bin"), 10);
    EXPECT_EQ(runs("Sizes/size-10000.bin"), 1);
    EXPECT_LT(RawVolume::attribute(record("Fragments/frag-many.bin"), 0x20), RawVolume::attribute(record("Fragments/frag-many.bin"), 0x80))
        << "the long run list comes with an attribute list";

    // Resident data and a sparse file with holes around its data.
    const QByteArray residentRecord = record("Sizes/resident-500.txt");
    ByteView resident(residentRecord.constData(), static_cast<std::size_t>(residentRecord.size()));
    // The flag at +8 of the attribute header: 0 means that the bytes lie in the record itself.
    EXPECT_EQ(resident.u8(RawVolume::attribute(residentRecord, 0x80) + 8), 0);
    int holes = 0;
    for (const auto& run : RawVolume::dataRuns(record("Sparse/sparse.bin"))) holes += run.first < 0 ? 1 : 0;
    EXPECT_GE(holes, 3);

    // Attribute lists: the data moved to an extension record (resident lists),
    // and a list too long to stay resident.
    for (const char* path : {"Links/target.bin", "Links/small moved.txt"}) {
        const QByteArray rec = record(path);
        const qint64 list = RawVolume::attribute(rec, 0x20);
        // An assertion, since the offset is used as an index into the record on the next line.
        ASSERT_GE(list, 0) << path;
        EXPECT_EQ(rec[static_cast<int>(list + 8)], 0) << path << ": list resident";
        EXPECT_LT(RawVolume::attribute(rec, 0x80), 0) << path << ": no $DATA in the base record";
    }
    const QByteArray many = record("HardLinks/many.bin");
    ASSERT_GE(RawVolume::attribute(many, 0x20), 0);
    // Here the flag is set: the attribute list itself has moved out to clusters.
    EXPECT_NE(many[static_cast<int>(RawVolume::attribute(many, 0x20) + 8)], 0);

    // Names: Win32 namespace for plain names, a DOS name beside a long one.
    for (const char* path : {"Docs/readme.txt", "文档/报告.txt", "Many/A rather long file name for the index blocks 123.txt"}) {
        const QByteArray rec = record(path);
        const auto names = RawVolume::fileNames(rec);
        ASSERT_EQ(names.size(), 1u) << path;
        // The byte at +0x41 of a name is its namespace: 1 is Win32, 2 is DOS.
        EXPECT_EQ(rec[static_cast<int>(names[0] + 0x41)], 1) << path;
        EXPECT_EQ(RawVolume::nameAt(rec, names[0]), QString::fromUtf8(path).section('/', -1));
    }
    for (auto [path, dos] : {std::pair{"Long File Name Document.txt", "LONGFI~1.TXT"},
                             std::pair{"Program Files", "PROGRA~1"},
                             std::pair{"Program Files/Annual Report 2015.docx", "ANNUAL~1.DOC"}}) {
        const QByteArray rec = record(path);
        // Keyed by namespace, so the check does not depend on which of the two names comes first
        // in the record.
        QMap<int, QString> bySpace;
        for (qint64 v : RawVolume::fileNames(rec)) bySpace.insert(rec[static_cast<int>(v + 0x41)], RawVolume::nameAt(rec, v));
        EXPECT_EQ(bySpace.value(2), QString(dos)) << path;
        EXPECT_EQ(bySpace.value(1), QString::fromUtf8(path).section('/', -1)) << path;
        EXPECT_EQ(findRow(rows, QString::fromUtf8(path))->dosName, QString(dos));
    }

    // Times in the record's $FILE_NAME: creation at +0x08, last access at +0x20;
    // the clock stamp on everything else.
    const QByteArray plan = record("Docs/Projects/2015/plan.txt");
    ByteView p(plan.constData(), plan.size());
    const qint64 fn = RawVolume::fileNames(plan).at(0);
    EXPECT_EQ(p.u64(fn + 0x08), fileTime(1420070399));
    EXPECT_EQ(p.u64(fn + 0x20), fileTime(1435708800));
    const QByteArray readme = record("Docs/readme.txt");
    EXPECT_EQ(ByteView(readme.constData(), 1024).u64(RawVolume::fileNames(readme).at(0) + 0x08), fileTime(1433201400));
}

TEST_F(PopulatedVolume, RecycleBinCompanionsHaveBothWindowsLayouts) {
    ASSERT_FALSE(image_.isEmpty());
    const QString bin = mirror_ + "/$RECYCLE.BIN/S-1-5-21-1004336348-1177238915-682003330-1000/";
    struct Case {
        const char* file;
        quint64 version, size;
        qint64 seconds;
        const char* path;
    };
    for (const Case& c : {Case{"$IA1B2C3.txt", 2, 3000, 1433300000, "C:\\Users\\Public\\Documents\\预算.txt"},
                          Case{"$ID4E5F6.docx", 1, 12000, 1433300100, "C:\\Work\\Old report.docx"},
                          Case{"$IG7H8I9", 2, 700, 1433300200, "C:\\Users\\Public\\Old Folder"}}) {
        const QByteArray bytes = readFile(bin + c.file);
        ByteView v(bytes.constData(), bytes.size());
        const QString expected = QString::fromUtf8(c.path);
        EXPECT_EQ(v.u64(0), c.version) << c.file;
        EXPECT_EQ(v.u64(8), c.size) << c.file;
        EXPECT_EQ(v.u64(16), fileTime(c.seconds)) << c.file;
        // Version 1 has the path at 24 in a fixed field of 260 UTF-16 units, 24 + 520 = 544 bytes
        // in all. Version 2 puts a character count there, terminating NUL included, and the path
        // at 28: the 26 characters of the Old Folder path give a count of 27 and 28 + 54 = 82
        // bytes.
        const int start = c.version == 1 ? 24 : 28;
        if (c.version == 1) {
            EXPECT_EQ(bytes.size(), 544);
        } else {
            EXPECT_EQ(v.u32(24), static_cast<quint32>(expected.size() + 1));
            EXPECT_EQ(bytes.size(), 28 + 2 * (expected.size() + 1));
        }
        EXPECT_EQ(QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + start), expected.size()), expected);
        EXPECT_EQ(v.u16(start + 2 * expected.size()), 0) << "terminating NUL";
    }
}

TEST(FormattedVolume, KeepsTheFormerRecordsBehindASmallNewMft) {
    const QString image = testsupport::fixtureImage("populated-formatted");
    ASSERT_FALSE(image.isEmpty());
    RawVolume vol(image);
    // Small enough to leave the former records outside it; the loop below looks at those numbered
    // from this count upward.
    EXPECT_LE(vol.mftRecords(), 256);
    EXPECT_FALSE(run("fls", {"-o", "2048", image}).contains("Docs"));

    const std::vector<ManifestRow> rows = readManifest(image + ".d");
    int former = 0;
    for (const ManifestRow& r : rows) {
        // Numbers below the new MFT's count are its own records now, so the former ones there
        // cannot be expected.
        if (r.kind != "file" || r.record < static_cast<quint64>(vol.mftRecords())) continue;
        // The new MFT ends early; the former records lie right behind it.
        const qint64 at = kVolumeStart + vol.mftLcn() * vol.clusterBytes() + static_cast<qint64>(r.record) * 1024;
        // Read by position, because record() follows the new MFT's runs and returns nothing for
        // numbers beyond them.
        QByteArray rec = vol.read(at, 1024);
        ASSERT_TRUE(rec.startsWith("FILE")) << r.path.toStdString();
        QStringList names;
        for (qint64 v : RawVolume::fileNames(rec)) names << RawVolume::nameAt(rec, v);
        // Some names live in extension records (hard links, long run lists).
        if (names.isEmpty() || r.path.startsWith("HardLinks/")) continue;
        EXPECT_TRUE(names.contains(r.path.section('/', -1))) << r.path.toStdString() << " has "
                                                             << names.join('|').toStdString();
        ++former;
    }
    // Rows passed over by the loop are not failures, so this bound makes sure that enough former
    // names were really found.
    EXPECT_GT(former, 380);
}

TEST(DamagedCopies, DamageOnlyWhatTheirNamesSay) {
    const QString noboot = testsupport::fixtureImage("populated-noboot");
    const QString badrec0 = testsupport::fixtureImage("populated-badrec0");
    ASSERT_FALSE(noboot.isEmpty());
    ASSERT_FALSE(badrec0.isEmpty());

    RawVolume nb(noboot);
    // With the boot sector zeroed the constructor learns no geometry, so only plain reads at known
    // offsets are made on this image.
    EXPECT_EQ(nb.read(kVolumeStart, 512), QByteArray(512, '\0'));
    // NTFS keeps a copy of the boot sector in the volume's last sector, here the last 512 bytes of
    // 64 MiB.
    const QByteArray backup = nb.read(kVolumeStart + 64 * 1048576LL - 512, 512);
    EXPECT_EQ(backup.mid(3, 4), QByteArray("NTFS"));
    EXPECT_EQ(static_cast<quint8>(backup[510]), 0x55);

    RawVolume br(badrec0);
    // The boot sector is whole in this copy, so the MFT's place is known although its record 0
    // cannot be parsed.
    const qint64 mft = kVolumeStart + br.mftLcn() * br.clusterBytes();
    EXPECT_EQ(br.read(mft, 16), QByteArray(16, '\0'));
    EXPECT_TRUE(br.read(mft + 1024, 4).startsWith("FILE")) << "record 1 is untouched";
    EXPECT_TRUE(br.read(kVolumeStart + br.mirrorLcn() * br.clusterBytes(), 4).startsWith("FILE"))
        << "the mirror's record 0 is intact";
    EXPECT_EQ(br.read(kVolumeStart, 512), RawVolume(testsupport::fixtureImage("populated")).read(kVolumeStart, 512))
        << "the boot sector is the populated one";
}

TEST(DeletedVolume, DeletedItemsKeepTheirNamesPlacesAndBytes) {
    const QString image = testsupport::fixtureImage("deleted");
    ASSERT_FALSE(image.isEmpty());
    const std::vector<ManifestRow> rows = readManifest(image + ".d");
    const QMap<QString, quint64> gone = flsListing(image, true);
    RawVolume vol(image);
    int compared = 0;
    for (const ManifestRow& r : rows) {
        // Rows with a note are special cases, such as a record since reused, and are not held to
        // the general rule.
        if (!r.kind.startsWith("deleted") || r.path.startsWith(".frag/") || !r.note.isEmpty()) continue;
        const QByteArray rec = vol.record(r.record);
        // Bit 0 of the flags at 0x16 says that the record is in use; deletion clears it and leaves
        // the names readable.
        EXPECT_EQ(ByteView(rec.constData(), rec.size()).u16(0x16) & 1, 0) << r.path.toStdString() << " is free";
        if (r.path.startsWith("Temp Parent/")) continue;  // its folder's record went to another file
        EXPECT_EQ(gone.value(r.path), r.record) << r.path.toStdString();
        // Folders have no file data to compare, so they stop at the check of path and record.
        if (r.kind != "deleted-file") continue;
        EXPECT_EQ(sha(run("icat", {"-o", "2048", image, QString::number(r.record)})),
                  sha(readFile(image + ".d/" + r.path)))
            << r.path.toStdString();
        ++compared;
    }
    EXPECT_GE(compared, 10);

    // The lost path: the orphan's parent record now holds a file.
    const ManifestRow* parent = findRow(rows, "Temp Parent");
    const ManifestRow* orphan = findRow(rows, "Temp Parent/orphan.txt");
    const ManifestRow* reuser = findRow(rows, "reuser.txt");
    ASSERT_TRUE(parent && orphan && reuser);
    EXPECT_EQ(parent->note, "reused");
    EXPECT_EQ(reuser->record, parent->record);
    const QByteArray orphanRec = vol.record(orphan->record);
    // A $FILE_NAME value begins with the reference to the parent folder, and its low 32 bits hold
    // the record number here. The orphan thus still points at the record that reuser.txt now
    // occupies.
    EXPECT_EQ(ByteView(orphanRec.constData(), 1024).u32(RawVolume::fileNames(orphanRec).at(0)), parent->record);

    // The deleted file with an attribute list kept its name in the base record
    // and its data in an extension record.
    const QByteArray listed = vol.record(findRow(rows, "Attr/listed.bin")->record);
    EXPECT_GE(RawVolume::attribute(listed, 0x20), 0);
    ASSERT_EQ(RawVolume::fileNames(listed).size(), 1u);
    EXPECT_EQ(RawVolume::nameAt(listed, RawVolume::fileNames(listed)[0]), "listed.bin");
    EXPECT_LT(RawVolume::attribute(listed, 0x80), 0);

    // The cycle variant: two deleted folders naming each other as parent.
    const QString cycle = testsupport::fixtureImage("deleted-cycle");
    ASSERT_FALSE(cycle.isEmpty());
    RawVolume cv(cycle);
    // The numbers come from the manifest of the plain deleted volume, so the cycle image must keep
    // both folders in the same records.
    const quint64 a = findRow(rows, "Projects Gone")->record, b = findRow(rows, "Projects Gone/sub")->record;
    const QByteArray ra = cv.record(a), rb = cv.record(b);
    EXPECT_EQ(ByteView(ra.constData(), 1024).u32(RawVolume::fileNames(ra).at(0)), b);
    EXPECT_EQ(ByteView(rb.constData(), 1024).u32(RawVolume::fileNames(rb).at(0)), a);
}

TEST(SmallClustersVolume, FilesAreCutAtSectorGranularityAndReadBack) {
    const QString image = testsupport::fixtureImage("small-clusters");
    ASSERT_FALSE(image.isEmpty());
    RawVolume vol(image);
    EXPECT_EQ(vol.clusterBytes(), 512);
    EXPECT_GT(vol.mftRecords(), 256);
    EXPECT_GT(expectLiveItemsReadBack(image, 30), 10);
    const std::vector<ManifestRow> rows = readManifest(image + ".d");
    // With one-sector clusters, a fragmented file shows a run list of its own even at this small
    // scale.
    EXPECT_GE(RawVolume::dataRuns(vol.record(findRow(rows, "Fragments/frag.bin")->record)).size(), 20u);
}

TEST(CompressedVolume, FilesBelowTheMarkedFolderAreCompressedAndReadBack) {
    const QString image = testsupport::fixtureImage("compressed");
    ASSERT_FALSE(image.isEmpty());
    RawVolume vol(image);
    EXPECT_GT(vol.mftRecords(), 256);
    EXPECT_GT(expectLiveItemsReadBack(image, 30), 10);
    const std::vector<ManifestRow> rows = readManifest(image + ".d");
    for (const char* path : {"Compressed/text.txt", "Compressed/random.bin", "Compressed/mix.bin", "Compressed/sparse.bin",
                             "Compressed/odd-70001.bin", "Compressed/Sub/nested.txt", "Plain/text.txt"}) {
        const QByteArray rec = vol.record(findRow(rows, path)->record);
        ByteView v(rec.constData(), rec.size());
        const qint64 data = RawVolume::attribute(rec, 0x80);
        ASSERT_GE(data, 0) << path;
        const bool compressed = QByteArray(path).startsWith("Compressed/");
        // Bit 0 of the attribute flags at +0x0C marks compression. Plain/text.txt is the
        // counterexample: it lies outside the marked folder and must not have it.
        EXPECT_EQ(v.u16(data + 0x0C) & 1, compressed ? 1 : 0) << path;
        if (compressed) {
            // The unit is stored as a power of two, 2^4 = 16 clusters.
            EXPECT_EQ(v.u8(data + 0x22), 4) << path << ": units of 16 clusters";
        }
    }
}

TEST(SplitDataVolume, ARunListTooLongForOneRecordContinuesInAnExtensionRecord) {
    const QString image = testsupport::fixtureImage("split-data");
    ASSERT_FALSE(image.isEmpty());
    RawVolume vol(image);
    const std::vector<ManifestRow> rows = readManifest(image + ".d");
    const quint64 base = findRow(rows, "Split/many-runs.bin")->record;
    const QByteArray rec = vol.record(base);

    // The attribute list (non-resident here): entries type u32 at +0, length
    // u16 at +4, lowest VCN at +8, record reference at +0x10.
    const auto listRuns = RawVolume::dataRuns(rec, 0x20);
    ASSERT_FALSE(listRuns.empty());
    // One cluster of the list is read, enough for the first pieces, which are all that is
    // examined.
    const QByteArray list = vol.read(kVolumeStart + listRuns[0].first * vol.clusterBytes(), vol.clusterBytes());
    ByteView v(list.constData(), list.size());
    std::vector<std::pair<quint64, quint64>> pieces;  // (lowest VCN, record)
    // Steps by each entry's own length and stops at a zero type or length, which also keeps it
    // from standing still. For $DATA entries the mask keeps the low 48 bits of the reference, the
    // record number, and drops the sequence number above them.
    for (qint64 at = 0; v.contains(at, 0x18) && v.u32(at) != 0 && v.u16(at + 4) != 0; at += v.u16(at + 4))
        if (v.u32(at) == 0x80) pieces.emplace_back(v.u64(at + 8), v.u64(at + 0x10) & 0xFFFFFFFFFFFFULL);
    // Needed before pieces[1] is used; a single entry would mean that the run list was not split.
    ASSERT_GE(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].first, 0u);
    EXPECT_GT(pieces[1].first, 0u);
    EXPECT_NE(pieces[1].second, base) << "the second piece lies in an extension record";

    // The piece in the extension record starts at its own lowest VCN (+0x10).
    const QByteArray ext = vol.record(pieces[1].second);
    const qint64 data = RawVolume::attribute(ext, 0x80);
    ASSERT_GE(data, 0);
    EXPECT_EQ(ByteView(ext.constData(), ext.size()).u64(data + 0x10), pieces[1].first);
    // The two parts are added up, since neither record holds the whole list.
    EXPECT_GE(RawVolume::dataRuns(rec).size() + RawVolume::dataRuns(ext).size(), 250u);
    EXPECT_GT(expectLiveItemsReadBack(image, 100), 5);
}

}  // namespace
